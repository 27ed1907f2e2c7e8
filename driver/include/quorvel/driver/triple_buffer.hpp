// TripleBuffer<T>: hands the newest value of T from one writer thread to one reader thread
// without either ever waiting for the other. The driver passes commands and settings from
// its callers to the control thread through it, and the published sample back.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace quorvel::driver {

// Three slots: the writer fills its back slot and swaps it with the middle one; the reader
// swaps its front slot with the middle one when that holds something newer. Both swaps
// are one atomic exchange, so a reader on a real-time thread never waits behind a writer
// that a normal thread runs (nor the other way round).
//
// At most one writer and one reader at a time: several writers (or readers) serialise
// among themselves, for instance under a mutex of their own. Reader and writer may change
// threads when the previous one is known to be done (a joined thread).
template <typename T>
class TripleBuffer {
 public:
  TripleBuffer() = default;
  explicit TripleBuffer(const T& initial) { Fill(initial); }
  TripleBuffer(const TripleBuffer&) = delete;
  TripleBuffer& operator=(const TripleBuffer&) = delete;

  // Writer: the slot to fill. Its content is stale (an older value): write it whole.
  T& Back() { return slots_[back_]; }
  // Writer: makes the back slot the newest value.
  void Publish() {
    back_ = middle_.exchange(static_cast<uint8_t>(back_ | kFresh), std::memory_order_acq_rel) & kIndex;
  }
  // Writer: Back() = value, then Publish().
  void Write(const T& value) {
    Back() = value;
    Publish();
  }

  // Reader: the newest published value, or the one read last when nothing newer came.
  // The reference stays valid until the reader's next call.
  const T& Read() {
    if (middle_.load(std::memory_order_relaxed) & kFresh) {
      front_ = middle_.exchange(front_, std::memory_order_acq_rel) & kIndex;
    }
    return slots_[front_];
  }

  // Sets every slot to `value`; only while neither side runs.
  void Fill(const T& value) {
    for (T& slot : slots_) {
      slot = value;
    }
    middle_.store(1, std::memory_order_release);
    back_ = 0;
    front_ = 2;
  }

 private:
  static constexpr uint8_t kIndex = 0x3;
  static constexpr uint8_t kFresh = 0x4;

  std::array<T, 3> slots_{};
  std::atomic<uint8_t> middle_{1};  // index of the middle slot, and whether it is unread
  uint8_t back_ = 0;                // the writer's
  uint8_t front_ = 2;               // the reader's
};

}  // namespace quorvel::driver

// A ring of fixed-size slots between one producer thread and the recorder's writer thread.
// All memory is allocated and written when the ring is made, so that a producer's first
// pushes meet no page fault; a push copies into a slot and publishes it with one atomic store.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace quorvel::recorder {

struct SlotHeader {
  int64_t log_time_ns;
  int64_t publish_time_ns;
  uint32_t size;  // bytes of data in the slot
  uint32_t form;  // what the data is (the recorder's SampleForm)
};

class SampleRing {
 public:
  // `slots` is rounded up to a power of two; each slot holds up to `capacity` bytes.
  SampleRing(size_t slots, size_t capacity);
  SampleRing(const SampleRing&) = delete;
  SampleRing& operator=(const SampleRing&) = delete;

  size_t slots() const { return mask_ + 1; }
  size_t capacity() const { return capacity_; }

  // Producer: whether a slot is free; if so, the next Push succeeds.
  bool HasRoom() noexcept {
    const uint64_t head = head_.load(std::memory_order_relaxed);
    if (head - cached_tail_ > mask_) {
      cached_tail_ = tail_.load(std::memory_order_acquire);
    }
    return head - cached_tail_ <= mask_;
  }

  // Producer: copies `header` and `header.size` bytes of `data` (at most capacity()) into the
  // next slot. False when every slot is taken.
  bool Push(const SlotHeader& header, const void* data) noexcept {
    if (!HasRoom()) {
      return false;
    }
    const uint64_t head = head_.load(std::memory_order_relaxed);
    uint8_t* slot = SlotAt(head);
    std::memcpy(slot, &header, sizeof(header));
    if (header.size > 0) {
      std::memcpy(slot + sizeof(SlotHeader), data, header.size);
    }
    head_.store(head + 1, std::memory_order_release);
    // The next slot's lines are fetched for writing now, while the producer goes on: its
    // next push (a control cycle later) then writes to cache instead of waiting for memory.
    const uint8_t* next = SlotAt(head + 1);
    for (size_t line = 0; line < stride_; line += 64) {
      __builtin_prefetch(next + line, 1, 3);
    }
    return true;
  }

  // Consumer: the number of slots ready to read, and the i-th of them (0: the oldest).
  size_t Readable() noexcept {
    return static_cast<size_t>(head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_relaxed));
  }
  const SlotHeader& HeaderAt(size_t i) const noexcept {
    return *reinterpret_cast<const SlotHeader*>(SlotAt(tail_.load(std::memory_order_relaxed) + i));
  }
  const uint8_t* DataAt(size_t i) const noexcept {
    return SlotAt(tail_.load(std::memory_order_relaxed) + i) + sizeof(SlotHeader);
  }
  // Consumer: hands the `count` oldest slots back to the producer.
  void Release(size_t count) noexcept {
    tail_.store(tail_.load(std::memory_order_relaxed) + count, std::memory_order_release);
  }

 private:
  uint8_t* SlotAt(uint64_t index) const noexcept { return memory_.get() + (index & mask_) * stride_; }

  size_t mask_;
  size_t capacity_;
  size_t stride_;
  std::unique_ptr<uint8_t[]> memory_;
  // Written by the producer only; on a cache line of its own with the producer's copy of tail_.
  alignas(64) std::atomic<uint64_t> head_{0};
  uint64_t cached_tail_ = 0;
  // Written by the consumer only.
  alignas(64) std::atomic<uint64_t> tail_{0};
};

inline SampleRing::SampleRing(size_t slots, size_t capacity) : capacity_(capacity) {
  size_t rounded = 1;
  while (rounded < slots) {
    rounded <<= 1;
  }
  mask_ = rounded - 1;
  stride_ = (sizeof(SlotHeader) + capacity + 63) / 64 * 64;
  memory_.reset(new uint8_t[rounded * stride_]);
  std::memset(memory_.get(), 0, rounded * stride_);
}

}  // namespace quorvel::recorder

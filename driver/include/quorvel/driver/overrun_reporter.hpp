// OverrunReporter: writes the control loop's overrun lines ("Motor Control Loop Execution
// Time Exceeded Control Rate: <n>us") to standard output from a thread of its own, so that
// a terminal that is paused or a pipe that nobody reads never stops the control thread.
// QuorvelDriver runs one beside each control loop.
#pragma once

#include <semaphore.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace quorvel::driver {

class OverrunReporter {
 public:
  // Lines that wait for the writing thread; more are dropped (and counted by the caller).
  static constexpr size_t kCapacity = 256;
  // How long Stop() goes on writing queued lines while the output does not take them.
  static constexpr std::chrono::milliseconds kDrainTime{200};

  // Writes to the file descriptor `fd` (standard output unless told otherwise).
  explicit OverrunReporter(int fd = 1);
  ~OverrunReporter();
  OverrunReporter(const OverrunReporter&) = delete;
  OverrunReporter& operator=(const OverrunReporter&) = delete;

  // Starts the writing thread ("quorvel.overrun"). Not while it runs.
  void Start();
  // Control thread: queues the line for an overrun of `late`. Never waits, allocates or
  // writes; false when the queue is full and the line was dropped.
  bool Report(std::chrono::nanoseconds late) noexcept;
  // Writes what is queued, for at most kDrainTime while the output takes nothing, then ends
  // the thread. Returns the lines it had to abandon. The control thread must have ended.
  uint64_t Stop();

 private:
  void Run();
  bool Pop(int64_t& late_us);
  // Writes one line whole; false when the output refused it or the drain time ran out.
  bool WriteLine(int64_t late_us);
  bool DrainTimeOver() const;

  const int fd_;
  std::array<int64_t, kCapacity> queue_{};
  std::atomic<uint64_t> queued_{0};   // lines queued so far (the control thread's)
  std::atomic<uint64_t> taken_{0};    // lines taken so far (the writing thread's)
  sem_t lines_;                       // one post per queued line, and one to stop
  std::atomic<bool> stopping_{false};
  std::atomic<int64_t> drain_until_ns_{0};  // monotonic
  uint64_t abandoned_ = 0;                  // the writing thread's; read after the join
  std::thread thread_;
};

}  // namespace quorvel::driver

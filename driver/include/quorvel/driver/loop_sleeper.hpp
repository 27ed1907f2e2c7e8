// LoopSleeper: the control loop's sleep until an absolute deadline on the monotonic clock,
// which another thread can cut short. QuorvelDriver's control thread sleeps in it between
// cycles; stop_thread ends the sleep at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace quorvel::driver {

// One system call per sleep, as clock_nanosleep at an absolute deadline would take, and
// none to stop: the loop's CPU cost stays that of a bare timed loop.
class LoopSleeper {
 public:
  using Clock = std::chrono::steady_clock;

  // Sleeps until `deadline`. True when the deadline came; false, at once, when Stop() was
  // called before or during the sleep. The sleeping thread only.
  bool SleepUntil(Clock::time_point deadline);
  // Whether Stop() was called since the last Reset(). Any thread.
  bool Stopped() const { return stopped_.load(std::memory_order_acquire) != 0; }
  // Ends a sleep in progress and every later one until Reset(). Any thread.
  void Stop();
  // Lets sleeps last again; only while nobody sleeps.
  void Reset() { stopped_.store(0, std::memory_order_release); }

 private:
  // The futex word: 0 while sleeps may last, 1 once stopped.
  std::atomic<uint32_t> stopped_{0};
};

}  // namespace quorvel::driver

// LoopSleeper: the control loop's sleep until an absolute deadline on the monotonic clock,
// which another thread can cut short. QuorvelDriver's control thread sleeps in it between
// cycles; stop_thread ends the sleep at once, and estop wakes it for a cycle at once.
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

  enum class Wakeup { kDeadline, kStopped, kWoken };

  // Sleeps until `deadline`: kDeadline when it came; kStopped, at once, when Stop() was
  // called before or during the sleep; kWoken, at once, for a Wake() since the last kWoken.
  // The sleeping thread only.
  Wakeup SleepUntil(Clock::time_point deadline);
  // Whether Stop() was called since the last Reset(). Any thread.
  bool Stopped() const { return word_.load(std::memory_order_acquire) == kStopped; }
  // Ends a sleep in progress and every later one until Reset(). Any thread.
  void Stop();
  // Ends a sleep in progress, or the next one, once (not after Stop()). Any thread.
  void Wake();
  // Lets sleeps last again; only while nobody sleeps.
  void Reset() { word_.store(kIdle, std::memory_order_release); }

 private:
  static constexpr uint32_t kIdle = 0;
  static constexpr uint32_t kStopped = 1;
  static constexpr uint32_t kWokenUp = 2;
  // The futex word: kIdle while sleeps may last.
  std::atomic<uint32_t> word_{kIdle};
};

}  // namespace quorvel::driver

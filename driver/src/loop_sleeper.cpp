/*
 * Puts the control loop to sleep until an absolute steady_clock deadline, using a futex over one
 * atomic word. Stop sets the word to stopped, and Wake moves it from idle to woken; each then
 * issues a futex wake so a sleeper returns early. SleepUntil turns a woken word back to idle, and
 * Wake leaves a stopped word alone.
 */
#include "quorvel/driver/loop_sleeper.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <type_traits>

namespace quorvel::driver {
namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "the stop flag is used as a futex word");
// FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC time, which steady_clock reads.
static_assert(std::is_same_v<LoopSleeper::Clock, std::chrono::steady_clock>);

// The futex is private because the word is shared only among this process's threads; the match-any
// bitset makes the bitset wait an ordinary wait with an absolute timeout.
long Futex(std::atomic<uint32_t>& word, int operation, uint32_t value, const timespec* deadline) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), operation | FUTEX_PRIVATE_FLAG, value,
                 deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
}

timespec ToTimespec(LoopSleeper::Clock::time_point time) {
  const auto since_boot = time.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_boot);
  timespec spec{};
  spec.tv_sec = static_cast<time_t>(seconds.count());
  // This is the remainder below a whole second: 5.25 s gives tv_sec 5 and tv_nsec 250000000.
  spec.tv_nsec = static_cast<long>(std::chrono::nanoseconds(since_boot - seconds).count());
  return spec;
}

}  // namespace

LoopSleeper::Wakeup LoopSleeper::SleepUntil(Clock::time_point deadline) {
  const timespec until = ToTimespec(deadline);
  for (;;) {
    uint32_t word = word_.load(std::memory_order_acquire);
    if (word == kStopped) {
      return Wakeup::kStopped;
    }
    if (word == kWokenUp) {
      if (word_.compare_exchange_strong(word, kIdle, std::memory_order_acq_rel)) {
        return Wakeup::kWoken;
      }
      // The word changed between the load and the exchange, for instance to stopped, so it is read
      // again.
      continue;
    }
    // Returns at the deadline (ETIMEDOUT), when woken or when the word changed before the
    // wait began (EAGAIN), or on a signal (EINTR): the word tells which.
    if (Futex(word_, FUTEX_WAIT_BITSET, kIdle, &until) != 0 && errno == ETIMEDOUT) {
      // A Stop that lands together with the deadline still wins.
      return Stopped() ? Wakeup::kStopped : Wakeup::kDeadline;
    }
  }
}

void LoopSleeper::Stop() {
  word_.store(kStopped, std::memory_order_release);
  Futex(word_, FUTEX_WAKE, INT_MAX, nullptr);
}

void LoopSleeper::Wake() {
  uint32_t idle = kIdle;
  if (word_.compare_exchange_strong(idle, kWokenUp, std::memory_order_acq_rel)) {
    Futex(word_, FUTEX_WAKE, INT_MAX, nullptr);
  }
}

}  // namespace quorvel::driver

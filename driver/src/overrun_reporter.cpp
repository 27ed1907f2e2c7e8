#include "quorvel/driver/overrun_reporter.hpp"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace quorvel::driver {
namespace {

using Clock = std::chrono::steady_clock;

// How often a writer that waits for its output looks whether its drain time ran out.
constexpr int kPollMilliseconds = 20;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

}  // namespace

OverrunReporter::OverrunReporter(int fd) : fd_(fd) { sem_init(&lines_, 0, 0); }

OverrunReporter::~OverrunReporter() {
  Stop();
  sem_destroy(&lines_);
}

void OverrunReporter::Start() {
  stopping_ = false;
  abandoned_ = 0;
  thread_ = std::thread(&OverrunReporter::Run, this);
  pthread_setname_np(thread_.native_handle(), "quorvel.overrun");
}

bool OverrunReporter::Report(std::chrono::nanoseconds late) noexcept {
  const uint64_t queued = queued_.load(std::memory_order_relaxed);
  if (queued - taken_.load(std::memory_order_acquire) >= kCapacity) {
    return false;
  }
  queue_[queued % kCapacity] = std::chrono::duration_cast<std::chrono::microseconds>(late).count();
  queued_.store(queued + 1, std::memory_order_release);
  // A futex wake when the writer sleeps; never a wait.
  sem_post(&lines_);
  return true;
}

uint64_t OverrunReporter::Stop() {
  if (!thread_.joinable()) {
    return 0;
  }
  drain_until_ns_ = NowNs() + std::chrono::nanoseconds(kDrainTime).count();
  stopping_ = true;
  sem_post(&lines_);
  thread_.join();
  // Posts the writer did not take are spent: the next start counts from zero.
  while (sem_trywait(&lines_) == 0) {
  }
  return abandoned_;
}

bool OverrunReporter::Pop(int64_t& late_us) {
  const uint64_t taken = taken_.load(std::memory_order_relaxed);
  if (taken == queued_.load(std::memory_order_acquire)) {
    return false;
  }
  late_us = queue_[taken % kCapacity];
  taken_.store(taken + 1, std::memory_order_release);
  return true;
}

void OverrunReporter::Run() {
  for (;;) {
    while (sem_wait(&lines_) != 0) {
    }
    int64_t late_us = 0;
    if (!Pop(late_us)) {
      if (stopping_) {
        return;
      }
      continue;
    }
    if (!WriteLine(late_us)) {
      ++abandoned_;
    }
  }
}

bool OverrunReporter::DrainTimeOver() const { return stopping_ && NowNs() >= drain_until_ns_; }

bool OverrunReporter::WriteLine(int64_t late_us) {
  // One write of the whole line, so that the lines of two loops never interleave.
  char line[96];
  const int length = std::snprintf(
      line, sizeof(line), "Motor Control Loop Execution Time Exceeded Control Rate: %lldus\n",
      static_cast<long long>(late_us));
  // Waits for room in slices, so that a stop can give up on an output that takes nothing.
  pollfd output{fd_, POLLOUT, 0};
  for (;;) {
    if (DrainTimeOver()) {
      return false;
    }
    const int ready = poll(&output, 1, kPollMilliseconds);
    if (ready < 0 && errno != EINTR) {
      return false;
    }
    if (ready <= 0) {
      continue;
    }
    if ((output.revents & (POLLERR | POLLNVAL)) != 0) {
      return false;
    }
    const ssize_t written = write(fd_, line, static_cast<size_t>(length));
    if (written == length) {
      return true;
    }
    if (written >= 0 || (errno != EINTR && errno != EAGAIN)) {
      return false;
    }
  }
}

}  // namespace quorvel::driver

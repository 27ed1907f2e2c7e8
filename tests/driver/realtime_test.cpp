// Real-time settings: argument checks, the scheduling and processors a thread gets (read back
// from the thread), and a process that may not: it is told so and nothing changes.
#include "quorvel/driver/realtime.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using quorvel::driver::ApplyRealtime;
using quorvel::driver::MakeRealtimeSettings;
using quorvel::driver::ProbeRealtime;
using quorvel::driver::RealtimeSettings;

int FirstAllowedCpu() {
  cpu_set_t allowed;
  sched_getaffinity(0, sizeof(allowed), &allowed);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) return cpu;
  }
  return -1;
}

TEST(RealtimeTest, RefusesAPriorityOrCpuOutOfRange) {
  struct Case {
    int priority;
    int cpu;
  } const cases[] = {{-1, -1}, {100, -1}, {INT_MIN, -1}, {80, -2}, {80, CPU_SETSIZE},
                     {80, INT_MAX}, {0, 100000}};
  for (const auto& c : cases) {
    RealtimeSettings settings;
    const absl::Status status = MakeRealtimeSettings(c.priority, c.cpu, settings);
    EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument) << c.priority << " " << c.cpu;
  }
  RealtimeSettings settings;
  EXPECT_EQ(MakeRealtimeSettings(100, -1, settings).message(),
            "priority must lie in 0 (normal scheduling) to 99, got 100");
}

// A thread that parks until released, so that its scheduling can be read while it lives.
class ParkedThread {
 public:
  ParkedThread() : thread_([this] {
    std::unique_lock<std::mutex> lock(mutex_);
    released_.wait(lock, [this] { return release_; });
  }) {}
  ~ParkedThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
    thread_.join();
  }
  pthread_t handle() { return thread_.native_handle(); }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
  std::thread thread_;
};

struct Scheduling {
  int policy = -1;
  int priority = -1;
  cpu_set_t cpus{};
};

Scheduling Read(pthread_t thread) {
  Scheduling scheduling;
  sched_param param{};
  pthread_getschedparam(thread, &scheduling.policy, &param);
  scheduling.priority = param.sched_priority;
  pthread_getaffinity_np(thread, sizeof(scheduling.cpus), &scheduling.cpus);
  return scheduling;
}

// Tests run as root here; where the process may not, the next test covers it.
TEST(RealtimeTest, TheThreadGetsWhatWasAskedAndBackToNormal) {
  ParkedThread parked;
  const int cpu = FirstAllowedCpu();
  RealtimeSettings settings;
  ASSERT_TRUE(MakeRealtimeSettings(80, cpu, settings).ok());
  const absl::Status status = ApplyRealtime(parked.handle(), settings);
  if (status.code() == absl::StatusCode::kPermissionDenied) {
    GTEST_SKIP() << "this process may not use SCHED_FIFO: " << status;
  }
  ASSERT_TRUE(status.ok()) << status;
  Scheduling scheduling = Read(parked.handle());
  EXPECT_EQ(scheduling.policy, SCHED_FIFO);
  EXPECT_EQ(scheduling.priority, 80);
  EXPECT_EQ(CPU_COUNT(&scheduling.cpus), 1);
  EXPECT_TRUE(CPU_ISSET(cpu, &scheduling.cpus));

  const cpu_set_t allowed = quorvel::driver::ProcessProcessors();
  ASSERT_TRUE(MakeRealtimeSettings(0, -1, settings).ok());
  ASSERT_TRUE(ApplyRealtime(parked.handle(), settings).ok());
  scheduling = Read(parked.handle());
  EXPECT_EQ(scheduling.policy, SCHED_OTHER);
  EXPECT_TRUE(CPU_EQUAL(&scheduling.cpus, &allowed));
}

// The processors come from the process, not from the calling thread: pinned to one, the
// caller may still give the control thread another; -1 means all of the process's.
TEST(RealtimeTest, TheCpuIsCheckedAgainstTheProcessNotTheCallingThread) {
  const cpu_set_t process = quorvel::driver::ProcessProcessors();
  if (CPU_COUNT(&process) < 2) {
    GTEST_SKIP() << "one processor";
  }
  int first = 0;
  while (!CPU_ISSET(first, &process)) ++first;
  int second = first + 1;
  while (!CPU_ISSET(second, &process)) ++second;
  std::thread pinned([&] {
    cpu_set_t only_first;
    CPU_ZERO(&only_first);
    CPU_SET(first, &only_first);
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof(only_first), &only_first), 0);
    RealtimeSettings settings;
    EXPECT_TRUE(MakeRealtimeSettings(0, second, settings).ok());
    ASSERT_TRUE(MakeRealtimeSettings(0, -1, settings).ok());
    EXPECT_TRUE(CPU_EQUAL(&settings.cpus, &process));
  });
  pinned.join();
  RealtimeSettings settings;
  EXPECT_EQ(MakeRealtimeSettings(0, CPU_SETSIZE - 1, settings).code(),
            absl::StatusCode::kInvalidArgument)
      << "a processor the process may not use";
}

// As an unprivileged user (no CAP_SYS_NICE, rtprio limit 0) in a child process: both the
// probe and a direct application are refused with what to grant, and the thread keeps its
// scheduling and processors.
TEST(RealtimeTest, AProcessThatMayNotIsToldWhatToGrantAndNothingChanges) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit no_rtprio{0, 0};
    if (setrlimit(RLIMIT_RTPRIO, &no_rtprio) != 0 || (getuid() == 0 && setuid(65534) != 0)) {
      _exit(10);
    }
    RealtimeSettings settings;
    if (!MakeRealtimeSettings(80, FirstAllowedCpu(), settings).ok()) _exit(11);
    const absl::Status probed = ProbeRealtime(settings);
    if (probed.code() != absl::StatusCode::kPermissionDenied) _exit(12);
    if (probed.message().find("CAP_SYS_NICE") == absl::string_view::npos ||
        probed.message().find("rtprio") == absl::string_view::npos) {
      _exit(13);
    }
    ParkedThread parked;
    const Scheduling before = Read(parked.handle());
    if (ApplyRealtime(parked.handle(), settings).code() != absl::StatusCode::kPermissionDenied) {
      _exit(14);
    }
    const Scheduling after = Read(parked.handle());
    const bool unchanged = after.policy == before.policy && after.priority == before.priority &&
                           CPU_EQUAL(&after.cpus, &before.cpus);
    _exit(unchanged ? 0 : 15);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not drop privileges, 11: settings refused, "
                                       "12: not PERMISSION_DENIED, 13: message, 14: applied, "
                                       "15: scheduling changed";
}

}  // namespace

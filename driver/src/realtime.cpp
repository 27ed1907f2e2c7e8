#include "quorvel/driver/realtime.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

namespace quorvel::driver {
namespace {

std::string ErrorText(int error) { return std::string(std::strerror(error)); }

absl::Status SchedulingError(int error, int priority) {
  const std::string priority_text = std::to_string(priority);
  if (error == EPERM) {
    return absl::PermissionDeniedError(
        "SCHED_FIFO priority " + priority_text +
        " is not permitted to this process: grant it CAP_SYS_NICE (setcap cap_sys_nice+ep "
        "on the interpreter, or run as root) or an rtprio limit of at least " +
        priority_text + " (ulimit -r, /etc/security/limits.conf)");
  }
  return absl::InternalError("pthread_setschedparam failed: " + ErrorText(error));
}

}  // namespace

absl::Status MakeRealtimeSettings(int priority, int cpu, RealtimeSettings& settings) {
  if (priority < 0 || priority > 99) {
    return absl::InvalidArgumentError(
        "priority must lie in 0 (normal scheduling) to 99, got " + std::to_string(priority));
  }
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) {
    return absl::InternalError("sched_getaffinity failed: " + ErrorText(errno));
  }
  if (cpu < -1 || cpu >= CPU_SETSIZE || (cpu >= 0 && !CPU_ISSET(cpu, &allowed))) {
    return absl::InvalidArgumentError(
        "cpu must be -1 or one of the " + std::to_string(CPU_COUNT(&allowed)) +
        " processors this process may use, got " + std::to_string(cpu));
  }
  settings.priority = priority;
  if (cpu >= 0) {
    CPU_ZERO(&settings.cpus);
    CPU_SET(cpu, &settings.cpus);
  } else {
    settings.cpus = allowed;
  }
  return absl::OkStatus();
}

absl::Status ApplyRealtime(pthread_t thread, const RealtimeSettings& settings) {
  int old_policy = SCHED_OTHER;
  sched_param old_param{};
  cpu_set_t old_cpus;
  CPU_ZERO(&old_cpus);
  int error = pthread_getschedparam(thread, &old_policy, &old_param);
  if (error == 0) {
    error = pthread_getaffinity_np(thread, sizeof(old_cpus), &old_cpus);
  }
  if (error != 0) {
    return absl::InternalError("reading the thread's scheduling failed: " + ErrorText(error));
  }

  sched_param param{};
  param.sched_priority = settings.priority;
  error = pthread_setschedparam(thread, settings.priority > 0 ? SCHED_FIFO : SCHED_OTHER, &param);
  if (error != 0) {
    return SchedulingError(error, settings.priority);
  }
  error = pthread_setaffinity_np(thread, sizeof(settings.cpus), &settings.cpus);
  if (error != 0) {
    pthread_setschedparam(thread, old_policy, &old_param);
    pthread_setaffinity_np(thread, sizeof(old_cpus), &old_cpus);
    return absl::InvalidArgumentError("pthread_setaffinity_np failed: " + ErrorText(error));
  }
  return absl::OkStatus();
}

absl::Status ProbeRealtime(const RealtimeSettings& settings) {
  absl::Status status;
  std::thread probe([&] { status = ApplyRealtime(pthread_self(), settings); });
  probe.join();
  return status;
}

}  // namespace quorvel::driver

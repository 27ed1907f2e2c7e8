/*
 * Builds and applies real-time scheduling for a thread. It checks a SCHED_FIFO priority and a
 * processor choice against the processors this process may use, which are the online processors
 * intersected with the cpuset of its cgroup. MakeRealtimeSettings produces the RealtimeSettings
 * that ApplyRealtime and ProbeRealtime take. ApplyRealtime sets the policy first and the affinity
 * second, and restores the old scheduling if the affinity step fails. ProbeRealtime runs the same
 * steps on a short-lived thread, so a caller learns whether the settings would be accepted without
 * changing its own thread.
 */
#include "quorvel/driver/realtime.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace quorvel::driver {
namespace {

std::string ErrorText(int error) { return std::string(std::strerror(error)); }

absl::Status SchedulingError(int error, int priority) {
  const std::string priority_text = std::to_string(priority);
  // EPERM becomes a permission error that names both ways to allow the requested priority; any
  // other errno becomes an internal error.
  if (error == EPERM) {
    return absl::PermissionDeniedError(
        "SCHED_FIFO priority " + priority_text +
        " is not permitted to this process: grant it CAP_SYS_NICE (setcap cap_sys_nice+ep "
        "on the interpreter, or run as root) or an rtprio limit of at least " +
        priority_text + " (ulimit -r, /etc/security/limits.conf)");
  }
  return absl::InternalError("pthread_setschedparam failed: " + ErrorText(error));
}

// Reads a processor list such as "0-3,8,10-11" from `path`; false when there is none.
bool ReadProcessorList(const std::string& path, cpu_set_t& cpus) {
  std::ifstream file(path);
  std::string list;
  if (!std::getline(file, list) || list.empty()) {
    return false;
  }
  CPU_ZERO(&cpus);
  std::istringstream ranges(list);
  std::string range;
  while (std::getline(ranges, range, ',')) {
    char* end = nullptr;
    const long first = std::strtol(range.c_str(), &end, 10);
    // strtol stops at the first non-digit, and a '-' there marks a range: "10-11" gives first 10
    // and last 11, while "8" gives 8 for both.
    const long last = *end == '-' ? std::strtol(end + 1, nullptr, 10) : first;
    // Processors at or above CPU_SETSIZE are dropped and negative numbers are skipped, so a
    // malformed entry adds nothing instead of failing.
    for (long cpu = first; cpu <= last && cpu < CPU_SETSIZE; ++cpu) {
      if (cpu >= 0) CPU_SET(static_cast<int>(cpu), &cpus);
    }
  }
  // An empty or unusable list reports false, so callers fall back instead of using an empty set.
  return CPU_COUNT(&cpus) > 0;
}

// "/a/b" -> "/a" -> "/".
std::string ParentCgroup(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  // A slash at index 0 covers "/a" -> "/", and a path with no slash also maps to "/".
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// The effective processors of this process's cpuset: cgroup v2 ("0::<path>") or v1
// ("<n>:cpuset:<path>"), from its own cgroup up to the root, where the file is first found.
bool ReadCgroupProcessors(cpu_set_t& cpus) {
  std::ifstream cgroups("/proc/self/cgroup");
  std::string line;
  while (std::getline(cgroups, line)) {
    std::string root;
    const char* file = nullptr;
    if (line.rfind("0::", 0) == 0) {
      root = "/sys/fs/cgroup";
      file = "cpuset.cpus.effective";
    } else if (line.find(":cpuset:") != std::string::npos) {
      root = "/sys/fs/cgroup/cpuset";
      file = "cpuset.effective_cpus";
    } else {
      continue;
    }
    // The cgroup path is the text after the second colon: "0::/user.slice/x" gives
    // "/user.slice/x", and "4:cpuset:/docker/abc" gives "/docker/abc".
    for (std::string path = line.substr(line.find(':', line.find(':') + 1) + 1);;
         path = ParentCgroup(path)) {
      // The root cgroup "/" is left out of the path to avoid a double slash, giving for example
      // "/sys/fs/cgroup/cpuset.cpus.effective".
      if (ReadProcessorList(root + (path == "/" ? "" : path) + "/" + file, cpus)) {
        return true;
      }
      // Once the root has been tried without success, the loop moves on to the next line of
      // /proc/self/cgroup.
      if (path == "/" || path.empty()) break;
    }
  }
  return false;
}

}  // namespace

cpu_set_t ProcessProcessors() {
  cpu_set_t online;
  // If the online list cannot be read, processors 0 to N-1 are assumed online, where N is the
  // sysconf count.
  if (!ReadProcessorList("/sys/devices/system/cpu/online", online)) {
    CPU_ZERO(&online);
    for (long cpu = 0; cpu < sysconf(_SC_NPROCESSORS_ONLN) && cpu < CPU_SETSIZE; ++cpu) {
      CPU_SET(static_cast<int>(cpu), &online);
    }
  }
  cpu_set_t allowed;
  if (!ReadCgroupProcessors(allowed)) {
    return online;
  }
  cpu_set_t both;
  CPU_AND(&both, &allowed, &online);
  // An empty intersection, where the cpuset names only offline processors, falls back to the
  // online set rather than returning no processors.
  return CPU_COUNT(&both) > 0 ? both : online;
}

absl::Status MakeRealtimeSettings(int priority, int cpu, RealtimeSettings& settings) {
  // Priority 0 means normal scheduling; ApplyRealtime maps it to SCHED_OTHER.
  if (priority < 0 || priority > 99) {
    return absl::InvalidArgumentError(
        "priority must lie in 0 (normal scheduling) to 99, got " + std::to_string(priority));
  }
  const cpu_set_t allowed = ProcessProcessors();
  // -1 asks for every allowed processor; any other value must be a single processor inside the
  // allowed set.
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
  // The current policy, priority and affinity are read first so that a failed affinity change can
  // put them back.
  int error = pthread_getschedparam(thread, &old_policy, &old_param);
  if (error == 0) {
    error = pthread_getaffinity_np(thread, sizeof(old_cpus), &old_cpus);
  }
  if (error != 0) {
    return absl::InternalError("reading the thread's scheduling failed: " + ErrorText(error));
  }

  sched_param param{};
  param.sched_priority = settings.priority;
  // SCHED_OTHER needs sched_priority 0, which is why only a positive priority selects SCHED_FIFO.
  error = pthread_setschedparam(thread, settings.priority > 0 ? SCHED_FIFO : SCHED_OTHER, &param);
  if (error != 0) {
    return SchedulingError(error, settings.priority);
  }
  error = pthread_setaffinity_np(thread, sizeof(settings.cpus), &settings.cpus);
  if (error != 0) {
    // The restore calls ignore their own errors; the affinity error is what gets reported.
    pthread_setschedparam(thread, old_policy, &old_param);
    pthread_setaffinity_np(thread, sizeof(old_cpus), &old_cpus);
    return absl::InvalidArgumentError("pthread_setaffinity_np failed: " + ErrorText(error));
  }
  return absl::OkStatus();
}

absl::Status ProbeRealtime(const RealtimeSettings& settings) {
  absl::Status status;
  // The status is captured by reference and written on the probe thread; join() finishes that
  // write before it is returned.
  std::thread probe([&] { status = ApplyRealtime(pthread_self(), settings); });
  probe.join();
  return status;
}

}  // namespace quorvel::driver

// Real-time scheduling of a thread: SCHED_FIFO at a priority and pinning to one processor,
// checked before anything changes and applied all or nothing. QuorvelDriver uses it for
// its control thread (set_realtime).
#pragma once

#include <absl/status/status.h>
#include <pthread.h>
#include <sched.h>

namespace quorvel::driver {

struct RealtimeSettings {
  int priority = 0;  // 0: normal scheduling (SCHED_OTHER); 1 to 99: SCHED_FIFO
  cpu_set_t cpus{};  // the processors the thread may use
};

// The processors this process may use: those of its cgroup's cpuset that are online (every
// online processor where no cpuset applies), whatever the calling thread is pinned to.
cpu_set_t ProcessProcessors();

// Settings for `priority` and `cpu` (-1: every processor the process may use).
// INVALID_ARGUMENT, naming the value, for a priority outside 0 to 99 or a cpu that is
// neither -1 nor one of the processors the process may use.
absl::Status MakeRealtimeSettings(int priority, int cpu, RealtimeSettings& settings);

// Applies `settings` to `thread`. PERMISSION_DENIED, saying what to grant, when the process
// may not use that priority; then, as on any failure, the thread keeps its scheduling and
// processors.
absl::Status ApplyRealtime(pthread_t thread, const RealtimeSettings& settings);

// Whether ApplyRealtime would succeed, tried on a short-lived thread of its own.
absl::Status ProbeRealtime(const RealtimeSettings& settings);

}  // namespace quorvel::driver

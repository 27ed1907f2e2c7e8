/*
 * Runs the simulated robot at a fixed rate, one loop step per period. Each step takes the waiting
 * commands and holds valid ones as joint targets, then advances the physics by a whole number of
 * physics steps. It builds a state sample and offers it to StateFaults, which decides whether and
 * when the sample is published, then sleeps to the next deadline while sending delayed samples as
 * they fall due. Times are monotonic nanoseconds, and the faults see them as elapsed time since
 * the start of Run. Run returns a SimSummary, which FormatSummary renders as text.
 */
#include "quorvel/sim/simulator.hpp"

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

#include "quorvel/common/exception.hpp"
#include "quorvel/common/os.hpp"
#include "quorvel/common/time/time_tool.hpp"
#include "quorvel/sim/sample_crc.hpp"
#include "quorvel/sim/test_pattern.hpp"

namespace quorvel::sim {
namespace {

using quorvel::common::CommonException;
using quorvel::common::GetCurrentMonotonicTimeNanosecond;
using quorvel::common::OsHelper;
using quorvel::common::SystemException;
using quorvel_kesh::msg::dds_::LowCmd_;
using quorvel_kesh::msg::dds_::LowState_;

constexpr int64_t kNanosecondsPerSecond = 1000000000;

// The comparisons are written negated so that NaN, for which every comparison is false, is
// rejected too. The options are returned so the check can run in the constructor's first
// initializer.
const SimOptions& Checked(const SimOptions& options) {
  if (!(options.rate_hz > 0.0 && std::isfinite(options.rate_hz))) {
    QV_THROW(CommonException, "the rate must be a positive number of Hz. rate:" +
                                  std::to_string(options.rate_hz));
  }
  if (!(options.realtime_factor > 0.0 && std::isfinite(options.realtime_factor))) {
    QV_THROW(CommonException, "the real-time factor must be a positive number. factor:" +
                                  std::to_string(options.realtime_factor));
  }
  // A duration of 0 means the loop runs until it is stopped, as end_ns in Run shows.
  if (!(options.duration_s >= 0.0 && std::isfinite(options.duration_s))) {
    QV_THROW(CommonException, "the duration must be 0 or a positive number of seconds. duration:" +
                                  std::to_string(options.duration_s));
  }
  return options;
}

int64_t NowNs() { return static_cast<int64_t>(GetCurrentMonotonicTimeNanosecond()); }

// Converts an absolute nanosecond time to a timespec: 1,500,000,000 ns gives 1 s and 500,000,000
// ns.
void SleepUntil(int64_t deadline_ns) {
  const timespec deadline{static_cast<time_t>(deadline_ns / kNanosecondsPerSecond),
                          static_cast<long>(deadline_ns % kNanosecondsPerSecond)};
  // An interrupting signal ends the sleep early so that the loop sees a stop request.
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
}

// Raises the calling thread to a modest real-time priority for the loop, when the
// process may, and puts normal scheduling back when it goes.
class LoopPriority {
 public:
  // raised_ is set only if SetScheduler did not throw, so the destructor restores only what it
  // changed.
  LoopPriority() {
    try {
      OsHelper::Instance()->SetScheduler(0, SCHED_FIFO, kPriority);
      raised_ = true;
    } catch (const SystemException&) {
      // Not permitted: the loop runs at normal priority, and says so in its summary.
    }
  }
  ~LoopPriority() {
    if (!raised_) return;
    try {
      OsHelper::Instance()->SetScheduler(0, SCHED_OTHER, 0);
    } catch (const SystemException&) {
      // Lowering one's own priority is always permitted; nothing to do otherwise.
    }
  }
  bool raised() const { return raised_; }

 private:
  static constexpr int32_t kPriority = 20;
  bool raised_ = false;
};

}  // namespace

namespace {

// snprintf truncates anything beyond the 120-byte buffer instead of overrunning it.
std::string HeldCommandText(const SimSummary& summary) {
  if (!summary.holding) {
    return "no command held";
  }
  char text[120];
  std::snprintf(text, sizeof(text), "held command kp %.3f to %.3f, kd %.3f to %.3f",
                summary.held_kp[0], summary.held_kp[1], summary.held_kd[0], summary.held_kd[1]);
  return text;
}

}  // namespace

// Every counter is cast to unsigned long long so it matches %llu whatever its declared type; the
// output is cut at 800 bytes.
std::string FormatSummary(const SimSummary& summary) {
  char text[800];
  std::snprintf(text, sizeof(text),
                "quorvel_sim: steps %llu, simulated %.3f s, commands received %llu, "
                "bad CRC %llu, late steps %llu%s\n"
                "quorvel_sim: trunk height %.3f m, standing band %.3f to %.3f m\n"
                "quorvel_sim: state samples sent %llu, dropped %llu, withheld in silences %llu, "
                "still delayed at the end %llu\n"
                "quorvel_sim: fastest trunk descent without stiffness %.3f m/s, %s\n"
                "quorvel_sim: distinct command writers %llu\n",
                static_cast<unsigned long long>(summary.steps), summary.simulated_time_s,
                static_cast<unsigned long long>(summary.commands_received),
                static_cast<unsigned long long>(summary.bad_crc_commands),
                static_cast<unsigned long long>(summary.late_steps),
                summary.realtime_priority ? "" : " (without real-time priority)",
                summary.trunk_height_m,
                summary.standing_height_band[0], summary.standing_height_band[1],
                static_cast<unsigned long long>(summary.state.sent),
                static_cast<unsigned long long>(summary.state.dropped),
                static_cast<unsigned long long>(summary.state.withheld),
                static_cast<unsigned long long>(summary.state_unsent),
                summary.fastest_unstiff_descent_mps, HeldCommandText(summary).c_str(),
                static_cast<unsigned long long>(summary.command_writers));
  return text;
}

// The initializers after options_ read options_, so it must be declared before faults_, physics_
// and link_.
Simulator::Simulator(const SimOptions& options)
    : options_(Checked(options)),
      faults_(options_.faults),
      physics_(options_.model_path),
      link_(options_.network_interface, options_.domain_id) {
  // This is physics steps per loop step. At 500 Hz with a 0.002 s physics step it is 1.0; with
  // 0.001 s it is 2.0. At 1000 Hz with 0.002 s it is 0.5, which throws. The 1e-9 margin absorbs
  // rounding in a ratio meant to be exactly 1.
  const double steps = 1.0 / (options_.rate_hz * physics_.TimeStep());
  if (steps < 1.0 - 1e-9) {
    QV_THROW(CommonException, "the rate exceeds the model's physics rate. rate:" +
                                  std::to_string(options_.rate_hz) + ", physics rate:" +
                                  std::to_string(1.0 / physics_.TimeStep()));
  }
  // A ratio that is not whole is rounded, for example 1.33 to 1. Run then derives its period from
  // this count, not from the requested rate.
  physics_steps_per_step_ = static_cast<int>(std::lround(steps));
}

// Every command, including one with a bad CRC, counts as received. Only one with a matching CRC
// replaces the held targets and the kp/kd ranges, which describe the latest such command.
void Simulator::TakeCommands(SimSummary& summary) {
  summary.commands_received += link_.TakeCommands([&](const LowCmd_& command, dds_instance_handle_t writer) {
    // Two controllers on one robot interleave their commands: the summary shows it.
    if (command_writers_.insert(writer).second) {
      summary.command_writers = command_writers_.size();
    }
    if (CommandCrc(command) != command.crc()) {
      ++summary.bad_crc_commands;
      return;
    }
    const JointTargets targets = TargetsFromCommand(command);
    physics_.Hold(targets);
    summary.holding = true;
    // The range starts from the first target, and the loop then widens it over all targets.
    summary.held_kp = {targets[0].kp, targets[0].kp};
    summary.held_kd = {targets[0].kd, targets[0].kd};
    for (const JointTarget& target : targets) {
      summary.held_kp = {std::min(summary.held_kp[0], target.kp), std::max(summary.held_kp[1], target.kp)};
      summary.held_kd = {std::min(summary.held_kd[0], target.kd), std::max(summary.held_kd[1], target.kd)};
    }
  });
  // The warning is printed once per Simulator and flushed, so it appears promptly even when stdout
  // is a pipe.
  if (summary.bad_crc_commands > 0 && !warned_bad_crc_) {
    warned_bad_crc_ = true;
    std::printf("quorvel_sim: ignoring commands with a bad CRC (counted in the summary)\n");
    std::fflush(stdout);
  }
}

// The test pattern overwrites the physics values after FillState. Its number is the loop step
// count, which starts at 1.
void Simulator::MakeState(uint32_t number) {
  physics_.FillState(state_);
  if (options_.test_pattern) {
    FillTestPattern(number, state_);
  }
}

void Simulator::SendDueState(int64_t start_ns) {
  faults_.SendDue(NowNs() - start_ns, [this](const LowState_& state) { link_.Publish(state); });
}

// Sleeps until `deadline_ns`, waking to send each delayed sample when it falls due.
void Simulator::SleepSendingState(int64_t deadline_ns, int64_t start_ns,
                                  const std::atomic<bool>& stop) {
  // NextDue is read again after each send because SendDue removes every sample that has fallen
  // due. A sample due after the deadline waits for the next step's SendDueState, and a stop
  // request ends the waiting early.
  for (std::optional<int64_t> due = faults_.NextDue();
       due && start_ns + *due < deadline_ns && !stop.load(); due = faults_.NextDue()) {
    SleepUntil(start_ns + *due);
    SendDueState(start_ns);
  }
  if (!stop.load()) {
    SleepUntil(deadline_ns);
  }
}

SimSummary Simulator::Run(const std::atomic<bool>& stop) {
  SimSummary summary;
  summary.standing_height_band = physics_.StandingHeightBand();
  // One physics step of 0.002 s gives a period of 2,000,000 ns at factor 1 and 1,000,000 ns at
  // factor 2, which is twice real time.
  const double simulated_step_s = physics_steps_per_step_ * physics_.TimeStep();
  const auto period_ns =
      static_cast<int64_t>(std::llround(simulated_step_s / options_.realtime_factor * 1e9));
  const int64_t start_ns = NowNs();
  // end_ns of 0 marks an unlimited run, which the loop condition tests for.
  const int64_t end_ns =
      options_.duration_s > 0.0 ? start_ns + static_cast<int64_t>(options_.duration_s * 1e9) : 0;
  int64_t deadline_ns = start_ns;
  // Writers are cleared so that each Run counts only its own.
  command_writers_.clear();
  // Real-time priority is held for the rest of Run and dropped by the destructor on every exit,
  // including by exception.
  const LoopPriority priority;
  summary.realtime_priority = priority.raised();
  uint32_t state_number = 0;
  // The trunk height for tests that watch the robot stand; a file it cannot open is said
  // once and left out.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> trace(
      options_.trace_path.empty() ? nullptr : std::fopen(options_.trace_path.c_str(), "w"), &std::fclose);
  if (!options_.trace_path.empty() && !trace) {
    std::printf("quorvel_sim: cannot write the trace %s\n", options_.trace_path.c_str());
  }
  int64_t next_trace_ns = start_ns;

  while (!stop.load() && (end_ns == 0 || deadline_ns < end_ns)) {
    deadline_ns += period_ns;
    TakeCommands(summary);
    // Descent is recorded only while a command is held whose largest kp is zero, as in the
    // summary's "without stiffness".
    const bool unstiff = summary.holding && summary.held_kp[1] == 0.0;
    for (int i = 0; i < physics_steps_per_step_; ++i) {
      physics_.Step();
      if (unstiff) {
        summary.fastest_unstiff_descent_mps =
            std::max(summary.fastest_unstiff_descent_mps, -physics_.TrunkVerticalSpeed());
      }
    }
    MakeState(++state_number);
    // next_trace_ns advances by a fixed 10 ms, so after a stall each following step writes a line
    // until it catches up. The line carries system-clock time rather than the monotonic loop time.
    if (trace && NowNs() >= next_trace_ns) {
      next_trace_ns += 10'000'000;
      std::fprintf(trace.get(), "%lld %.4f\n",
                   static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count()),
                   physics_.TrunkHeight());
    }
    // SendDueState right after the offer publishes the sample in the same step when there is no
    // delay.
    faults_.Offer(state_, NowNs() - start_ns);
    SendDueState(start_ns);
    ++summary.steps;

    const int64_t now_ns = NowNs();
    if (now_ns > deadline_ns) {
      // No catching up: a late step moves the schedule, so simulated time lags behind.
      // The loop still sleeps a whole period, so that at real-time priority it never
      // takes a processor for itself.
      ++summary.late_steps;
      // For example, with a 2 ms period, a deadline at 10 ms and now at 10.5 ms, the next deadline
      // becomes 12.5 ms.
      deadline_ns = now_ns + period_ns;
    }
    SleepSendingState(deadline_ns, start_ns, stop);
  }
  summary.state = faults_.counts();
  // These are the samples still queued in StateFaults, whose due time had not come when the loop
  // ended.
  summary.state_unsent = faults_.held();
  summary.simulated_time_s = physics_.SimulatedTime();
  summary.trunk_height_m = physics_.TrunkHeight();
  return summary;
}

}  // namespace quorvel::sim

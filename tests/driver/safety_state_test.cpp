// SafetyState and the damping command: when damping begins, what ends it and what must not,
// on an invented clock.
#include "quorvel/driver/safety_state.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using quorvel::containers::MotorCommand;
using quorvel::driver::CommandSlot;
using quorvel::driver::DampingCause;
using quorvel::driver::DampingCommand;
using quorvel::driver::SafetyClock;
using quorvel::driver::SafetySettings;
using quorvel::driver::SafetyState;
using namespace std::chrono_literals;

TEST(DampingCommandTest, KeepsThePositionAndDampsEveryJoint) {
  MotorCommand command;
  for (int joint = 0; joint < 12; ++joint) {
    command.q_setpoint[joint] = 0.1f * joint;
    command.qd_setpoint[joint] = 1.0f;
    command.torque_feedforward[joint] = -3.0f;
    command.stiffness[joint] = 40.0f;
    command.damping[joint] = 0.5f;
  }
  for (const auto& [gain, expected] : {std::pair{2.0f, 2.0f}, {150.0f, 100.0f}}) {
    const MotorCommand damped = DampingCommand(command, gain);
    for (int joint = 0; joint < 12; ++joint) {
      EXPECT_EQ(damped.q_setpoint[joint], 0.1f * joint);
      EXPECT_EQ(damped.qd_setpoint[joint], 0.0f);
      EXPECT_EQ(damped.torque_feedforward[joint], 0.0f);
      EXPECT_EQ(damped.stiffness[joint], 0.0f);
      EXPECT_EQ(damped.damping[joint], expected);
    }
  }
}

// What the driver's callers do before a cycle, as the driver does it.
enum class Event {
  kNone,
  kCommand,       // update_command
  kDamp,          // damp(3)
  kTimeout100ms,  // set_command_timeout(0.1, 2)
  kTimeoutOff,    // set_command_timeout(0)
  kRestart,       // the loop starts again
  kExitBegins,    // a block's exit holds the damping
  kExitEnds,      // ... and latches it when it is over
};

struct Step {
  std::chrono::milliseconds at;
  Event event;
  DampingCause damping;  // kNone: the command is published
  bool entered;
};

constexpr auto kNone = DampingCause::kNone;
constexpr auto kTimeout = DampingCause::kCommandTimeout;
constexpr auto kDamp = DampingCause::kDamp;
constexpr auto kExit = DampingCause::kExit;

void RunScenario(const std::vector<Step>& steps) {
  SafetyState state;
  SafetySettings settings;
  CommandSlot newest;
  const SafetyClock::time_point start{std::chrono::hours(1)};
  for (const Step& step : steps) {
    const auto now = start + step.at;
    switch (step.event) {
      case Event::kCommand:
        ++newest.sequence;
        newest.arrived = now;
        break;
      case Event::kDamp:
        settings.request = DampingCause::kDamp;
        settings.request_damping = 3.0f;
        settings.request_sequence = newest.sequence;
        break;
      case Event::kTimeout100ms:
        settings.command_timeout = 100ms;
        settings.timeout_counts_from = now;
        break;
      case Event::kTimeoutOff:
        settings.command_timeout = SafetyClock::duration::zero();
        settings.timeout_counts_from = now;
        break;
      case Event::kRestart: settings.timeout_counts_from = now; break;
      case Event::kExitBegins:
        settings.exit_hold = true;
        settings.exit_damping = 4.0f;
        break;
      case Event::kExitEnds:
        settings.exit_hold = false;
        settings.request = DampingCause::kExit;
        settings.request_damping = 4.0f;
        settings.request_sequence = newest.sequence;
        break;
      case Event::kNone: break;
    }
    const auto decision = state.Decide(newest, settings, now);
    const std::string where = "at " + std::to_string(step.at.count()) + " ms";
    EXPECT_EQ(decision.cause, step.damping) << where;
    EXPECT_EQ(decision.damping, step.damping != kNone) << where;
    EXPECT_EQ(decision.entered, step.entered) << where;
  }
}

TEST(SafetyStateTest, OffByDefaultHoldsTheCommandForever) {
  RunScenario({{0ms, Event::kNone, kNone, false}, {3600000ms, Event::kNone, kNone, false}});
}

TEST(SafetyStateTest, TheWatchdogDampsOnceCommandsStopUntilTheNextOne) {
  RunScenario({{0ms, Event::kTimeout100ms, kNone, false},
               {100ms, Event::kNone, kNone, false},
               {101ms, Event::kNone, kTimeout, true},
               {150ms, Event::kNone, kTimeout, false},
               {160ms, Event::kCommand, kNone, false},
               {250ms, Event::kNone, kNone, false},
               {261ms, Event::kNone, kTimeout, true}});
}

TEST(SafetyStateTest, TheTimeoutCountsFromItsSettingOrARestartWhileNotDamping) {
  RunScenario({{0ms, Event::kCommand, kNone, false},
               {500ms, Event::kTimeout100ms, kNone, false},
               {550ms, Event::kNone, kNone, false},
               {590ms, Event::kRestart, kNone, false},
               {680ms, Event::kNone, kNone, false},
               {691ms, Event::kNone, kTimeout, true}});
}

// Once damping, nothing but a new command brings the stored, stiff command back: not a new
// timeout, not turning the watchdog off, not a restart of the loop.
TEST(SafetyStateTest, OnlyACommandEndsTheWatchdogsDamping) {
  RunScenario({{0ms, Event::kTimeout100ms, kNone, false},
               {101ms, Event::kNone, kTimeout, true},
               {110ms, Event::kTimeout100ms, kTimeout, false},
               {120ms, Event::kTimeoutOff, kTimeout, false},
               {130ms, Event::kRestart, kTimeout, false},
               {5000ms, Event::kNone, kTimeout, false},
               {5001ms, Event::kCommand, kNone, false},
               {9000ms, Event::kNone, kNone, false}});
}

TEST(SafetyStateTest, DampHoldsUntilACommandThatCameAfterIt) {
  RunScenario({{0ms, Event::kCommand, kNone, false},
               {10ms, Event::kDamp, kDamp, true},
               {20ms, Event::kRestart, kDamp, false},
               {30ms, Event::kCommand, kNone, false},
               {40ms, Event::kNone, kNone, false}});
}

// A block's exit: commands from another thread during it do not end the damping, nor does
// one that came before its end; only one after its end does.
TEST(SafetyStateTest, AnExitDampsWhateverCommandsComeAndStaysLatched) {
  RunScenario({{0ms, Event::kCommand, kNone, false},
               {10ms, Event::kExitBegins, kExit, true},
               {12ms, Event::kCommand, kExit, false},
               {14ms, Event::kCommand, kExit, false},
               {20ms, Event::kExitEnds, kExit, false},
               {30ms, Event::kRestart, kExit, false},
               {40ms, Event::kCommand, kNone, false}});
}

// Several causes at once: the exit outranks damp(), which outranks the watchdog; damping
// lasts while any of them holds.
TEST(SafetyStateTest, TheCauseIsTheStrongestThatHolds) {
  RunScenario({{0ms, Event::kTimeout100ms, kNone, false},
               {101ms, Event::kNone, kTimeout, true},
               {102ms, Event::kDamp, kDamp, false},
               {103ms, Event::kExitBegins, kExit, false},
               {104ms, Event::kExitEnds, kExit, false},
               {105ms, Event::kCommand, kNone, false}});
}

TEST(SafetyStateTest, TheGainIsTheCausesOwn) {
  SafetyState state;
  SafetySettings settings;
  settings.command_timeout = 10ms;
  settings.timeout_damping = 7.0f;
  CommandSlot newest;
  const SafetyClock::time_point now{std::chrono::hours(1)};
  EXPECT_EQ(state.Decide(newest, settings, now).gain, 7.0f);
  settings.request = DampingCause::kDamp;
  settings.request_damping = 3.0f;
  EXPECT_EQ(state.Decide(newest, settings, now).gain, 3.0f);
}

}  // namespace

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
using quorvel::driver::MotionLimits;
using quorvel::driver::Observations;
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
  kEstop,         // estop(5)
  kRearm,         // rearm()
  kStateTimeout100ms,  // set_state_timeout(0.1, 6)
  kState,         // a state sample arrives
  kForeignAppears,     // exclusive mode sees another controller
  kForeignGoes,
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
constexpr auto kEstop = DampingCause::kEstop;
constexpr auto kStale = DampingCause::kStateTimeout;
constexpr auto kForeign = DampingCause::kForeignController;

void RunScenario(const std::vector<Step>& steps) {
  SafetyState state;
  SafetySettings settings;
  CommandSlot newest;
  Observations observed;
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
      case Event::kEstop:
        settings.estop = true;
        settings.estop_damping = 5.0f;
        break;
      case Event::kRearm:
        settings.estop = false;
        settings.request = DampingCause::kEstop;
        settings.request_sequence = newest.sequence;
        break;
      case Event::kStateTimeout100ms:
        settings.state_timeout = 100ms;
        settings.state_damping = 6.0f;
        settings.state_counts_from = now;
        break;
      case Event::kState:
        observed.has_state = true;
        observed.state_arrived = now;
        break;
      case Event::kForeignAppears: observed.foreign_controller = true; break;
      case Event::kForeignGoes: observed.foreign_controller = false; break;
      case Event::kNone: break;
    }
    const auto decision = state.Decide(newest, settings, observed, now);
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
  EXPECT_EQ(state.Decide(newest, settings, {}, now).gain, 7.0f);
  settings.request = DampingCause::kDamp;
  settings.request_damping = 3.0f;
  EXPECT_EQ(state.Decide(newest, settings, {}, now).gain, 3.0f);
}

// Nothing stored before or during a stop is published: not after the re-arm either, until
// a command that came after it.
TEST(SafetyStateTest, AStopHoldsUntilReArmedAndANewCommand) {
  RunScenario({{0ms, Event::kCommand, kNone, false},
               {10ms, Event::kEstop, kEstop, true},
               {20ms, Event::kCommand, kEstop, false},
               {30ms, Event::kRestart, kEstop, false},
               {40ms, Event::kRearm, kEstop, false},
               {50ms, Event::kNone, kEstop, false},
               {60ms, Event::kCommand, kNone, false}});
}

// Stale state damps while commands still come; a command while state is still stale, or
// from before it resumed, does not end it; one after it resumed does.
TEST(SafetyStateTest, StaleStateDampsUntilACommandAfterItResumed) {
  RunScenario({{0ms, Event::kStateTimeout100ms, kNone, false},
               {50ms, Event::kState, kNone, false},
               {100ms, Event::kCommand, kNone, false},
               {151ms, Event::kCommand, kStale, true},
               {200ms, Event::kCommand, kStale, false},
               {210ms, Event::kState, kStale, false},
               {220ms, Event::kNone, kStale, false},
               {230ms, Event::kCommand, kNone, false}});
}

TEST(SafetyStateTest, AnotherControllerDampsUntilACommandAfterItIsGone) {
  RunScenario({{0ms, Event::kCommand, kNone, false},
               {10ms, Event::kForeignAppears, kForeign, true},
               {20ms, Event::kCommand, kForeign, false},
               {30ms, Event::kForeignGoes, kForeign, false},
               {40ms, Event::kCommand, kNone, false}});
}

// Before any state sample a step bound cannot be kept: a stiff command waits, a limp one
// goes out; once state comes, the stiff one goes out at once (nothing to latch).
TEST(SafetyStateTest, AStiffCommandWaitsForStateUnderAStepBound) {
  SafetyState state;
  SafetySettings settings;
  settings.limits.max_step = 0.1f;
  CommandSlot newest;
  Observations observed;
  const SafetyClock::time_point now{std::chrono::hours(1)};
  EXPECT_FALSE(state.Decide(newest, settings, observed, now).damping) << "a limp command";
  newest.command.stiffness[4] = 20.0f;
  const auto waiting = state.Decide(newest, settings, observed, now);
  EXPECT_EQ(waiting.cause, DampingCause::kNoState);
  EXPECT_EQ(waiting.gain, quorvel::driver::kDefaultDamping);
  observed.has_state = true;
  EXPECT_FALSE(state.Decide(newest, settings, observed, now).damping);
}

TEST(SafetyStateTest, TheGainsRampAfterADampingWithASoftStart) {
  SafetyState state;
  SafetySettings settings;
  settings.soft_start = 100ms;
  settings.request = DampingCause::kDamp;
  settings.request_damping = 4.0f;
  CommandSlot newest;
  const SafetyClock::time_point start{std::chrono::hours(1)};
  EXPECT_TRUE(state.Decide(newest, settings, {}, start).damping);
  newest.sequence = 1;  // a command ends the damping
  const struct {
    std::chrono::milliseconds at;
    float ramp;
  } steps[] = {{10ms, 0.0f}, {35ms, 0.25f}, {85ms, 0.75f}, {110ms, 1.0f}, {200ms, 1.0f}};
  for (const auto& step : steps) {
    const auto decision = state.Decide(newest, settings, {}, start + step.at);
    EXPECT_FALSE(decision.damping);
    EXPECT_NEAR(decision.ramp, step.ramp, 1e-4) << step.at.count() << " ms";
    if (decision.ramp < 1.0f) {
      EXPECT_EQ(decision.ramp_from, 4.0f);
    }
  }
}

// The published command: ramped gains, then the bounds against the measured positions,
// the joint limits winning where a joint is measured outside them.
TEST(PublishedCommandTest, RampsTheGainsAndBoundsTheCommandByTheMeasuredState) {
  MotorCommand command;
  command.stiffness.fill(40.0f);
  command.damping.fill(1.0f);
  command.qd_setpoint.fill(-8.0f);
  command.torque_feedforward.fill(20.0f);
  command.q_setpoint[1] = 2.0f;   // hip, measured 1.0: 1.0 away
  command.q_setpoint[2] = -1.0f;  // knee, measured -0.5 (above its limit -0.83776)
  Observations observed;
  observed.has_state = true;
  observed.measured_q = command.q_setpoint;
  observed.measured_q[1] = 1.0f;
  observed.measured_q[2] = -0.5f;
  MotionLimits limits;
  limits.max_step = 0.25f;
  limits.max_velocity = 5.0f;
  limits.max_torque = 30.0f;
  SafetyState::Decision ramping;
  ramping.ramp = 0.25f;
  ramping.ramp_from = 5.0f;
  uint8_t limited = 0;
  const MotorCommand published =
      quorvel::driver::PublishedCommand(command, ramping, limits, observed, {}, limited);
  EXPECT_EQ(published.stiffness[0], 10.0f);
  EXPECT_EQ(published.damping[0], 4.0f);
  EXPECT_EQ(published.q_setpoint[1], 1.25f);
  EXPECT_EQ(published.q_setpoint[2], -0.83776f) << "the joint limit wins";
  EXPECT_EQ(published.q_setpoint[0], command.q_setpoint[0]);
  EXPECT_EQ(published.qd_setpoint[5], -5.0f);
  EXPECT_EQ(published.torque_feedforward[5], 20.0f);
  EXPECT_EQ(limited, 0b011) << "step and velocity limited, torque not";

  // Without state the position has nothing to be bounded by.
  observed.has_state = false;
  const MotorCommand unbounded =
      quorvel::driver::PublishedCommand(command, {}, limits, observed, {}, limited);
  EXPECT_EQ(unbounded.q_setpoint[1], 2.0f);
  EXPECT_EQ(unbounded.stiffness[0], 40.0f);
}

}  // namespace

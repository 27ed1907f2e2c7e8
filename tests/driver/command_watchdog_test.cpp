// CommandWatchdog and the damping command: when damping begins and ends, on an invented
// clock.
#include "quorvel/driver/command_watchdog.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using quorvel::containers::MotorCommand;
using quorvel::driver::CommandWatchdog;
using quorvel::driver::DampingCommand;
using namespace std::chrono_literals;
using Clock = CommandWatchdog::Clock;

// The command is filled with a distinct value in every field, so the test can see which fields
// DampingCommand keeps and which it overwrites: only q_setpoint passes through, while velocity,
// feedforward and stiffness become zero and damping takes the gain.
TEST(DampingCommandTest, KeepsThePositionAndDampsEveryJoint) {
  MotorCommand command;
  for (int joint = 0; joint < 12; ++joint) {
    command.q_setpoint[joint] = 0.1f * joint;
    command.qd_setpoint[joint] = 1.0f;
    command.torque_feedforward[joint] = -3.0f;
    command.stiffness[joint] = 40.0f;
    command.damping[joint] = 0.5f;
  }
  // Each pair is a gain handed in and the damping expected back: 2 passes through unchanged, 150
  // is expected as 100, and 0 stays 0.
  for (const auto& [gain, expected] : {std::pair{2.0f, 2.0f}, {150.0f, 100.0f}, {0.0f, 0.0f}}) {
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

// One step of a scenario: at `at`, optionally an event, then a cycle with its decision.
enum class Event { kNone, kCommand, kDamp, kTimeout100ms, kTimeoutOff, kRestart };
// damping and entered are the Check decision expected at `at`, after that step's event has been
// applied.
struct Step {
  std::chrono::milliseconds at;
  Event event;
  bool damping;
  bool entered;
};

void RunScenario(const std::vector<Step>& steps) {
  CommandWatchdog watchdog;
  // Every step's `at` is an offset from this fixed point, so each scenario's instants are exact
  // and independent of the real clock.
  const Clock::time_point start{std::chrono::hours(1)};
  for (const Step& step : steps) {
    const auto now = start + step.at;
    switch (step.event) {
      case Event::kCommand: watchdog.CommandArrived(now); break;
      case Event::kDamp: watchdog.Damp(3.0f); break;
      case Event::kTimeout100ms: watchdog.SetTimeout(100ms, 2.0f, now); break;
      case Event::kTimeoutOff: watchdog.SetTimeout(Clock::duration::zero(), 2.0f, now); break;
      case Event::kRestart: watchdog.Restart(now); break;
      case Event::kNone: break;
    }
    // Check runs at every step, even one with no event, at the same instant as that event.
    const auto decision = watchdog.Check(now);
    EXPECT_EQ(decision.damping, step.damping) << "at " << step.at.count() << " ms";
    EXPECT_EQ(decision.entered, step.entered) << "at " << step.at.count() << " ms";
  }
}

TEST(CommandWatchdogTest, OffByDefaultHoldsTheCommandForever) {
  RunScenario({{0ms, Event::kNone, false, false}, {3600000ms, Event::kNone, false, false}});
}

TEST(CommandWatchdogTest, DampsOnceCommandsStopUntilTheNextOne) {
  // With a timeout of 100 ms set at 0, 100 ms is not yet late and 101 ms enters damping. At 150 ms
  // it still damps but does not count a second entry. A command at 160 ends the damping and
  // restarts the count, so 250 ms (90 ms later) holds and 261 ms (101 ms later) enters again.
  RunScenario({{0ms, Event::kTimeout100ms, false, false},
       {100ms, Event::kNone, false, false},
       {101ms, Event::kNone, true, true},
       {150ms, Event::kNone, true, false},
       {160ms, Event::kCommand, false, false},
       {250ms, Event::kNone, false, false},
       {261ms, Event::kNone, true, true}});
}

TEST(CommandWatchdogTest, TheTimeoutCountsFromItsSettingOrARestart) {
  // The command at 0 would make 550 ms late, yet it does not damp, because the count starts when
  // the timeout is set at 500. The restart at 590 moves the start again: 680 ms (90 ms) holds and
  // 691 ms (101 ms) damps. Turning the watchdog off at 700 is expected to end the damping.
  RunScenario({{0ms, Event::kCommand, false, false},
       {500ms, Event::kTimeout100ms, false, false},
       {550ms, Event::kNone, false, false},
       {590ms, Event::kRestart, false, false},
       {680ms, Event::kNone, false, false},
       {691ms, Event::kNone, true, true},
       {700ms, Event::kTimeoutOff, false, false}});
}

// Damp needs no timeout to be set: the first Check enters at once with gain 3, a second Check at
// the same instant does not enter again, and a command ends the damping.
TEST(CommandWatchdogTest, DampEntersAtOnceAndCountsOneEntry) {
  CommandWatchdog watchdog;
  const Clock::time_point now{};
  watchdog.Damp(3.0f);
  auto decision = watchdog.Check(now);
  EXPECT_TRUE(decision.damping);
  EXPECT_TRUE(decision.entered);
  EXPECT_EQ(decision.gain, 3.0f);
  EXPECT_FALSE(watchdog.Check(now).entered);
  watchdog.CommandArrived(now);
  EXPECT_FALSE(watchdog.Check(now).damping);
}

}  // namespace

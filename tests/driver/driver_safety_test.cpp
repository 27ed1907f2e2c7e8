// QuorvelDriver's safety state as a robot sees it on "rt/lowcmd": a damping that nothing but
// a new command ends, a block's exit that other threads cannot defeat, lifecycle calls from
// another thread during that exit, a standard output that takes nothing, nested blocks, the
// exit policy, the status, and the values that are refused. DDS stays on "lo".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "quorvel/driver/driver_access.hpp"
#include "quorvel/driver/quorvel_driver.hpp"
#include "quorvel/robot/channel/channel_publisher.hpp"
#include "support/wire_recorder.hpp"

namespace {

using driver_test::Commanded;
using driver_test::Damped;
using driver_test::StiffCommand;
using driver_test::WireRecorder;
using quorvel::containers::MotorCommand;
using quorvel::driver::DampingCause;
using quorvel::driver::SafetyStatus;
using quorvel_kesh::msg::dds_::LowCmd_;
using quorvel_kesh::msg::dds_::LowState_;
using namespace std::chrono_literals;
using SystemClock = std::chrono::system_clock;

constexpr int64_t kPeriodUs = 2000;
constexpr auto kPeriod = std::chrono::microseconds(kPeriodUs);
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct RejectedCase {
  const char* what;
  std::function<void(QuorvelDriver&)> call;
};

// Values that cannot make the robot safe: a limp "damping" of 0, gains that would be
// clamped silently, a watchdog faster than the loop, an exit that never ends.
TEST(DriverSafetyTest, RefusesValuesThatCannotBeSafe) {
  const RejectedCase cases[] = {
      {"negative timeout", [](QuorvelDriver& d) { d.set_command_timeout(-0.5); }},
      {"NaN timeout", [](QuorvelDriver& d) { d.set_command_timeout(kNaN); }},
      {"timeout below two periods", [](QuorvelDriver& d) { d.set_command_timeout(0.0039); }},
      {"timeout damping 0", [](QuorvelDriver& d) { d.set_command_timeout(1.0, 0.0); }},
      {"timeout damping inf", [](QuorvelDriver& d) { d.set_command_timeout(1.0, kInf); }},
      {"timeout damping 1e300", [](QuorvelDriver& d) { d.set_command_timeout(1.0, 1e300); }},
      {"timeout damping NaN", [](QuorvelDriver& d) { d.set_command_timeout(1.0, kNaN); }},
      {"damp 0", [](QuorvelDriver& d) { d.damp(0.0); }},
      {"damp -1", [](QuorvelDriver& d) { d.damp(-1.0); }},
      {"damp 100.5", [](QuorvelDriver& d) { d.damp(100.5); }},
      {"damp inf", [](QuorvelDriver& d) { d.damp(kInf); }},
      {"damp NaN", [](QuorvelDriver& d) { d.damp(kNaN); }},
      {"exit damping inf", [](QuorvelDriver& d) { d.set_exit_damping(kInf); }},
      // Finite, but an exit that never ends all the same (found by the API storm, seed 1).
      {"exit damping 1e300", [](QuorvelDriver& d) { d.set_exit_damping(1e300); }},
      {"exit damping 61", [](QuorvelDriver& d) { d.set_exit_damping(61.0); }},
      {"exit damping NaN", [](QuorvelDriver& d) { d.set_exit_damping(kNaN); }},
      {"exit damping -1", [](QuorvelDriver& d) { d.set_exit_damping(-1.0); }},
      {"exit gain 0", [](QuorvelDriver& d) { d.set_exit_damping(0.5, 0.0); }},
      {"exit gain inf", [](QuorvelDriver& d) { d.set_exit_damping(0.5, kInf); }},
      {"state timeout below two periods", [](QuorvelDriver& d) { d.set_state_timeout(0.003); }},
      {"state damping 0", [](QuorvelDriver& d) { d.set_state_timeout(1.0, 0.0); }},
      {"estop damping 0", [](QuorvelDriver& d) { d.estop(0.0); }},
      {"soft start inf", [](QuorvelDriver& d) { d.set_soft_start(kInf); }},
      {"soft start -1", [](QuorvelDriver& d) { d.set_soft_start(-1.0); }},
      {"soft start 1e300", [](QuorvelDriver& d) { d.set_soft_start(1e300); }},
      {"max_step 0", [](QuorvelDriver& d) { d.set_limits(0.0, std::nullopt, std::nullopt); }},
      {"max_velocity inf", [](QuorvelDriver& d) { d.set_limits(std::nullopt, kInf, std::nullopt); }},
      {"max_torque NaN", [](QuorvelDriver& d) { d.set_limits(std::nullopt, std::nullopt, kNaN); }},
      {"max_torque 1e300", [](QuorvelDriver& d) { d.set_limits(std::nullopt, std::nullopt, 1e300); }},
  };
  QuorvelDriver driver("lo", kPeriodUs);
  for (const auto& c : cases) {
    EXPECT_THROW(c.call(driver), std::invalid_argument) << c.what;
  }
  try {
    driver.set_command_timeout(0.001);
  } catch (const std::invalid_argument& error) {
    EXPECT_NE(std::string(error.what()).find("4000 us"), std::string::npos) << error.what();
  }
  // The bounds themselves are accepted.
  driver.set_command_timeout(0.004, 100.0);
  driver.set_command_timeout(kInf);
  driver.set_command_timeout(0);
  driver.set_exit_damping(0.0, 0.1);
  driver.set_exit_damping(60.0);
  driver.set_soft_start(60.0);
  driver.damp(100.0);
  EXPECT_EQ(driver.loop_stats().watchdog_trips, 0u) << "a refused value counted a trip";
}

// A driver on "lo" with a recorder of what it publishes.
class WireTest : public testing::Test {
 protected:
  // The recorder joins the domain that initialize prepared.
  void SetUp() override {
    ASSERT_TRUE(driver_.initialize().ok());
    wire_ = std::make_unique<WireRecorder>();
  }

  // Samples written after `from` (the driver's own write stamps).
  std::vector<LowCmd_> WrittenAfter(SystemClock::time_point from) {
    std::vector<LowCmd_> after;
    for (const auto& sample : wire_->Samples()) {
      if (sample.written > from) after.push_back(sample.command);
    }
    return after;
  }

  // Waits until at least `count` samples were written after `from`.
  bool WaitForSamplesAfter(SystemClock::time_point from, size_t count) {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (WrittenAfter(from).size() < count) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  QuorvelDriver driver_{"lo", kPeriodUs};
  std::unique_ptr<WireRecorder> wire_;
  const MotorCommand stiff_ = StiffCommand();
};

// While the watchdog damps, nothing but a new command brings the stiff one back: a new
// timeout, turning it off, a restart of the loop, a new initialize.
TEST_F(WireTest, OnlyACommandEndsTheWatchdogsDamping) {
  driver_.set_command_timeout(0.05, 3.0);
  driver_.update_command(stiff_);
  ASSERT_TRUE(driver_.initialize_thread().ok());
  ASSERT_GE(wire_->WaitFor([&](const LowCmd_& s) { return Damped(s, 3.0f, stiff_); }), 0);
  const auto tripped = SystemClock::now() + kPeriod;

  const std::pair<const char*, std::function<void()>> attempts[] = {
      {"a new timeout", [&] { driver_.set_command_timeout(10.0, 3.0); }},
      {"the watchdog turned off", [&] { driver_.set_command_timeout(0); }},
      {"a restart", [&] {
         ASSERT_TRUE(driver_.stop_thread().ok());
         ASSERT_TRUE(driver_.initialize_thread().ok());
       }},
      {"a new initialize", [&] { ASSERT_TRUE(driver_.initialize().ok()); }},
  };
  for (const auto& [what, attempt] : attempts) {
    attempt();
    const auto after = SystemClock::now();
    ASSERT_TRUE(WaitForSamplesAfter(after, 20)) << what;
    EXPECT_EQ(driver_.safety_status().mode, SafetyStatus::Mode::kDamping) << what;
  }
  int stiff = 0;
  for (const auto& sample : WrittenAfter(tripped)) {
    stiff += !Damped(sample, 3.0f, stiff_);
  }
  EXPECT_EQ(stiff, 0) << "the stale stiff command came back";

  driver_.update_command(stiff_);
  EXPECT_GE(wire_->WaitFor([&](const LowCmd_& s) { return Commanded(s, stiff_); }), 0);
  EXPECT_EQ(driver_.safety_status().trips[static_cast<size_t>(DampingCause::kCommandTimeout)], 1u);
  ASSERT_TRUE(driver_.stop_thread().ok());
}

// A worker thread that keeps commanding cannot cut the exit damping short, nor make the
// last sample a stiff one.
TEST_F(WireTest, ABlocksExitDampsWhateverAnotherThreadCommands) {
  driver_.set_exit_damping(0.1, 4.0);
  ASSERT_TRUE(driver_.enter_block().ok());
  std::atomic<bool> done{false};
  std::thread worker([&] {
    while (!done) {
      driver_.update_command(stiff_);
      std::this_thread::sleep_for(1ms);
    }
  });
  ASSERT_GE(wire_->WaitFor([&](const LowCmd_& s) { return Commanded(s, stiff_); }), 0);
  const auto exit_began = SystemClock::now();
  driver_.exit_block(true);
  const auto exit_ended = SystemClock::now();
  std::this_thread::sleep_for(50ms);  // the worker goes on after the exit
  done = true;
  worker.join();
  ASSERT_TRUE(WaitForSamplesAfter(exit_began, 5));
  std::this_thread::sleep_for(50ms);  // the last sample reaches the recorder

  // The first cycle may have taken the command just before the exit began.
  const auto after_exit_began = WrittenAfter(exit_began + kPeriod);
  int damped = 0;
  for (const auto& sample : after_exit_began) {
    damped += Damped(sample, 4.0f, stiff_);
  }
  EXPECT_EQ(damped, static_cast<int>(after_exit_began.size())) << "a stiff sample during the exit";
  EXPECT_GE(damped, 10) << "too few damping cycles for 0.1 s at 2 ms";
  ASSERT_FALSE(after_exit_began.empty());
  EXPECT_TRUE(Damped(after_exit_began.back(), 4.0f, stiff_)) << "the robot holds a stiff command";
  EXPECT_TRUE(WrittenAfter(exit_ended + 10ms).empty()) << "a sample after the exit";
  EXPECT_FALSE(driver_.is_running());
  const SafetyStatus status = driver_.safety_status();
  EXPECT_EQ(status.mode, SafetyStatus::Mode::kStopped);
  EXPECT_EQ(status.cause, DampingCause::kExit);

}

// A "stop" button on another thread, and real-time settings from it, while blocks exit:
// no hang, no call on a joined thread, every status OK.
TEST_F(WireTest, LifecycleCallsFromAnotherThreadDuringABlocksExit) {
  driver_.set_exit_damping(0.004);
  for (int round = 0; round < 200; ++round) {
    ASSERT_TRUE(driver_.enter_block().ok());
    absl::Status other;
    std::thread button([&] {
      other = round % 2 == 0 ? driver_.stop_thread() : driver_.set_realtime(0);
    });
    driver_.exit_block(round % 3 == 0);
    button.join();
    ASSERT_TRUE(other.ok()) << "round " << round << ": " << other;
    ASSERT_FALSE(driver_.is_running()) << "round " << round;
  }
}

TEST_F(WireTest, OnlyTheOutermostBlockStopsTheLoop) {
  ASSERT_TRUE(driver_.enter_block().ok());
  ASSERT_TRUE(driver_.enter_block().ok());
  driver_.exit_block(false);
  EXPECT_TRUE(driver_.is_running()) << "the inner block stopped the loop";
  driver_.update_command(stiff_);
  EXPECT_GE(wire_->WaitFor([&](const LowCmd_& s) { return Commanded(s, stiff_); }), 0);
  driver_.exit_block(false);
  EXPECT_FALSE(driver_.is_running());
}

// Under the "stop" policy, or with no exit damping time, a block left normally stops
// without damping; one left by an exception ends on the damping command all the same.
TEST_F(WireTest, TheStopPolicyKeepsTheCommandOnlyForANormalExit) {
  for (const auto& [seconds, policy, by_exception] :
       {std::tuple{0.02, QuorvelDriver::ExitPolicy::kStop, false},
        std::tuple{0.0, QuorvelDriver::ExitPolicy::kDamp, false},
        std::tuple{0.0, QuorvelDriver::ExitPolicy::kDamp, true},
        std::tuple{0.02, QuorvelDriver::ExitPolicy::kStop, true}}) {
    driver_.set_exit_damping(seconds, 5.0, policy);
    ASSERT_TRUE(driver_.enter_block().ok());
    driver_.update_command(stiff_);
    ASSERT_GE(wire_->WaitFor([&](const LowCmd_& s) { return Commanded(s, stiff_); }), 0);
    driver_.exit_block(by_exception);
    EXPECT_FALSE(driver_.is_running());
    const LowCmd_ last = QuorvelDriverAccess::CommandSample(driver_);
    if (by_exception) {
      EXPECT_TRUE(Damped(last, 5.0f, stiff_));
      // Restarted without a new command, the loop goes on damping.
      const auto restarted = SystemClock::now();
      ASSERT_TRUE(driver_.initialize_thread().ok());
      ASSERT_TRUE(WaitForSamplesAfter(restarted, 10));
      for (const auto& sample : WrittenAfter(restarted)) {
        EXPECT_TRUE(Damped(sample, 5.0f, stiff_));
      }
      ASSERT_TRUE(driver_.stop_thread().ok());
    } else {
      EXPECT_TRUE(Commanded(last, stiff_)) << seconds << " s";
      EXPECT_EQ(driver_.safety_status().trips[static_cast<size_t>(DampingCause::kExit)], 0u);
    }
  }
}

TEST_F(WireTest, SafetyStatusFollowsTheModes) {
  const auto trips = [&](DampingCause cause) {
    return driver_.safety_status().trips[static_cast<size_t>(cause)];
  };
  SafetyStatus status = driver_.safety_status();
  EXPECT_EQ(status.mode, SafetyStatus::Mode::kStopped);
  EXPECT_EQ(status.cause, DampingCause::kNone);

  ASSERT_TRUE(driver_.initialize_thread().ok());
  std::this_thread::sleep_for(20ms);
  status = driver_.safety_status();
  EXPECT_EQ(status.mode, SafetyStatus::Mode::kRunning);
  EXPECT_GE(status.since_s, 0.015);

  driver_.damp(6.0);
  ASSERT_GE(wire_->WaitFor([&](const LowCmd_& s) { return Damped(s, 6.0f, MotorCommand{}); }), 0);
  status = driver_.safety_status();
  EXPECT_EQ(status.mode, SafetyStatus::Mode::kDamping);
  EXPECT_EQ(status.cause, DampingCause::kDamp);
  EXPECT_LT(status.since_s, 1.0);
  EXPECT_EQ(trips(DampingCause::kDamp), 1u);

  driver_.update_command(stiff_);
  ASSERT_GE(wire_->WaitFor([&](const LowCmd_& s) { return Commanded(s, stiff_); }), 0);
  status = driver_.safety_status();
  EXPECT_EQ(status.mode, SafetyStatus::Mode::kRunning);
  EXPECT_EQ(status.cause, DampingCause::kDamp) << "the last damping's cause is kept";
  ASSERT_TRUE(driver_.stop_thread().ok());
  EXPECT_EQ(driver_.safety_status().mode, SafetyStatus::Mode::kStopped);
  EXPECT_EQ(trips(DampingCause::kDamp), 1u);
}

// The latched stop: at once, even with a long period; commands sent meanwhile are stored
// but none goes out, not after the re-arm either, until a new one.
TEST_F(WireTest, AStopPublishesNothingStiffUntilReArmedAndANewCommand) {
  driver_.update_command(stiff_);
  ASSERT_TRUE(driver_.initialize_thread().ok());
  ASSERT_GE(wire_->WaitFor([&](const LowCmd_& s) { return Commanded(s, stiff_); }), 0);
  const auto stopped = SystemClock::now();
  driver_.estop(5.0);
  ASSERT_GE(wire_->WaitFor([&](const LowCmd_& s) { return Damped(s, 5.0f, stiff_); }), 0);
  EXPECT_TRUE(driver_.safety_status().estopped);
  for (int i = 0; i < 10; ++i) {
    driver_.update_command(stiff_);
    std::this_thread::sleep_for(3ms);
  }
  ASSERT_TRUE(driver_.stop_thread().ok());
  ASSERT_TRUE(driver_.initialize_thread().ok());
  driver_.rearm();
  EXPECT_FALSE(driver_.safety_status().estopped);
  const auto rearmed = SystemClock::now();
  ASSERT_TRUE(WaitForSamplesAfter(rearmed, 10));
  int stiff = 0;
  for (const auto& sample : WrittenAfter(stopped + kPeriod)) {
    stiff += !Damped(sample, 5.0f, stiff_);
  }
  EXPECT_EQ(stiff, 0) << "a command stored before or during the stop went out";
  driver_.update_command(stiff_);
  EXPECT_GE(wire_->WaitFor([&](const LowCmd_& s) { return Commanded(s, stiff_); }), 0);
  const SafetyStatus status = driver_.safety_status();
  EXPECT_EQ(status.cause, DampingCause::kEstop);
  EXPECT_EQ(status.trips[static_cast<size_t>(DampingCause::kEstop)], 1u);
  ASSERT_TRUE(driver_.stop_thread().ok());

  // With a period of three seconds, the stop does not wait for the next deadline.
  QuorvelDriver slow("lo", 3000000);
  ASSERT_TRUE(slow.initialize().ok());
  slow.update_command(stiff_);
  ASSERT_TRUE(slow.initialize_thread().ok());
  std::this_thread::sleep_for(100ms);  // the first cycle is done: the loop sleeps
  const auto slow_stopped = std::chrono::steady_clock::now();
  slow.estop(7.0);
  const auto damped_at = [&] {
    while (!Damped(QuorvelDriverAccess::CommandSample(slow), 7.0f, stiff_) &&
           std::chrono::steady_clock::now() - slow_stopped < 5s) {
      std::this_thread::sleep_for(1ms);
    }
    return std::chrono::steady_clock::now();
  }();
  EXPECT_LT(damped_at - slow_stopped, 1s) << "the stop waited for the loop's deadline";
}

// After a damping, the gains on the wire ramp from the damping command's to the commanded
// ones over the soft start time.
TEST_F(WireTest, TheGainsRampOnTheWireAfterADamping) {
  driver_.set_soft_start(0.2);
  driver_.damp(4.0);
  ASSERT_TRUE(driver_.initialize_thread().ok());
  ASSERT_GE(wire_->WaitFor([&](const LowCmd_& s) { return Damped(s, 4.0f, MotorCommand{}); }), 0);
  const auto commanded = SystemClock::now();
  driver_.update_command(stiff_);
  std::this_thread::sleep_for(400ms);
  ASSERT_TRUE(driver_.stop_thread().ok());
  float previous_kp = -1.0f;
  int checked = 0;
  for (const auto& sample : wire_->Samples()) {
    if (sample.written <= commanded + kPeriod || !(sample.command.motor_cmd()[3].kp() > 0.0f ||
                                                   sample.command.motor_cmd()[3].kd() != 4.0f)) {
      continue;
    }
    const float kp = sample.command.motor_cmd()[3].kp();
    const float kd = sample.command.motor_cmd()[3].kd();
    const double elapsed = std::chrono::duration<double>(sample.written - commanded).count();
    EXPECT_GE(kp, previous_kp) << "the stiffness fell while ramping";
    // The ramp began after `commanded` and the cycle read its clock before the write was
    // stamped, so the ramp is never ahead of the stamp; a busy machine may put it behind.
    const auto ramp = [](double seconds) { return std::clamp(seconds / 0.2, 0.0, 1.0); };
    const double most = ramp(elapsed);
    const double least = ramp(elapsed - 0.05);
    EXPECT_LE(kp, 30.0 * most + 1e-3) << elapsed << " s";
    EXPECT_GE(kp, 30.0 * least - 1e-3) << elapsed << " s";
    EXPECT_GE(kd, 4.0 - 3.0 * most - 1e-3) << elapsed << " s";
    EXPECT_LE(kd, 4.0 - 3.0 * least + 1e-3) << elapsed << " s";
    EXPECT_EQ(sample.command.motor_cmd()[3].q(), stiff_.q_setpoint[3]) << "the set-point ramps too";
    previous_kp = kp;
    ++checked;
  }
  EXPECT_GT(checked, 50);
  EXPECT_EQ(previous_kp, 30.0f) << "the ramp never ended";
}

// A command one radian from where the joint is measured goes out at most max_step away;
// before any state a stiff command is not published at all.
TEST_F(WireTest, ACommandFarFromTheMeasuredPoseIsPublishedAtMostAStepAway) {
  driver_.set_limits(0.1, 2.0, std::nullopt);
  MotorCommand far = stiff_;
  far.q_setpoint[1] += 1.0f;
  far.qd_setpoint.fill(5.0f);
  driver_.update_command(far);
  ASSERT_TRUE(driver_.initialize_thread().ok());
  ASSERT_GE(wire_->WaitFor([&](const LowCmd_& s) { return Damped(s, 2.0f, far); }), 0)
      << "a stiff command went out before any state";
  EXPECT_EQ(driver_.safety_status().cause, DampingCause::kNoState);

  LowState_ state;
  for (int joint = 0; joint < 12; ++joint) {
    state.motor_state()[joint].q() = stiff_.q_setpoint[joint];
  }
  QuorvelDriverAccess::DeliverState(driver_, &state);
  const int bounded = wire_->WaitFor([&](const LowCmd_& s) { return s.motor_cmd()[1].kp() == 30.0f; });
  ASSERT_GE(bounded, 0);
  const LowCmd_ sample = wire_->Samples()[bounded].command;
  EXPECT_FLOAT_EQ(sample.motor_cmd()[1].q(), stiff_.q_setpoint[1] + 0.1f);
  EXPECT_EQ(sample.motor_cmd()[4].q(), stiff_.q_setpoint[4]) << "a joint within the step moved";
  EXPECT_EQ(sample.motor_cmd()[7].dq(), 2.0f);
  const SafetyStatus status = driver_.safety_status();
  EXPECT_GE(status.limited[static_cast<size_t>(quorvel::driver::LimitKind::kStep)], 1u);
  EXPECT_GE(status.limited[static_cast<size_t>(quorvel::driver::LimitKind::kVelocity)], 1u);
  EXPECT_EQ(status.limited[static_cast<size_t>(quorvel::driver::LimitKind::kTorque)], 0u);
  ASSERT_TRUE(driver_.stop_thread().ok());
}

// Discovery sees the other drivers of this process (each writes "rt/lowcmd" with a writer
// of its own) and the writers of "rt/lowstate", with this process's pid and name.
TEST_F(WireTest, AnotherDriverIsAnotherController) {
  EXPECT_EQ(QuorvelDriver("lo", kPeriodUs).controllers().status().code(),
            absl::StatusCode::kFailedPrecondition)
      << "before initialize";
  QuorvelDriver other("lo", kPeriodUs);
  ASSERT_TRUE(other.initialize().ok());
  quorvel::robot::ChannelPublisher<LowState_> robot("rt/lowstate");
  robot.InitChannel();
  const auto controllers = driver_.controllers();
  ASSERT_TRUE(controllers.ok()) << controllers.status();
  ASSERT_EQ(controllers->size(), 1u);
  EXPECT_EQ(controllers->front().id, other.controller_id());
  EXPECT_EQ(controllers->front().pid, getpid());
  EXPECT_FALSE(controllers->front().process.empty());
  EXPECT_NE(driver_.controller_id(), other.controller_id());
  const auto sources = driver_.state_sources();
  ASSERT_TRUE(sources.ok());
  ASSERT_EQ(sources->size(), 1u);
  EXPECT_EQ(sources->front().id, robot.WriterId());
}

// Exclusive mode: no start while another controller exists; one that appears while the loop
// runs damps it, is named once on standard error, and only a command after it is gone ends
// the damping.
TEST_F(WireTest, ExclusiveModeRefusesAndDampsOnAnotherController) {
  driver_.set_exclusive(true);
  {
    QuorvelDriver other("lo", kPeriodUs);
    ASSERT_TRUE(other.initialize().ok());
    const absl::Status refused = driver_.initialize_thread();
    EXPECT_EQ(refused.code(), absl::StatusCode::kFailedPrecondition);
    EXPECT_NE(refused.message().find("pid " + std::to_string(getpid())), absl::string_view::npos)
        << refused;
    EXPECT_FALSE(driver_.is_running());
  }
  ASSERT_TRUE(driver_.initialize_thread().ok()) << "the other controller is gone";
  driver_.update_command(stiff_);
  ASSERT_GE(wire_->WaitFor([&](const LowCmd_& s) { return Commanded(s, stiff_); }), 0);

  testing::internal::CaptureStderr();
  auto other = std::make_unique<QuorvelDriver>("lo", kPeriodUs);
  ASSERT_TRUE(other->initialize().ok());
  ASSERT_GE(wire_->WaitFor([&](const LowCmd_& s) { return Damped(s, 2.0f, stiff_); }), 0);
  EXPECT_EQ(driver_.safety_status().cause, DampingCause::kForeignController);
  driver_.update_command(stiff_);  // while the other one is there: no end
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(driver_.safety_status().mode, SafetyStatus::Mode::kDamping);
  const std::string other_id = other->controller_id();
  other.reset();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("another controller writes \"rt/lowcmd\""), std::string::npos) << said;
  EXPECT_NE(said.find(other_id), std::string::npos) << said;
  EXPECT_NE(said.find("pid " + std::to_string(getpid())), std::string::npos) << said;
  std::this_thread::sleep_for(50ms);  // discovery hears that it is gone
  driver_.update_command(stiff_);
  const auto resumed_from = SystemClock::now();
  ASSERT_GE(wire_->WaitFor([&](const LowCmd_& s) { return Commanded(s, stiff_); }), 0);
  EXPECT_EQ(driver_.safety_status().trips[static_cast<size_t>(DampingCause::kForeignController)], 1u);
  EXPECT_TRUE(WaitForSamplesAfter(resumed_from, 1));
  ASSERT_TRUE(driver_.stop_thread().ok());
}

// The state source lock: two robots send; the state read comes from the first only, the
// other's samples are counted; once the first is gone, the other takes its place.
TEST_F(WireTest, TheStateSourceLockTakesOneRobotAtATime) {
  driver_.set_state_source_lock(true);
  auto first = std::make_unique<quorvel::robot::ChannelPublisher<LowState_>>("rt/lowstate");
  first->InitChannel();
  LowState_ first_state;
  first_state.motor_state()[0].q() = 1.0f;
  const auto arrived = [&] {  // the reader may not have met the writer yet
    for (int tries = 0; tries < 100; ++tries) {
      first->Write(first_state, 0);
      if (driver_.wait_for_state(0.05)) return true;
    }
    return false;
  };
  ASSERT_TRUE(arrived());
  quorvel::robot::ChannelPublisher<LowState_> second("rt/lowstate");
  second.InitChannel();
  LowState_ second_state;
  second_state.motor_state()[0].q() = 2.0f;
  for (int i = 0; i < 20; ++i) {
    first->Write(first_state, 0);
    second.Write(second_state, 0);
    std::this_thread::sleep_for(2ms);
    EXPECT_EQ(driver_.get_motor_state().q[0], 1.0f) << "a sample of the second robot was taken";
  }
  EXPECT_GE(driver_.safety_status().states_refused, 15u);
  first.reset();
  const auto give_up = std::chrono::steady_clock::now() + 5s;
  while (driver_.get_motor_state().q[0] != 2.0f && std::chrono::steady_clock::now() < give_up) {
    second.Write(second_state, 0);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(driver_.get_motor_state().q[0], 2.0f) << "the second robot never took the place";
}

// Standard output that takes nothing (a pipe nobody reads) while every cycle overruns: the
// loop goes on, its watchdog acts, the lines it could not print are counted, and it stops
// at once.
TEST(DriverOutputTest, APipeNobodyReadsNeverHoldsTheLoop) {
  QuorvelDriver driver("lo", 0);
  ASSERT_TRUE(driver.initialize().ok());
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  fflush(stdout);
  const int saved_stdout = dup(STDOUT_FILENO);
  dup2(pipe_ends[1], STDOUT_FILENO);

  driver.set_command_timeout(0.2);
  driver.update_command(StiffCommand());
  ASSERT_TRUE(driver.initialize_thread().ok());
  std::this_thread::sleep_for(300ms);
  const uint64_t cycles = driver.loop_stats().cycles;
  std::this_thread::sleep_for(500ms);
  const auto stats = driver.loop_stats();
  const auto stopping = std::chrono::steady_clock::now();
  const absl::Status stopped = driver.stop_thread();
  const auto stop_took = std::chrono::steady_clock::now() - stopping;

  dup2(saved_stdout, STDOUT_FILENO);
  close(saved_stdout);
  close(pipe_ends[0]);
  close(pipe_ends[1]);
  ASSERT_TRUE(stopped.ok());
  EXPECT_GT(stats.cycles, cycles + 1000) << "the loop stalled behind its output";
  EXPECT_GT(stats.overrun_lines_dropped, 0u);
  EXPECT_EQ(stats.watchdog_trips, 1u) << "the watchdog did not act";
  EXPECT_LT(stop_took, 2s);
}

}  // namespace

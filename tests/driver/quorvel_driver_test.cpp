// QuorvelDriver: period handling, lifecycle statuses, command refusal, state snapshots
// under a concurrent writer, the control loop's schedule and allocations, and the safety
// and timing additions: state freshness, loop statistics, the command watchdog on the wire,
// the end of a driving block and real-time scheduling. DDS stays on "lo".
#include "quorvel/driver/quorvel_driver.hpp"

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "quorvel/driver/command_sample.hpp"
#include "quorvel/driver/driver_access.hpp"
#include "quorvel/robot/channel/channel_publisher.hpp"
#include "support/wire_recorder.hpp"

namespace {
// Counts what operator new hands out on threads that set counting_allocations.
thread_local bool counting_allocations = false;
std::atomic<int> counted_allocations{0};
}  // namespace

// Out of line, so that the compiler does not pair its inlined malloc() with operator delete.
[[gnu::noinline]] void* operator new(std::size_t size) {
  if (counting_allocations) {
    ++counted_allocations;
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) {
    return memory;
  }
  throw std::bad_alloc();
}
// Out of line, so that the compiler does not pair an inlined free() with operator new.
[[gnu::noinline]] void operator delete(void* memory) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

using driver_test::Commanded;
using driver_test::Damped;
using driver_test::StiffCommand;
using driver_test::WireRecorder;
using quorvel::containers::MotorCommand;
using quorvel_kesh::msg::dds_::LowCmd_;
using quorvel_kesh::msg::dds_::LowState_;
using namespace std::chrono_literals;

struct PeriodCase {
  int64_t given;
  bool accepted;
};

TEST(QuorvelDriverTest, KeepsTheWholePeriodAndRefusesOutOfRange) {
  const PeriodCase cases[] = {
      {1000, true},  {2000, true},  {256, true},        {0, true},
      {4294967295, true}, {-1, false}, {4294967296, false},
      {std::numeric_limits<int64_t>::min(), false}};
  for (const auto& c : cases) {
    if (c.accepted) {
      EXPECT_EQ(QuorvelDriver("lo", c.given).control_period_us(), c.given);
    } else {
      EXPECT_THROW(QuorvelDriver("lo", c.given), std::invalid_argument) << c.given;
    }
  }
}

void ExpectStatus(const absl::Status& status, const char* message) {
  if (message == nullptr) {
    EXPECT_TRUE(status.ok()) << status;
  } else {
    EXPECT_EQ(status.code(), absl::StatusCode::kFailedPrecondition) << status;
    EXPECT_EQ(status.message(), message);
  }
}

constexpr const char* NOT_INITIALIZED = "Motor Controller not initialized";
constexpr const char* NOT_STARTED = "Motor Controller or Control Thread not initialized";
constexpr const char* ALREADY_RUNNING = "Control Thread already running";

// Waits until the control loop has published `command` (it copies it into the sample).
bool LoopPublishes(QuorvelDriver& driver, const MotorCommand& command) {
  driver.update_command(command);
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < give_up) {
    if (QuorvelDriverAccess::CommandSample(driver).motor_cmd()[0].kp() == command.stiffness[0]) {
      return true;
    }
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

TEST(QuorvelDriverTest, LifecycleStatusesAndRestart) {
  QuorvelDriver driver("lo", 1000);
  ExpectStatus(driver.initialize_thread(), NOT_INITIALIZED);
  ExpectStatus(driver.stop_thread(), NOT_STARTED);

  ExpectStatus(driver.initialize(), nullptr);
  ExpectStatus(driver.stop_thread(), NOT_STARTED);

  ExpectStatus(driver.initialize_thread(), nullptr);
  ExpectStatus(driver.initialize_thread(), ALREADY_RUNNING);
  MotorCommand command;
  command.stiffness[0] = 11.0f;
  EXPECT_TRUE(LoopPublishes(driver, command));

  ExpectStatus(driver.stop_thread(), nullptr);
  ExpectStatus(driver.stop_thread(), nullptr);
  command.stiffness[0] = 22.0f;
  driver.update_command(command);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(QuorvelDriverAccess::CommandSample(driver).motor_cmd()[0].kp(), 11.0f) << "a stopped loop ran on";

  ExpectStatus(driver.initialize_thread(), nullptr);
  EXPECT_TRUE(LoopPublishes(driver, command)) << "restarted loop publishes nothing";
  ExpectStatus(driver.stop_thread(), nullptr);
}

TEST(QuorvelDriverTest, NaNCommandIsRefusedAndThePreviousOneKept) {
  QuorvelDriver driver("lo", 1000);
  MotorCommand command;
  command.damping[3] = 7.0f;
  driver.update_command(command);

  MotorCommand poisoned = command;
  poisoned.damping[3] = 9.0f;
  poisoned.torque_feedforward[10] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_THROW(driver.update_command(poisoned), std::invalid_argument);

  QuorvelDriverAccess::InitCommandSample(driver);
  QuorvelDriverAccess::ControlCycle(driver);
  const auto sample = QuorvelDriverAccess::CommandSample(driver);
  EXPECT_EQ(sample.motor_cmd()[3].kd(), 7.0f);
  EXPECT_EQ(sample.motor_cmd()[10].tau(), 0.0f);
  EXPECT_EQ(sample.crc(), quorvel::driver::CommandSampleCrc(sample));
}

// initialize gives the sample its start values, so the first cycle of a fresh driver
// publishes the default command under the known CRC.
TEST(QuorvelDriverTest, FirstSampleOfAFreshDriverHasTheKnownCrc) {
  QuorvelDriver driver("lo", 1000);
  ASSERT_TRUE(driver.initialize().ok());
  QuorvelDriverAccess::ControlCycle(driver);
  EXPECT_EQ(QuorvelDriverAccess::CommandSample(driver).crc(), 0x76FB9DDBu);
}

TEST(QuorvelDriverTest, GettersReturnZerosThenTheWholeReceivedSample) {
  QuorvelDriver driver("lo", 1000);
  EXPECT_EQ(driver.get_motor_state().q, quorvel::containers::JointArray{});
  EXPECT_EQ(driver.get_low_state().foot_force, (std::array<int16_t, 4>{}));

  LowState_ sample;
  for (int joint = 0; joint < 20; ++joint) {
    auto& motor = sample.motor_state()[joint];
    motor.q() = joint + 0.5f;
    motor.dq() = joint + 100.0f;
    motor.ddq() = joint + 200.0f;
    motor.tau_est() = joint + 300.0f;
  }
  sample.imu_state().quaternion() = {1.0f, 2.0f, 3.0f, 4.0f};
  sample.imu_state().gyroscope() = {5.0f, 6.0f, 7.0f};
  sample.imu_state().accelerometer() = {8.0f, 9.0f, 10.0f};
  sample.imu_state().rpy() = {11.0f, 12.0f, 13.0f};
  sample.foot_force() = {-1, 2, -3, 4};
  QuorvelDriverAccess::DeliverState(driver, &sample);

  const auto motors = driver.get_motor_state();
  for (int joint = 0; joint < 12; ++joint) {
    EXPECT_EQ(motors.q[joint], joint + 0.5f);
    EXPECT_EQ(motors.qd[joint], joint + 100.0f);
    EXPECT_EQ(motors.qdd[joint], joint + 200.0f);
    EXPECT_EQ(motors.torque_estimate[joint], joint + 300.0f);
  }
  const auto imu = driver.get_imu_state();
  EXPECT_EQ(imu.quaternion, (std::array<float, 4>{1.0f, 2.0f, 3.0f, 4.0f}));
  EXPECT_EQ(imu.gyroscope, (std::array<float, 3>{5.0f, 6.0f, 7.0f}));
  EXPECT_EQ(imu.accelerometer, (std::array<float, 3>{8.0f, 9.0f, 10.0f}));
  EXPECT_EQ(imu.rpy, (std::array<float, 3>{11.0f, 12.0f, 13.0f}));
  EXPECT_EQ(driver.get_low_state().foot_force, (std::array<int16_t, 4>{-1, 2, -3, 4}));
}

LowState_ UniformSample(float value) {
  LowState_ sample;
  for (auto& motor : sample.motor_state()) {
    motor.q() = motor.dq() = motor.ddq() = motor.tau_est() = value;
  }
  auto& imu = sample.imu_state();
  imu.quaternion().fill(value);
  imu.gyroscope().fill(value);
  imu.accelerometer().fill(value);
  imu.rpy().fill(value);
  sample.foot_force().fill(static_cast<int16_t>(value));
  return sample;
}

template <typename Array>
bool AllEqual(const Array& values, float expected) {
  for (auto value : values) {
    if (value != expected) {
      return false;
    }
  }
  return true;
}

// Each getter must see one whole sample: with the writer switching between two uniform
// samples, a torn read shows a mix of both values.
TEST(QuorvelDriverTest, GettersNeverSeeATornSample) {
  QuorvelDriver driver("lo", 1000);
  const LowState_ samples[] = {UniformSample(1.0f), UniformSample(2.0f)};
  QuorvelDriverAccess::DeliverState(driver, &samples[0]);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; !done.load(); ++i) {
      QuorvelDriverAccess::DeliverState(driver, &samples[i % 2]);
    }
  });

  int torn = 0;
  for (int i = 0; i < 20000; ++i) {
    const auto motors = driver.get_motor_state();
    const float value = motors.q[0];
    const bool whole = AllEqual(motors.q, value) && AllEqual(motors.qd, value) &&
                       AllEqual(motors.qdd, value) && AllEqual(motors.torque_estimate, value);
    const auto imu = driver.get_imu_state();
    const float imu_value = imu.quaternion[0];
    const bool imu_whole = AllEqual(imu.quaternion, imu_value) &&
                           AllEqual(imu.gyroscope, imu_value) &&
                           AllEqual(imu.accelerometer, imu_value) && AllEqual(imu.rpy, imu_value);
    const auto feet = driver.get_low_state().foot_force;
    torn += !whole + !imu_whole + !AllEqual(feet, feet[0]);
  }
  done = true;
  writer.join();
  EXPECT_EQ(torn, 0);
}

// The loop sleeps to absolute deadlines one whole period apart: it can never wake more often
// than the elapsed time allows (a truncated period would flood the robot).
TEST(QuorvelDriverTest, LoopWakesNoMoreOftenThanItsPeriod) {
  constexpr int64_t period_us = 2000;
  QuorvelDriver driver("lo", period_us);
  std::atomic<int> wakeups{0};
  std::atomic<int64_t> negative{0};
  QuorvelDriverAccess::SetWakeupObserver(driver, [&](std::chrono::nanoseconds lateness, bool) {
    ++wakeups;
    negative += lateness.count() < 0;
  });
  ASSERT_TRUE(driver.initialize().ok());

  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(driver.initialize_thread().ok());
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(driver.stop_thread().ok());
  const auto elapsed = std::chrono::steady_clock::now() - start;

  const auto most = elapsed / std::chrono::microseconds(period_us) + 1;
  EXPECT_GE(wakeups.load(), 1);
  EXPECT_LE(wakeups.load(), most);
  EXPECT_EQ(negative.load(), 0) << "woke before a deadline";
}

// Two back-to-back loops in one process print at the same time: every line stays whole.
TEST(QuorvelDriverTest, BackToBackLoopsReportEveryOverrunOnWholeLines) {
  QuorvelDriver first("lo", 0);
  QuorvelDriver second("lo", 0);
  ASSERT_TRUE(first.initialize().ok());
  ASSERT_TRUE(second.initialize().ok());
  testing::internal::CaptureStdout();
  ASSERT_TRUE(first.initialize_thread().ok());
  ASSERT_TRUE(second.initialize_thread().ok());
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(first.stop_thread().ok());
  ASSERT_TRUE(second.stop_thread().ok());
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_THAT(output, testing::MatchesRegex(
                          "(Motor Control Loop Execution Time Exceeded Control Rate: [0-9]+us\n)+"));
}

// Work on the control thread, here an observer that takes 60% of the period, must not
// push the schedule: wake-ups stay one period apart (sleeping a whole period after the work
// would space them 1.6 periods apart). The median ignores wake-ups delayed by a busy machine.
TEST(QuorvelDriverTest, CyclesThatWorkDoNotDriftTheSchedule) {
  constexpr auto period = 5ms;
  QuorvelDriver driver("lo", std::chrono::microseconds(period).count());
  std::vector<std::chrono::steady_clock::time_point> wakeups;
  wakeups.reserve(1000);
  QuorvelDriverAccess::SetWakeupObserver(driver, [&](std::chrono::nanoseconds, bool) {
    if (wakeups.size() < wakeups.capacity()) {
      wakeups.push_back(std::chrono::steady_clock::now());
    }
    std::this_thread::sleep_for(period * 6 / 10);
  });
  ASSERT_TRUE(driver.initialize().ok());
  ASSERT_TRUE(driver.initialize_thread().ok());
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(driver.stop_thread().ok());

  ASSERT_GE(wakeups.size(), 20u);
  std::vector<std::chrono::steady_clock::duration> spacings;
  for (size_t i = 1; i < wakeups.size(); ++i) {
    spacings.push_back(wakeups[i] - wakeups[i - 1]);
  }
  std::nth_element(spacings.begin(), spacings.begin() + spacings.size() / 2, spacings.end());
  const auto median = spacings[spacings.size() / 2];
  EXPECT_LT(median, period * 12 / 10) << "the work time accumulates into drift";
  EXPECT_GT(median, period * 8 / 10);
}

// One cycle that overruns by several periods is reported once; the schedule restarts from
// that moment instead of catching up with back-to-back cycles, which would overrun too.
TEST(QuorvelDriverTest, AnOverrunRebasesTheSchedule) {
  constexpr auto period = 20ms;
  constexpr size_t long_cycle = 2;
  QuorvelDriver driver("lo", std::chrono::microseconds(period).count());
  std::mutex mutex;
  std::vector<bool> overran;
  QuorvelDriverAccess::SetWakeupObserver(driver, [&](std::chrono::nanoseconds, bool overrun) {
    std::lock_guard<std::mutex> lock(mutex);
    overran.push_back(overrun);
    if (overran.size() == long_cycle + 1) {
      std::this_thread::sleep_for(period * 7 / 2);
    }
  });
  ASSERT_TRUE(driver.initialize().ok());
  testing::internal::CaptureStdout();
  ASSERT_TRUE(driver.initialize_thread().ok());
  const auto cycles_seen = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return overran.size();
  };
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (cycles_seen() < long_cycle + 3 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(driver.stop_thread().ok());
  const std::string output = testing::internal::GetCapturedStdout();
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_GE(overran.size(), long_cycle + 3);
  EXPECT_TRUE(overran[long_cycle + 1]) << "the cycle after the long one did not report it";
  EXPECT_FALSE(overran[long_cycle + 2]) << "the schedule caught up instead of restarting";
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'),
            std::count(overran.begin(), overran.end(), true))
      << output;
}

// The loop's sleep ends as soon as it is told to stop: stopping a loop whose period is
// three seconds, by stop_thread or by destruction, takes no more than one publish.
TEST(QuorvelDriverTest, StoppingALongPeriodReturnsAtOnce) {
  for (const bool by_destruction : {false, true}) {
    auto driver = std::make_unique<QuorvelDriver>("lo", 3000000);
    ASSERT_TRUE(driver->initialize().ok());
    MotorCommand command;
    command.stiffness[0] = 5.0f;
    driver->update_command(command);
    ASSERT_TRUE(driver->initialize_thread().ok());
    ASSERT_TRUE(LoopPublishes(*driver, command));  // the first cycle is done: it sleeps
    const auto start = std::chrono::steady_clock::now();
    if (by_destruction) {
      driver.reset();
    } else {
      ASSERT_TRUE(driver->stop_thread().ok());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms)
        << (by_destruction ? "destruction" : "stop_thread") << " waited for the period";
  }
}

// A cycle copies, stamps and writes into memory the driver already has, and an overrun
// report needs none either: from its first cycle on, the control thread allocates nothing.
TEST(QuorvelDriverTest, ControlLoopAllocatesNothingPerCycle) {
  // As specified, and with the watchdog entering and leaving damping all the while (the
  // statistics always run).
  for (const bool watchdog : {false, true}) {
    counted_allocations = 0;
    QuorvelDriver driver("lo", 0);  // back to back: every cycle also prints its overrun
    std::atomic<int> cycles{0};
    QuorvelDriverAccess::SetWakeupObserver(driver, [&](std::chrono::nanoseconds, bool) {
      counting_allocations = true;  // on the control thread
      ++cycles;
    });
    if (watchdog) {
      driver.set_command_timeout(0.0001);
    }
    ASSERT_TRUE(driver.initialize().ok());
    testing::internal::CaptureStdout();
    ASSERT_TRUE(driver.initialize_thread().ok());
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    // With the watchdog, commands keep ending the damping that the next cycles enter again.
    for (int updates = 0; (cycles.load() < 1000 || (watchdog && updates < 20)) &&
                          std::chrono::steady_clock::now() < give_up;
         ++updates) {
      std::this_thread::sleep_for(1ms);
      if (watchdog) {
        driver.update_command(MotorCommand{});
      }
    }
    ASSERT_TRUE(driver.stop_thread().ok());
    testing::internal::GetCapturedStdout();
    EXPECT_GE(cycles.load(), 1000);
    EXPECT_EQ(counted_allocations.load(), 0) << (watchdog ? "with the watchdog" : "");
    if (watchdog) {
      EXPECT_GT(driver.loop_stats().watchdog_trips, 1u);
    }
  }
}

// Re-initialising swaps the publisher and resets the sample under the command lock, and
// destroying a driver whose loop runs stops and joins it first.
TEST(QuorvelDriverTest, InitializeWhileRunningAndDestroyWhileRunning) {
  auto driver = std::make_unique<QuorvelDriver>("lo", 500);
  ASSERT_TRUE(driver->initialize().ok());
  ASSERT_TRUE(driver->initialize_thread().ok());
  ASSERT_TRUE(driver->initialize().ok());
  const auto sample = QuorvelDriverAccess::CommandSample(*driver);
  EXPECT_EQ(sample.head()[0], 0xFE);
  EXPECT_EQ(sample.motor_cmd()[19].q(), 2.146e9f);
  driver.reset();
}

TEST(QuorvelDriverTest, StateCountAgeAndWaitFollowTheArrivals) {
  QuorvelDriver driver("lo", 1000);
  EXPECT_EQ(driver.state_count(), 0u);
  EXPECT_LT(driver.state_age(), 0.0) << "no sample yet";

  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(driver.wait_for_state(0.05));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);

  const LowState_ sample = UniformSample(1.0f);
  std::thread robot([&] {
    std::this_thread::sleep_for(100ms);
    QuorvelDriverAccess::DeliverState(driver, &sample);
  });
  start = std::chrono::steady_clock::now();
  EXPECT_TRUE(driver.wait_for_state(std::numeric_limits<double>::infinity()));
  const auto waited = std::chrono::steady_clock::now() - start;
  robot.join();
  EXPECT_GE(waited, 90ms);
  EXPECT_LT(waited, 2s);
  EXPECT_EQ(driver.state_count(), 1u);
  const double age = driver.state_age();
  EXPECT_GE(age, 0.0);
  std::this_thread::sleep_for(50ms);
  EXPECT_GE(driver.state_age(), age + 0.05) << "the age does not grow";

  // Only a sample newer than the newest at the call ends a wait.
  EXPECT_FALSE(driver.wait_for_state(0.02));
  for (const double timeout : {-1.0, -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_THROW(driver.wait_for_state(timeout), std::invalid_argument) << timeout;
  }
}

// State delivered by the DDS library's receive thread (no queue) reaches the getters and
// ends a wait as the default delivery does.
TEST(QuorvelDriverTest, DirectStateDeliveryReachesTheGettersAndEndsAWait) {
  for (const bool direct : {false, true}) {
    QuorvelDriver driver("lo", 1000);
    driver.set_direct_state_delivery(direct);
    ASSERT_TRUE(driver.initialize().ok());
    quorvel::robot::ChannelPublisher<LowState_> robot("rt/lowstate");
    robot.InitChannel();
    const LowState_ sample = UniformSample(direct ? 7.0f : 6.0f);
    std::atomic<bool> done{false};
    std::thread publisher([&] {
      while (!done.load()) {
        robot.Write(sample, 0);
        std::this_thread::sleep_for(5ms);
      }
    });
    EXPECT_TRUE(driver.wait_for_state(10.0)) << (direct ? "direct" : "queued");
    EXPECT_EQ(driver.get_motor_state().q[11], direct ? 7.0f : 6.0f);
    done = true;
    publisher.join();
  }
}

// A caller that gives up (Python, on a signal) ends a wait without limit, and is asked
// without the state lock, so it may read the state meanwhile.
TEST(QuorvelDriverTest, AWaitEndsWhenItsCallerGivesUp) {
  QuorvelDriver driver("lo", 1000);
  int asked = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(driver.wait_for_state(std::numeric_limits<double>::infinity(), [&] {
    driver.get_motor_state();
    return ++asked == 3;
  }));
  EXPECT_EQ(asked, 3);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(QuorvelDriverTest, WatchdogDampsOnTheWireAfterItsTimeoutAndACommandEndsIt) {
  constexpr auto period = 2ms;
  constexpr auto timeout = 100ms;
  QuorvelDriver driver("lo", std::chrono::microseconds(period).count());
  ASSERT_TRUE(driver.initialize().ok());
  WireRecorder wire;
  const MotorCommand command = StiffCommand();
  driver.set_command_timeout(std::chrono::duration<double>(timeout).count(), 3.0);
  driver.update_command(command);
  const auto last_command = std::chrono::system_clock::now();
  ASSERT_TRUE(driver.initialize_thread().ok());

  const int first_damped = wire.WaitFor([&](const LowCmd_& s) { return Damped(s, 3.0f, command); });
  ASSERT_GE(first_damped, 0) << "never damped";
  const auto samples = wire.Samples();
  EXPECT_GE(samples[first_damped].written - last_command, timeout);
  // The commands end with the timeout: a watchdog that waited twice its timeout would still
  // send them. Taken from the last command sent, not the first damped one, which a thread
  // starved on a busy machine may send much later.
  if (first_damped > 0) {
    EXPECT_LE(samples[first_damped - 1].written - last_command, timeout + 2 * period + 60ms);
  }
  for (int i = 0; i < first_damped; ++i) {
    EXPECT_TRUE(Commanded(samples[i].command, command)) << "sample " << i;
  }

  driver.update_command(command);
  const auto resumed_from = wire.Samples().size();
  const int resumed = wire.WaitFor([&](const LowCmd_& s) { return Commanded(s, command); });
  EXPECT_GE(resumed, 0);
  EXPECT_LE(static_cast<size_t>(resumed), resumed_from + 5);
  EXPECT_EQ(driver.loop_stats().watchdog_trips, 1u);
  ASSERT_TRUE(driver.stop_thread().ok());
}

// Off by default: the last command is held however long no new one comes.
TEST(QuorvelDriverTest, WithoutATimeoutTheLastCommandIsHeld) {
  QuorvelDriver driver("lo", 1000);
  ASSERT_TRUE(driver.initialize().ok());
  const MotorCommand command = StiffCommand();
  driver.update_command(command);
  ASSERT_TRUE(driver.initialize_thread().ok());
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(Commanded(QuorvelDriverAccess::CommandSample(driver), command));
  EXPECT_EQ(driver.loop_stats().watchdog_trips, 0u);
  ASSERT_TRUE(driver.stop_thread().ok());
}

// The end of a block that drives the robot: damping for the exit time, then the thread
// stops, and the damping command is the last one sent, even when the period is longer
// than the damping time.
TEST(QuorvelDriverTest, DampAndStopLeavesTheRobotDampedAndTheThreadStopped) {
  QuorvelDriver driver("lo", 3000000);
  ASSERT_TRUE(driver.start().ok());
  ASSERT_TRUE(driver.start().ok()) << "a second start changes nothing";
  const MotorCommand command = StiffCommand();
  driver.update_command(command);
  driver.set_exit_damping(0.05, 4.0);
  WireRecorder wire;
  const auto start = std::chrono::steady_clock::now();
  driver.damp_and_stop();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 50ms);
  EXPECT_LT(took, 1s);
  EXPECT_TRUE(Damped(QuorvelDriverAccess::CommandSample(driver), 4.0f, command));
  EXPECT_GE(wire.WaitFor([&](const LowCmd_& s) { return Damped(s, 4.0f, command); }), 0);
  const auto cycles = driver.loop_stats().cycles;
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(driver.loop_stats().cycles, cycles) << "the thread still runs";
  ASSERT_TRUE(driver.start().ok()) << "start restarts a stopped thread";
  driver.damp_and_stop();
}

TEST(QuorvelDriverTest, LoopStatisticsCountOverrunsThatAreNotPrinted) {
  QuorvelDriver driver("lo", 0);
  ASSERT_TRUE(driver.initialize().ok());
  driver.set_overrun_messages(false);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(driver.initialize_thread().ok());
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(driver.stop_thread().ok());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  const auto stats = driver.loop_stats();
  EXPECT_GT(stats.cycles, 10u);
  EXPECT_GE(stats.overruns + 1, stats.cycles);

  // A new start counts from zero; a period that is met gives wake-ups and no overrun lines.
  QuorvelDriver paced("lo", 2000);
  ASSERT_TRUE(paced.initialize().ok());
  ASSERT_TRUE(paced.initialize_thread().ok());
  std::this_thread::sleep_for(200ms);
  const auto reset = std::chrono::steady_clock::now();
  paced.reset_loop_stats();
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(paced.stop_thread().ok());
  const auto since_reset = std::chrono::steady_clock::now() - reset;
  const auto paced_stats = paced.loop_stats();
  // A hundred are due; a busy machine's late wake-ups may lose many of them.
  EXPECT_GE(paced_stats.cycles, 20u);
  EXPECT_LE(paced_stats.cycles, since_reset / 2ms + 2) << "the reset did not take";
  EXPECT_GT(paced_stats.late_median_us, 0.0);
  EXPECT_GE(paced_stats.late_max_us, paced_stats.late_p99_us * 0.95);
  EXPECT_GE(paced_stats.late_p99_us, paced_stats.late_median_us * 0.95);
}

// The kernel id of the thread named `name` in this process, or -1.
pid_t ThreadNamed(const std::string& name) {
  DIR* tasks = opendir("/proc/self/task");
  pid_t found = -1;
  while (dirent* entry = readdir(tasks)) {
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string comm_name;
    if (std::getline(comm, comm_name) && comm_name == name) {
      found = std::atoi(entry->d_name);
    }
  }
  closedir(tasks);
  return found;
}

// Read back from the control thread itself: set before the start, applied at the start;
// set while running, applied at once; a refused value changes nothing.
TEST(QuorvelDriverTest, RealtimeSettingsReachTheControlThread) {
  const cpu_set_t allowed = quorvel::driver::ProcessProcessors();
  int cpu = 0;
  while (!CPU_ISSET(cpu, &allowed)) ++cpu;

  QuorvelDriver driver("lo", 1000);
  ASSERT_TRUE(driver.initialize().ok());
  const absl::Status status = driver.set_realtime(70, cpu);
  if (status.code() == absl::StatusCode::kPermissionDenied) {
    GTEST_SKIP() << status;
  }
  ASSERT_TRUE(status.ok()) << status;
  ASSERT_TRUE(driver.initialize_thread().ok());
  ASSERT_TRUE(LoopPublishes(driver, StiffCommand()));
  const pid_t thread = ThreadNamed("quorvel.control");
  ASSERT_GT(thread, 0);
  sched_param param{};
  cpu_set_t cpus;
  EXPECT_EQ(sched_getscheduler(thread), SCHED_FIFO);
  sched_getparam(thread, &param);
  EXPECT_EQ(param.sched_priority, 70);
  sched_getaffinity(thread, sizeof(cpus), &cpus);
  EXPECT_EQ(CPU_COUNT(&cpus), 1);
  EXPECT_TRUE(CPU_ISSET(cpu, &cpus));

  EXPECT_EQ(driver.set_realtime(80, -7).code(), absl::StatusCode::kInvalidArgument);
  sched_getparam(thread, &param);
  EXPECT_EQ(param.sched_priority, 70) << "a refused setting changed the thread";

  ASSERT_TRUE(driver.set_realtime(0).ok());
  EXPECT_EQ(sched_getscheduler(thread), SCHED_OTHER);
  sched_getaffinity(thread, sizeof(cpus), &cpus);
  EXPECT_TRUE(CPU_EQUAL(&cpus, &allowed));
  ASSERT_TRUE(driver.stop_thread().ok());
}

}  // namespace

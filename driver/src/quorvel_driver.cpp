#include "quorvel/driver/quorvel_driver.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "quorvel/driver/command_sample.hpp"
#include "quorvel/driver/command_watchdog.hpp"
#include "quorvel/driver/crc32.hpp"
#include "quorvel/robot/channel/channel_factory.hpp"
#include "quorvel/robot/channel/channel_publisher.hpp"
#include "quorvel/robot/channel/channel_subscriber.hpp"

using quorvel::containers::IMUState;
using quorvel::containers::LowState;
using quorvel::containers::MotorCommand;
using quorvel::containers::MotorState;
using quorvel::driver::LoopStats;
using quorvel::robot::ChannelFactory;
using quorvel::robot::ChannelPublisher;
using quorvel::robot::ChannelSubscriber;
using quorvel_kesh::msg::dds_::LowCmd_;
using quorvel_kesh::msg::dds_::LowState_;
using Clock = std::chrono::steady_clock;

namespace {

uint32_t CheckedPeriod(int64_t period_us) {
  if (period_us < 0 || period_us > std::numeric_limits<uint32_t>::max()) {
    throw std::invalid_argument("QuorvelDriver: control period must lie in 0 to 4294967295 us, got " +
                                std::to_string(period_us));
  }
  return static_cast<uint32_t>(period_us);
}

// One write of the whole line, so that the lines of two loops never interleave; the
// buffer lives on the stack, so the report allocates nothing.
void PrintOverrun(Clock::duration late) {
  char line[96];
  const int length = std::snprintf(
      line, sizeof(line), "Motor Control Loop Execution Time Exceeded Control Rate: %lldus\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(late).count()));
  std::fwrite(line, 1, static_cast<size_t>(length), stdout);
  std::fflush(stdout);
}

// Durations of one second and more are read as seconds from Python, and this far ahead
// every deadline is as good as none.
constexpr double kUnlimitedSeconds = 1e9;

// How often a wait for state asks its caller whether to give up.
constexpr auto kGiveUpInterval = std::chrono::milliseconds(50);

// `seconds` as a duration: the largest one for no limit. Throws std::invalid_argument,
// naming `what`, for a negative or NaN value.
Clock::duration CheckedSeconds(double seconds, const char* what) {
  if (std::isnan(seconds) || seconds < 0) {
    throw std::invalid_argument(std::string("QuorvelDriver: ") + what +
                                " must be a number of seconds >= 0, got " + std::to_string(seconds));
  }
  if (seconds >= kUnlimitedSeconds) {
    return Clock::duration::max();
  }
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// `wait` after `now`; time_point::max() for no limit.
Clock::time_point DeadlineAfter(Clock::time_point now, Clock::duration wait) {
  return wait == Clock::duration::max() ? Clock::time_point::max() : now + wait;
}

float CheckedGain(double damping) {
  if (std::isnan(damping) || damping < 0) {
    throw std::invalid_argument("QuorvelDriver: damping must be a number >= 0, got " +
                                std::to_string(damping));
  }
  return quorvel::driver::Clamp(static_cast<float>(std::min(damping, 1e9)),
                                quorvel::driver::GAIN_MIN, quorvel::driver::GAIN_MAX);
}

}  // namespace

QuorvelDriver::QuorvelDriver(std::string network_interface, int64_t control_period_us)
    : network_interface(std::move(network_interface)), period_us(CheckedPeriod(control_period_us)) {}

QuorvelDriver::~QuorvelDriver() {
  stop_and_join();
  // The subscriber's delivery thread calls the state handler, which needs state_mutex:
  // release it while every member still lives.
  subscriber.reset();
  publisher.reset();
}

absl::Status QuorvelDriver::initialize() {
  ChannelFactory::Instance()->Init(0, network_interface);
  auto new_publisher = std::make_shared<ChannelPublisher<LowCmd_>>("rt/lowcmd");
  new_publisher->InitChannel();
  auto new_subscriber = std::make_shared<ChannelSubscriber<LowState_>>("rt/lowstate");
  new_subscriber->InitChannel([this](const void* sample) { robot_state_msg_handler(sample); },
                              direct_state_delivery ? 0 : 1);
  {
    std::lock_guard<std::mutex> lock(command_mutex);
    init_cmd_msg();
    publisher.swap(new_publisher);
  }
  subscriber.swap(new_subscriber);
  {
    std::lock_guard<std::mutex> lock(state_mutex);
    arrivals_at_initialize = arrivals;
  }
  initialized = true;
  return absl::OkStatus();
}

absl::Status QuorvelDriver::initialize_thread() {
  if (!initialized) {
    return absl::FailedPreconditionError("Motor Controller not initialized");
  }
  if (control_thread.joinable()) {
    return absl::FailedPreconditionError("Control Thread already running");
  }
  statistics.Reset();
  {
    std::lock_guard<std::mutex> lock(command_mutex);
    watchdog.Restart(Clock::now());
  }
  running = true;
  control_thread = std::thread(&QuorvelDriver::control_loop, this);
  prepare_control_thread();
  thread_initialized = true;
  return absl::OkStatus();
}

absl::Status QuorvelDriver::stop_thread() {
  if (!initialized || !thread_initialized) {
    return absl::FailedPreconditionError("Motor Controller or Control Thread not initialized");
  }
  stop_and_join();
  return absl::OkStatus();
}

void QuorvelDriver::stop_and_join() {
  if (!control_thread.joinable()) {
    return;
  }
  {
    // Under the sleep's mutex, so the loop cannot miss the signal between its check and
    // its wait.
    std::lock_guard<std::mutex> lock(stop_mutex);
    running = false;
  }
  stop_signal.notify_all();
  control_thread.join();
}

bool QuorvelDriver::sleep_until_deadline(Clock::time_point deadline) {
  // A steady_clock deadline waits on CLOCK_MONOTONIC (pthread_cond_clockwait).
  std::unique_lock<std::mutex> lock(stop_mutex);
  return !stop_signal.wait_until(lock, deadline, [this] { return !running.load(); });
}

bool QuorvelDriver::thread_running() const { return control_thread.joinable(); }

void QuorvelDriver::update_command(const MotorCommand& new_command) {
  const MotorCommand clamped = quorvel::driver::ClampCommand(new_command, limits);
  std::lock_guard<std::mutex> lock(command_mutex);
  command = clamped;
  watchdog.CommandArrived(Clock::now());
}

LowState QuorvelDriver::get_low_state() const {
  std::lock_guard<std::mutex> lock(state_mutex);
  LowState state;
  state.foot_force = low_state.foot_force();
  return state;
}

IMUState QuorvelDriver::get_imu_state() const {
  std::lock_guard<std::mutex> lock(state_mutex);
  const auto& imu = low_state.imu_state();
  IMUState state;
  state.quaternion = imu.quaternion();
  state.gyroscope = imu.gyroscope();
  state.accelerometer = imu.accelerometer();
  state.rpy = imu.rpy();
  return state;
}

MotorState QuorvelDriver::get_motor_state() const {
  std::lock_guard<std::mutex> lock(state_mutex);
  MotorState state;
  for (uint8_t joint = 0; joint < quorvel::containers::num_motors; ++joint) {
    const auto& record = low_state.motor_state()[joint];
    state.q[joint] = record.q();
    state.qd[joint] = record.dq();
    state.qdd[joint] = record.ddq();
    state.torque_estimate[joint] = record.tau_est();
  }
  return state;
}

uint64_t QuorvelDriver::state_count() const {
  std::lock_guard<std::mutex> lock(state_mutex);
  return arrivals - arrivals_at_initialize;
}

double QuorvelDriver::state_age() const {
  std::lock_guard<std::mutex> lock(state_mutex);
  if (arrivals == arrivals_at_initialize) {
    return -1.0;
  }
  return std::chrono::duration<double>(Clock::now() - last_arrival).count();
}

bool QuorvelDriver::wait_for_state(double timeout_s, const std::function<bool()>& give_up) {
  const auto deadline = DeadlineAfter(Clock::now(), CheckedSeconds(timeout_s, "timeout"));
  std::unique_lock<std::mutex> lock(state_mutex);
  const uint64_t seen = arrivals;
  const auto arrived = [&] { return arrivals > seen; };
  while (!arrived()) {
    if (!give_up && deadline == Clock::time_point::max()) {
      state_arrived.wait(lock, arrived);
      break;
    }
    const auto until = give_up ? std::min(deadline, Clock::now() + kGiveUpInterval) : deadline;
    if (state_arrived.wait_until(lock, until, arrived)) {
      break;
    }
    if (Clock::now() >= deadline) {
      return false;
    }
    // Without the lock: give_up may wait for a thread that is reading the state.
    lock.unlock();
    const bool giving_up = give_up();
    lock.lock();
    if (giving_up) {
      return false;
    }
  }
  return true;
}

void QuorvelDriver::set_direct_state_delivery(bool direct) { direct_state_delivery = direct; }

LoopStats QuorvelDriver::loop_stats() const { return statistics.Summary(); }

void QuorvelDriver::reset_loop_stats() { statistics.Reset(); }

void QuorvelDriver::set_overrun_messages(bool enabled) { overrun_messages = enabled; }

void QuorvelDriver::set_command_timeout(double timeout_s, double damping) {
  const Clock::duration timeout = CheckedSeconds(timeout_s, "command timeout");
  const float gain = CheckedGain(damping);
  std::lock_guard<std::mutex> lock(command_mutex);
  watchdog.SetTimeout(timeout, gain, Clock::now());
}

void QuorvelDriver::damp(double damping) {
  const float gain = CheckedGain(damping);
  std::lock_guard<std::mutex> lock(command_mutex);
  watchdog.Damp(gain);
}

absl::Status QuorvelDriver::set_realtime(int priority, int cpu) {
  quorvel::driver::RealtimeSettings settings;
  absl::Status status = quorvel::driver::MakeRealtimeSettings(priority, cpu, settings);
  if (!status.ok()) {
    return status;
  }
  if (!thread_running()) {
    status = quorvel::driver::ProbeRealtime(settings);
  }
  // Under the lock, so that a thread that is just starting takes either these settings or
  // the earlier ones, never the earlier ones after these.
  std::lock_guard<std::mutex> lock(command_mutex);
  if (status.ok() && thread_running()) {
    status = quorvel::driver::ApplyRealtime(control_thread.native_handle(), settings);
  }
  if (status.ok()) {
    realtime = settings;
    realtime_set = true;
  }
  return status;
}

absl::Status QuorvelDriver::start() {
  if (!initialized) {
    absl::Status status = initialize();
    if (!status.ok()) {
      return status;
    }
  }
  return thread_running() ? absl::OkStatus() : initialize_thread();
}

void QuorvelDriver::set_exit_damping(double seconds, double damping) {
  const Clock::duration time = CheckedSeconds(seconds, "exit damping");
  exit_damping_gain = CheckedGain(damping);
  exit_damping = time;
}

void QuorvelDriver::damp_and_stop() {
  if (!thread_running() || exit_damping == Clock::duration::zero()) {
    stop_and_join();
    return;
  }
  damp(exit_damping_gain);
  std::this_thread::sleep_until(DeadlineAfter(Clock::now(), exit_damping));
  stop_and_join();
  // With a period longer than the damping time no damping cycle may have gone out yet:
  // one more makes the damping command the one the robot holds.
  control_cycle();
}

uint32_t QuorvelDriver::crc32_core(const uint32_t* words, uint32_t count) {
  return quorvel::driver::Crc32(words, count);
}

LowCmd_ QuorvelDriver::command_sample() const {
  std::lock_guard<std::mutex> lock(command_mutex);
  return low_cmd;
}

void QuorvelDriver::set_wakeup_observer(WakeupObserver observer) {
  wakeup_observer = std::move(observer);
}

void QuorvelDriver::init_cmd_msg() { quorvel::driver::InitCommandSample(low_cmd); }

void QuorvelDriver::robot_state_msg_handler(const void* sample) {
  {
    std::lock_guard<std::mutex> lock(state_mutex);
    low_state = *static_cast<const LowState_*>(sample);
    ++arrivals;
    last_arrival = Clock::now();
  }
  state_arrived.notify_all();
}

void QuorvelDriver::control_cycle() {
  const auto now = Clock::now();
  quorvel::driver::CommandWatchdog::Decision decision;
  {
    std::lock_guard<std::mutex> lock(command_mutex);
    decision = watchdog.Check(now);
    if (decision.damping) {
      quorvel::driver::WriteCommandSample(quorvel::driver::DampingCommand(command, decision.gain),
                                          low_cmd);
    } else {
      quorvel::driver::WriteCommandSample(command, low_cmd);
    }
    if (publisher) {
      publisher->Write(low_cmd, 0);
    }
  }
  statistics.RecordCycle();
  if (decision.entered) {
    statistics.RecordWatchdogTrip();
  }
}

void QuorvelDriver::prepare_control_thread() {
  const pthread_t thread = control_thread.native_handle();
  pthread_setname_np(thread, "quorvel.control");
  std::lock_guard<std::mutex> lock(command_mutex);
  if (realtime_set) {
    // Checked when set; should the system refuse them now, the loop keeps the scheduling
    // it inherited.
    quorvel::driver::ApplyRealtime(thread, realtime).IgnoreError();
  }
}

void QuorvelDriver::control_loop() {
  const auto period = std::chrono::microseconds(period_us);
  auto deadline = Clock::now();
  while (running.load()) {
    deadline += period;
    control_cycle();
    const auto now = Clock::now();
    if (now < deadline) {
      if (!sleep_until_deadline(deadline)) {
        return;
      }
      const auto lateness = Clock::now() - deadline;
      statistics.RecordWakeup(lateness);
      if (wakeup_observer) {
        wakeup_observer(lateness, false);
      }
    } else {
      statistics.RecordOverrun();
      if (wakeup_observer) {
        wakeup_observer(now - deadline, true);
      }
      if (overrun_messages.load(std::memory_order_relaxed)) {
        PrintOverrun(now - deadline);
      }
      deadline = now;
    }
  }
}

/*
 * Runs a fixed-period motor control loop that publishes commands on "rt/lowcmd" from state taken
 * on "rt/lowstate", and serves the calls that configure, start and stop it. User threads write
 * commands and safety settings under command_mutex into publish slots that each control_cycle
 * reads without a lock. The subscriber's thread stores state under state_mutex and passes joint
 * positions to the loop through observed. lifecycle_mutex orders initialize, start, stop and exit,
 * and the loop is stopped while the publisher is swapped, since it writes through it unlocked.
 */
#include "quorvel/driver/quorvel_driver.hpp"

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "quorvel/driver/command_sample.hpp"
#include "quorvel/driver/crc32.hpp"
#include "quorvel/robot/channel/channel_factory.hpp"
#include "quorvel/robot/channel/channel_publisher.hpp"
#include "quorvel/robot/channel/channel_subscriber.hpp"
#include "quorvel/robot/channel/writer_watch.hpp"

using quorvel::containers::IMUState;
using quorvel::containers::LowState;
using quorvel::containers::MotorCommand;
using quorvel::containers::MotorState;
using quorvel::driver::CommandSlot;
using quorvel::driver::DampingCause;
using quorvel::driver::LoopStats;
using quorvel::driver::RemoteWriter;
using quorvel::robot::WriterInfo;
using quorvel::driver::SafetyStatus;
using quorvel::robot::ChannelFactory;
using quorvel::robot::ChannelPublisher;
using quorvel::robot::ChannelSubscriber;
using quorvel_kesh::msg::dds_::LowCmd_;
using quorvel_kesh::msg::dds_::LowState_;
using Clock = std::chrono::steady_clock;

namespace {

// Accepts exactly the values a uint32_t of microseconds can hold, 0 included; anything else throws
// before any member is set.
uint32_t CheckedPeriod(int64_t period_us) {
  if (period_us < 0 || period_us > std::numeric_limits<uint32_t>::max()) {
    throw std::invalid_argument("QuorvelDriver: control period must lie in 0 to 4294967295 us, got " +
                                std::to_string(period_us));
  }
  return static_cast<uint32_t>(period_us);
}

// Durations of one second and more are read as seconds from Python, and this far ahead
// every deadline is as good as none.
constexpr double kUnlimitedSeconds = 1e9;

// How often a wait for state asks its caller whether to give up.
constexpr auto kGiveUpInterval = std::chrono::milliseconds(50);

// `seconds` as a duration: the largest one for no limit. Throws std::invalid_argument,
// naming `what`, for a negative or NaN value.
Clock::duration CheckedSeconds(double seconds, const char* what) {
  // NaN fails every comparison, so it needs its own test; 1.5 becomes a 1.5 s duration.
  if (std::isnan(seconds) || seconds < 0) {
    throw std::invalid_argument(std::string("QuorvelDriver: ") + what +
                                " must be a number of seconds >= 0, got " + std::to_string(seconds));
  }
  if (seconds >= kUnlimitedSeconds) {
    // The largest duration stands for no limit; DeadlineAfter turns it into time_point::max
    // instead of adding it.
    return Clock::duration::max();
  }
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// The longest exit damping and soft start: the exit waits for it without hearing Ctrl-C,
// and a ramp longer than this is no soft start but a robot that never stiffens.
constexpr double kLongestTransitionSeconds = 60.0;

// A transition's time: 0 to kLongestTransitionSeconds; std::invalid_argument otherwise.
Clock::duration CheckedTransition(double seconds, const char* what) {
  // Written negated so that NaN, for which both comparisons are false, is refused too.
  if (!(seconds >= 0.0 && seconds <= kLongestTransitionSeconds)) {
    throw std::invalid_argument(std::string("QuorvelDriver: ") + what +
                                " must lie in 0 to 60 seconds, got " + std::to_string(seconds));
  }
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// `wait` after `now`; time_point::max() for no limit.
Clock::time_point DeadlineAfter(Clock::time_point now, Clock::duration wait) {
  // Adding duration::max to a real time point would overflow, so no limit maps straight to the
  // largest time point.
  return wait == Clock::duration::max() ? Clock::time_point::max() : now + wait;
}

// "process quorvel_sim, pid 42, host robot (writer 0123...)".
std::string Describe(const RemoteWriter& writer) {
  // Fields a writer did not announce, an empty name or a negative pid, print as unknown.
  return "process " + (writer.process.empty() ? std::string("unknown") : writer.process) +
         ", pid " + (writer.pid < 0 ? std::string("unknown") : std::to_string(writer.pid)) +
         ", host " + (writer.host.empty() ? std::string("unknown") : writer.host) + " (writer " +
         writer.id + ")";
}

// A damping gain: finite, above 0 (kd 0 is a limp robot, not a damped one), at most the
// gain bound.
float CheckedDamping(double damping) {
  // Negated like CheckedTransition, so NaN is refused as well.
  if (!(damping > 0.0 && damping <= quorvel::driver::GAIN_MAX)) {
    throw std::invalid_argument("QuorvelDriver: damping must lie in (0, 100], got " +
                                std::to_string(damping));
  }
  return static_cast<float>(damping);
}

int64_t MonotonicNs(Clock::time_point time) {
  // Nanoseconds on the steady clock, the form mode_changed_ns stores atomically.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

}  // namespace

QuorvelDriver::QuorvelDriver(std::string network_interface, int64_t control_period_us)
    : network_interface(std::move(network_interface)), period_us(CheckedPeriod(control_period_us)) {
  // safety_status measures since_s from here until the loop first starts.
  mode_changed_ns = MonotonicNs(Clock::now());
}

QuorvelDriver::~QuorvelDriver() {
  // Held for the whole teardown so no start, stop or initialize runs while members go.
  std::lock_guard<std::mutex> lifecycle(lifecycle_mutex);
  // The watches' callbacks use this driver: they end first.
  controller_watch.reset();
  source_watch.reset();
  stop_loop();
  {
    std::lock_guard<std::mutex> lock(recording_mutex);
    // Cleared while the subscriber still delivers, so its with_recorder calls find no recorder
    // from here on.
    recording = nullptr;
  }
  // The subscriber's delivery thread calls the state handler, which needs state_mutex:
  // release it while every member still lives.
  subscriber.reset();
  publisher.reset();
  // No producer is left: the recording's file is finished here.
  recorder.reset();
}

absl::Status QuorvelDriver::initialize() {
  std::lock_guard<std::mutex> lifecycle(lifecycle_mutex);
  return initialize_locked();
}

absl::Status QuorvelDriver::initialize_locked() {
  ChannelFactory::Instance()->Init(0, network_interface);
  {
    // Exclusive mode must not take the new writer for another controller.
    std::lock_guard<std::mutex> lock(discovery_mutex);
    // Until own_writer_id names the new publisher at the end, controllers_changed returns without
    // judging, since the new writer would show up as a foreign one.
    switching_publisher = true;
  }
  std::shared_ptr<ChannelPublisher<LowCmd_>> new_publisher;
  std::shared_ptr<ChannelSubscriber<LowState_>> new_subscriber;
  // The new channels are built while the old ones still run, so a throw here leaves the driver as
  // it was; the flag is cleared again before rethrowing.
  try {
    new_publisher = std::make_shared<ChannelPublisher<LowCmd_>>("rt/lowcmd");
    new_publisher->InitChannel();
    new_subscriber = std::make_shared<ChannelSubscriber<LowState_>>("rt/lowstate");
    new_subscriber->InitChannel(
        [this](const void* sample, const quorvel::robot::SampleSource& source) { state_from(sample, source); },
        direct_state_delivery ? 0 : 1);
  } catch (...) {
    std::lock_guard<std::mutex> lock(discovery_mutex);
    switching_publisher = false;
    throw;
  }
  // The loop writes through the publisher without a lock: it pauses for the switch.
  const bool was_running = loop_running();
  // Stopped only after the new channels exist, so the loop pauses just for the swap and resumes
  // below if it was running.
  stop_loop();
  init_cmd_msg();
  publisher.swap(new_publisher);
  subscriber.swap(new_subscriber);
  {
    std::lock_guard<std::mutex> lock(state_mutex);
    // state_count and state_age count only arrivals after this point.
    arrivals_at_initialize = arrivals;
  }
  {
    std::lock_guard<std::mutex> lock(discovery_mutex);
    own_writer_id = publisher->WriterId();
    switching_publisher = false;
  }
  // 0 means no state source is locked; with the lock on, the next publication to deliver becomes
  // the source in state_from.
  locked_source = 0;
  initialized = true;
  // Now that the driver is initialized, the watches that exclusive mode and the source lock need
  // can be made.
  update_watches();
  if (was_running) {
    start_loop();
  }
  return absl::OkStatus();
}

absl::Status QuorvelDriver::initialize_thread() {
  std::lock_guard<std::mutex> lifecycle(lifecycle_mutex);
  return initialize_thread_locked();
}

absl::Status QuorvelDriver::initialize_thread_locked() {
  if (!initialized) {
    return absl::FailedPreconditionError("Motor Controller not initialized");
  }
  if (loop_running()) {
    return absl::FailedPreconditionError("Control Thread already running");
  }
  if (exclusive) {
    std::vector<RemoteWriter> others;
    {
      // The writer list is fetched before discovery_mutex is taken, so the lock covers only the
      // comparison with own_writer_id.
      const std::vector<WriterInfo> writers = ChannelFactory::Instance()->Writers("rt/lowcmd");
      std::lock_guard<std::mutex> lock(discovery_mutex);
      others = others_locked(writers);
    }
    if (!others.empty()) {
      return absl::FailedPreconditionError(
          "another controller writes \"rt/lowcmd\": " + Describe(others.front()) +
          (others.size() > 1 ? " (and " + std::to_string(others.size() - 1) + " more)" : ""));
    }
  }
  // Each new control thread starts its statistics from zero.
  statistics.Reset();
  start_loop();
  thread_initialized = true;
  return absl::OkStatus();
}

absl::Status QuorvelDriver::stop_thread() {
  std::lock_guard<std::mutex> lifecycle(lifecycle_mutex);
  if (!initialized || !thread_initialized) {
    return absl::FailedPreconditionError("Motor Controller or Control Thread not initialized");
  }
  stop_loop();
  return absl::OkStatus();
}

bool QuorvelDriver::is_running() const { return loop_active.load(); }

void QuorvelDriver::start_loop() {
  {
    std::lock_guard<std::mutex> lock(command_mutex);
    // Both timeout origins move to the loop's start, just as set_command_timeout and
    // set_state_timeout move them when a timeout is set.
    safety_settings.timeout_counts_from = Clock::now();
    safety_settings.state_counts_from = safety_settings.timeout_counts_from;
    publish_settings();
  }
  sleeper.Reset();
  overruns.Start();
  mode_changed_ns = MonotonicNs(Clock::now());
  // Set before the thread exists, so record_safety stamps mode changes and controllers_changed
  // reports other controllers from the first cycle on.
  loop_active = true;
  control_thread = std::thread(&QuorvelDriver::control_loop, this);
  // Naming and realtime scheduling come after the thread is created, so its first cycles may run
  // with inherited scheduling.
  prepare_control_thread();
}

void QuorvelDriver::stop_loop() {
  // Without a running loop this does nothing, so the destructor and initialize can call it
  // unconditionally.
  if (!loop_running()) {
    return;
  }
  // Stop ends a sleep at once; join then waits out any cycle in progress.
  sleeper.Stop();
  control_thread.join();
  // The reporter stops only after the loop that feeds it, and the lines it had to abandon are
  // added to the dropped count.
  statistics.RecordOverrunLinesDropped(overruns.Stop());
  loop_active = false;
  mode_changed_ns = MonotonicNs(Clock::now());
}

void QuorvelDriver::update_command(const MotorCommand& new_command) {
  // Clamped against the member limits before the lock is taken, which keeps command_mutex held
  // briefly.
  const MotorCommand clamped = quorvel::driver::ClampCommand(new_command, limits);
  std::lock_guard<std::mutex> lock(command_mutex);
  CommandSlot& slot = commands.Back();
  slot.command = clamped;
  // Every update gets the next sequence number; request_damping stamps a damping request with the
  // latest one.
  slot.sequence = ++command_sequence;
  slot.arrived = Clock::now();
  // Publish makes this slot the one the loop's next commands.Read returns.
  commands.Publish();
}

LowState QuorvelDriver::get_low_state() const {
  std::lock_guard<std::mutex> lock(state_mutex);
  LowState state;
  // Only the foot forces are copied into the returned state.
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
  // Counts arrivals since the last initialize, not since construction.
  return arrivals - arrivals_at_initialize;
}

double QuorvelDriver::state_age() const {
  std::lock_guard<std::mutex> lock(state_mutex);
  if (arrivals == arrivals_at_initialize) {
    // -1 marks that no state has come since initialize.
    return -1.0;
  }
  return std::chrono::duration<double>(Clock::now() - last_arrival).count();
}

bool QuorvelDriver::wait_for_state(double timeout_s, const std::function<bool()>& give_up) {
  const auto deadline = DeadlineAfter(Clock::now(), CheckedSeconds(timeout_s, "timeout"));
  std::unique_lock<std::mutex> lock(state_mutex);
  // Only a state arriving after this call counts; one already stored does not.
  const uint64_t seen = arrivals;
  const auto arrived = [&] { return arrivals > seen; };
  while (!arrived()) {
    // With neither give_up nor a limit, a plain wait suffices.
    if (!give_up && deadline == Clock::time_point::max()) {
      state_arrived.wait(lock, arrived);
      break;
    }
    // With give_up, the wait is cut into kGiveUpInterval slices: a 0.2 s timeout asks give_up
    // after about 50, 100 and 150 ms, and then the deadline ends it.
    const auto until = give_up ? std::min(deadline, Clock::now() + kGiveUpInterval) : deadline;
    if (state_arrived.wait_until(lock, until, arrived)) {
      break;
    }
    // The deadline is checked before give_up, so give_up is not asked once time is up.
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

void QuorvelDriver::publish_settings() { settings.Write(safety_settings); }

Clock::duration QuorvelDriver::checked_timeout(double timeout_s, const char* what) const {
  const Clock::duration timeout = CheckedSeconds(timeout_s, what);
  // The minimum is two periods: with a 2000 us period, a 0.003 s timeout throws, 0 turns the
  // timeout off, and 0.004 passes.
  const auto shortest = 2 * std::chrono::microseconds(period_us);
  if (timeout != Clock::duration::zero() && timeout < shortest) {
    throw std::invalid_argument(
        std::string("QuorvelDriver: a ") + what +
        " must be 0 (off) or at least two control periods (" +
        std::to_string(2 * static_cast<uint64_t>(period_us)) + " us), got " +
        std::to_string(timeout_s) + " s");
  }
  return timeout;
}

void QuorvelDriver::set_command_timeout(double timeout_s, double damping) {
  const Clock::duration timeout = checked_timeout(timeout_s, "command timeout");
  const float gain = CheckedDamping(damping);
  std::lock_guard<std::mutex> lock(command_mutex);
  safety_settings.command_timeout = timeout;
  safety_settings.timeout_damping = gain;
  // The count restarts from now, so time that passed before the new timeout was set does not count
  // toward it.
  safety_settings.timeout_counts_from = Clock::now();
  publish_settings();
}

void QuorvelDriver::set_state_timeout(double timeout_s, double damping) {
  const Clock::duration timeout = checked_timeout(timeout_s, "state timeout");
  const float gain = CheckedDamping(damping);
  std::lock_guard<std::mutex> lock(command_mutex);
  safety_settings.state_timeout = timeout;
  safety_settings.state_damping = gain;
  safety_settings.state_counts_from = Clock::now();
  publish_settings();
}

// Callers hold command_mutex. The request is stamped with command_sequence, the sequence number of
// the newest command so far.
void QuorvelDriver::request_damping(DampingCause cause, float gain) {
  safety_settings.request = cause;
  safety_settings.request_damping = gain;
  safety_settings.request_sequence = command_sequence;
  publish_settings();
}

void QuorvelDriver::damp(double damping) {
  const float gain = CheckedDamping(damping);
  std::lock_guard<std::mutex> lock(command_mutex);
  request_damping(DampingCause::kDamp, gain);
}

void QuorvelDriver::estop(double damping) {
  const float gain = CheckedDamping(damping);
  {
    std::lock_guard<std::mutex> lock(command_mutex);
    safety_settings.estop = true;
    safety_settings.estop_damping = gain;
    publish_settings();
  }
  // Done outside the lock; the loop then runs a cycle without waiting out the rest of its period.
  sleeper.Wake();
}

void QuorvelDriver::rearm() {
  std::lock_guard<std::mutex> lock(command_mutex);
  // Rearming acts only while an estop is set; the estop is replaced by a damping request with the
  // estop's gain and cause kEstop.
  if (safety_settings.estop) {
    safety_settings.estop = false;
    request_damping(DampingCause::kEstop, safety_settings.estop_damping);
  }
}

void QuorvelDriver::set_soft_start(double seconds) {
  const Clock::duration time = CheckedTransition(seconds, "soft start");
  std::lock_guard<std::mutex> lock(command_mutex);
  safety_settings.soft_start = time;
  publish_settings();
}

namespace {

// A motion bound: none, or a finite number > 0.
float CheckedBound(const std::optional<double>& bound, const char* what) {
  if (!bound) {
    // No bound is represented as infinity.
    return std::numeric_limits<float>::infinity();
  }
  // The upper check keeps the float cast finite.
  if (!(std::isfinite(*bound) && *bound > 0.0 && *bound <= std::numeric_limits<float>::max())) {
    throw std::invalid_argument(std::string("QuorvelDriver: ") + what +
                                " must be None or a finite number > 0, got " + std::to_string(*bound));
  }
  return static_cast<float>(*bound);
}

}  // namespace

void QuorvelDriver::set_limits(std::optional<double> max_step, std::optional<double> max_velocity,
                               std::optional<double> max_torque) {
  // This local hides the member limits that update_command clamps with; only
  // safety_settings.limits changes here.
  quorvel::driver::MotionLimits limits;
  limits.max_step = CheckedBound(max_step, "max_step");
  limits.max_velocity = CheckedBound(max_velocity, "max_velocity");
  limits.max_torque = CheckedBound(max_torque, "max_torque");
  std::lock_guard<std::mutex> lock(command_mutex);
  safety_settings.limits = limits;
  publish_settings();
}

SafetyStatus QuorvelDriver::safety_status() const {
  SafetyStatus status;
  if (loop_active.load()) {
    // With no loop running, the mode keeps its SafetyStatus default.
    status.mode = damping_published.load() ? SafetyStatus::Mode::kDamping : SafetyStatus::Mode::kRunning;
  }
  status.cause = static_cast<DampingCause>(last_cause.load());
  {
    std::lock_guard<std::mutex> lock(command_mutex);
    status.estopped = safety_settings.estop;
  }
  for (size_t kind = 0; kind < limited.size(); ++kind) {
    status.limited[kind] = limited[kind].load();
  }
  status.states_refused = states_refused.load();
  // Seconds since construction, the loop's last start or stop, or its last switch between running
  // and damping.
  status.since_s = static_cast<double>(MonotonicNs(Clock::now()) - mode_changed_ns.load()) / 1e9;
  for (size_t cause = 0; cause < trips.size(); ++cause) {
    status.trips[cause] = trips[cause].load();
  }
  return status;
}

std::vector<RemoteWriter> QuorvelDriver::others_locked(const std::vector<WriterInfo>& writers) const {
  std::vector<RemoteWriter> others;
  for (const WriterInfo& writer : writers) {
    // Every writer except this driver's own publisher.
    if (writer.id != own_writer_id) {
      others.push_back(RemoteWriter{writer.id, writer.host, writer.process, writer.pid});
    }
  }
  return others;
}

absl::StatusOr<std::vector<RemoteWriter>> QuorvelDriver::writers_of(const std::string& topic) const {
  {
    std::lock_guard<std::mutex> lock(discovery_mutex);
    // own_writer_id stays empty until an initialize has set it.
    if (own_writer_id.empty()) {
      return absl::FailedPreconditionError("Motor Controller not initialized");
    }
  }
  const std::vector<WriterInfo> writers = ChannelFactory::Instance()->Writers(topic);
  std::lock_guard<std::mutex> lock(discovery_mutex);
  return others_locked(writers);
}

absl::StatusOr<std::vector<RemoteWriter>> QuorvelDriver::controllers() const { return writers_of("rt/lowcmd"); }

absl::StatusOr<std::vector<RemoteWriter>> QuorvelDriver::state_sources() const { return writers_of("rt/lowstate"); }

std::string QuorvelDriver::controller_id() const {
  std::lock_guard<std::mutex> lock(discovery_mutex);
  return own_writer_id;
}

void QuorvelDriver::set_exclusive(bool on) {
  std::lock_guard<std::mutex> lifecycle(lifecycle_mutex);
  exclusive = on;
  update_watches();
}

void QuorvelDriver::set_state_source_lock(bool lock) {
  std::lock_guard<std::mutex> lifecycle(lifecycle_mutex);
  // Turning the lock on forgets any earlier source, so the next sender is taken.
  if (lock && !state_source_lock) {
    locked_source = 0;
  }
  state_source_lock = lock;
  update_watches();
}

void QuorvelDriver::update_watches() {
  // Watches exist only while their feature is on and the driver is initialized. The controller
  // watch is judged at once; the source watch needs no first pass.
  if (!exclusive) {
    controller_watch.reset();
    foreign_controller = false;
  } else if (initialized) {
    if (!controller_watch) {
      controller_watch = std::make_unique<quorvel::robot::WriterWatch>(
          "rt/lowcmd", [this](const std::vector<WriterInfo>& writers) { controllers_changed(writers); });
    }
    // Our own writer may be new: judge the others again.
    controllers_changed(controller_watch->Writers());
  }
  if (!state_source_lock) {
    source_watch.reset();
  } else if (initialized && !source_watch) {
    source_watch = std::make_unique<quorvel::robot::WriterWatch>(
        "rt/lowstate", [this](const std::vector<WriterInfo>& writers) { state_sources_changed(writers); });
  }
}

void QuorvelDriver::controllers_changed(const std::vector<WriterInfo>& writers) {
  std::lock_guard<std::mutex> lock(discovery_mutex);
  if (switching_publisher) {
    return;  // judged again once the new writer's id is known
  }
  const std::vector<RemoteWriter> others = others_locked(writers);
  foreign_controller = !others.empty();
  std::set<std::string> present;
  for (const RemoteWriter& other : others) {
    present.insert(other.id);
    // Each other controller is reported once while it stays present, and only while the loop is
    // active. One that leaves is dropped below, so if it returns it is reported again.
    if (loop_active && reported_controllers.insert(other.id).second) {
      // On the watch's thread: a stalled standard error never stops the loop.
      std::fprintf(stderr,
                   "quorvel: another controller writes \"rt/lowcmd\": %s; damping until it is gone "
                   "and a new command arrives\n",
                   Describe(other).c_str());
      std::fflush(stderr);
    }
  }
  for (auto reported = reported_controllers.begin(); reported != reported_controllers.end();) {
    // erase returns the next element, so the walk stays valid.
    reported = present.count(*reported) ? std::next(reported) : reported_controllers.erase(reported);
  }
}

void QuorvelDriver::state_sources_changed(const std::vector<WriterInfo>& writers) {
  uint64_t locked = locked_source.load();
  const bool present = std::any_of(writers.begin(), writers.end(),
                                   [locked](const WriterInfo& writer) { return writer.handle == locked; });
  // The exchange resets only if the vanished writer is still the locked one, so a source that
  // state_from locked meanwhile stays.
  if (locked != 0 && !present) {
    locked_source.compare_exchange_strong(locked, 0);  // the next writer to send takes its place
  }
}

namespace {

absl::Status LockMemory() {
  // MCL_FUTURE also locks memory the process maps later.
  if (mlockall(MCL_CURRENT | MCL_FUTURE) == 0) {
    return absl::OkStatus();
  }
  const int error = errno;
  // These two codes mean missing privilege or too small a memlock limit, so the message says how
  // to grant either.
  if (error == EPERM || error == ENOMEM) {
    return absl::PermissionDeniedError(
        std::string("locking the process's memory was refused (") + std::strerror(error) +
        "): grant it CAP_IPC_LOCK (setcap cap_ipc_lock+ep on the interpreter, or run as "
        "root) or a memlock limit as large as the process (ulimit -l, "
        "/etc/security/limits.conf)");
  }
  return absl::InternalError(std::string("mlockall failed: ") + std::strerror(error));
}

}  // namespace

absl::Status QuorvelDriver::set_realtime(int priority, int cpu, bool lock_memory) {
  quorvel::driver::RealtimeSettings new_settings;
  // The settings are checked before lifecycle_mutex is taken.
  absl::Status status = quorvel::driver::MakeRealtimeSettings(priority, cpu, new_settings);
  if (!status.ok()) {
    return status;
  }
  std::lock_guard<std::mutex> lifecycle(lifecycle_mutex);
  // Memory is locked at most once; a later call with lock_memory does not lock it again.
  const bool lock_now = lock_memory && !memory_locked;
  if (lock_now) {
    status = LockMemory();
    if (!status.ok()) {
      return status;
    }
  }
  // A running loop gets the settings at once. Otherwise they are only probed here and applied by
  // prepare_control_thread at the next start.
  status = loop_running() ? quorvel::driver::ApplyRealtime(control_thread.native_handle(), new_settings)
                          : quorvel::driver::ProbeRealtime(new_settings);
  if (!status.ok()) {
    if (lock_now) {
      // Memory locked by this call is unlocked again when the scheduling fails, so a failed call
      // leaves memory as unlocked as before.
      munlockall();
    }
    return status;
  }
  realtime = new_settings;
  realtime_set = true;
  memory_locked = memory_locked || lock_now;
  return status;
}

absl::Status QuorvelDriver::start() {
  std::lock_guard<std::mutex> lifecycle(lifecycle_mutex);
  return start_locked();
}

absl::Status QuorvelDriver::start_locked() {
  if (!initialized) {
    absl::Status status = initialize_locked();
    if (!status.ok()) {
      return status;
    }
  }
  // Starting an initialized, running driver returns OK and changes nothing.
  return loop_running() ? absl::OkStatus() : initialize_thread_locked();
}

absl::Status QuorvelDriver::enter_block() {
  std::lock_guard<std::mutex> lifecycle(lifecycle_mutex);
  absl::Status status = start_locked();
  if (status.ok()) {
    ++block_depth;
  }
  return status;
}

void QuorvelDriver::exit_block(bool by_exception) {
  std::lock_guard<std::mutex> lifecycle(lifecycle_mutex);
  // For nested blocks at depth 2, the first exit leaves depth 1 and returns, and the second
  // reaches 0 and ends the loop. An exit at depth 0 also ends the loop.
  if (block_depth > 0 && --block_depth > 0) {
    return;  // only the outermost block owns the loop
  }
  bool damp_on_success;
  {
    std::lock_guard<std::mutex> lock(command_mutex);
    // A clean exit damps first only under kDamp with a damping time above zero; an exception that
    // gets here always goes through damp_and_stop_locked.
    damp_on_success = exit_policy == ExitPolicy::kDamp && exit_damping > Clock::duration::zero();
  }
  if (!by_exception && !damp_on_success) {
    stop_loop();
    return;
  }
  damp_and_stop_locked();
}

void QuorvelDriver::set_exit_damping(double seconds, double damping, ExitPolicy on_success) {
  const Clock::duration time = CheckedTransition(seconds, "exit damping");
  const float gain = CheckedDamping(damping);
  std::lock_guard<std::mutex> lock(command_mutex);
  exit_damping = time;
  exit_damping_gain = gain;
  exit_policy = on_success;
}

void QuorvelDriver::damp_and_stop() {
  std::lock_guard<std::mutex> lifecycle(lifecycle_mutex);
  damp_and_stop_locked();
}

void QuorvelDriver::damp_and_stop_locked() {
  Clock::duration time;
  float gain;
  {
    std::lock_guard<std::mutex> lock(command_mutex);
    time = exit_damping;
    gain = exit_damping_gain;
    if (loop_running()) {
      // From here on no command ends the damping, from whichever thread it comes.
      safety_settings.exit_hold = true;
      safety_settings.exit_damping = gain;
      publish_settings();
    }
  }
  if (loop_running()) {
    // The loop keeps running for the damping time, with lifecycle_mutex held so that no start or
    // stop interleaves.
    std::this_thread::sleep_for(time);
    stop_loop();
    // With a period longer than the damping time no damping cycle may have gone out yet:
    // one more makes the damping command the one the robot holds.
    control_cycle();
  }
  std::lock_guard<std::mutex> lock(command_mutex);
  // This runs whether or not a loop was running: the hold is replaced by a kExit damping request
  // with the same gain, for whatever starts next.
  safety_settings.exit_hold = false;
  request_damping(DampingCause::kExit, gain);
}

void QuorvelDriver::start_recording(const std::string& path, quorvel::recorder::Compression compression) {
  std::lock_guard<std::mutex> lock(recording_mutex);
  if (recorder) {
    // Only one recording can run at a time.
    throw std::logic_error("QuorvelDriver: a recording runs already, into " + recorder->path());
  }
  recorder = std::make_unique<quorvel::recorder::Recorder>(path, compression);
  recording = recorder.get();
}

quorvel::recorder::RecordingStats QuorvelDriver::stop_recording() {
  std::lock_guard<std::mutex> lock(recording_mutex);
  if (!recorder) {
    throw std::logic_error("QuorvelDriver: no recording runs");
  }
  // Cleared first, so producers that arrive after this skip recording; those already inside are
  // waited for below.
  recording = nullptr;
  const quorvel::recorder::RecordingStats stats = recorder->Finish();
  // A producer that took the recorder before it was cleared is done within a sample's copy.
  while (recording_users.load() != 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  recorder.reset();
  return stats;
}

std::optional<quorvel::recorder::RecordingStats> QuorvelDriver::recording_stats() const {
  std::lock_guard<std::mutex> lock(recording_mutex);
  if (!recorder) {
    return std::nullopt;
  }
  return recorder->Stats();
}

uint32_t QuorvelDriver::crc32_core(const uint32_t* words, uint32_t count) {
  return quorvel::driver::Crc32(words, count);
}

LowCmd_ QuorvelDriver::command_sample() const {
  std::lock_guard<std::mutex> lock(sample_read_mutex);
  // sample_read_mutex keeps a Read here from running at the same time as init_cmd_msg's Fill.
  return low_cmd.Read();
}

void QuorvelDriver::set_wakeup_observer(WakeupObserver observer) {
  wakeup_observer = std::move(observer);
}

void QuorvelDriver::init_cmd_msg() {
  LowCmd_ sample;
  quorvel::driver::InitCommandSample(sample);
  std::lock_guard<std::mutex> lock(sample_read_mutex);
  low_cmd.Fill(sample);
}

void QuorvelDriver::state_from(const void* sample, const quorvel::common::DdsSampleSource& source) {
  const uint64_t publication_handle = source.publication_handle;
  if (state_source_lock.load(std::memory_order_relaxed)) {
    uint64_t locked = locked_source.load();
    // The first publication to deliver while no source is locked takes the lock. A failed exchange
    // loads the winner into locked, so the check below refuses this sample if its source differs.
    if (locked == 0 && locked_source.compare_exchange_strong(locked, publication_handle)) {
      locked = publication_handle;
    }
    if (publication_handle != locked) {
      // A refused sample is only counted; state, arrivals and waiters are left alone.
      states_refused.fetch_add(1, std::memory_order_relaxed);
      return;
    }
  }
  take_state(sample, source.source_timestamp_ns);
}

// -1 marks a missing source timestamp, so the recorder then uses the receive time for both.
void QuorvelDriver::robot_state_msg_handler(const void* sample) { take_state(sample, -1); }

template <typename Record>
void QuorvelDriver::with_recorder(Record&& record) {
  // Most cycles record nothing: they leave the shared count alone.
  if (recording.load(std::memory_order_acquire) == nullptr) {
    return;
  }
  // Counted before the recorder is read, and stop_recording clears it before it reads the
  // count: a recorder is destroyed only once no producer can hold it.
  recording_users.fetch_add(1);
  if (quorvel::recorder::Recorder* running = recording.load()) {
    record(*running);
  }
  recording_users.fetch_sub(1);
}

void QuorvelDriver::take_state(const void* sample, int64_t source_ns) {
  {
    std::lock_guard<std::mutex> lock(state_mutex);
    // Copied under state_mutex, which the getters and wait_for_state also take.
    low_state = *static_cast<const LowState_*>(sample);
    with_recorder([&](quorvel::recorder::Recorder& running) {
      const int64_t now_ns = quorvel::recorder::SystemClockNanoseconds();
      running.RecordState(low_state, now_ns, source_ns < 0 ? now_ns : source_ns);
    });
    ++arrivals;
    last_arrival = Clock::now();
    // The loop's next observed.Read sees these positions and the arrival time.
    quorvel::driver::Observations& seen = observed.Back();
    seen.has_state = true;
    seen.state_arrived = last_arrival;
    for (uint8_t joint = 0; joint < quorvel::containers::num_motors; ++joint) {
      seen.measured_q[joint] = low_state.motor_state()[joint].q();
    }
    observed.Publish();
  }
  // Waiters are notified after the lock is released.
  state_arrived.notify_all();
}

void QuorvelDriver::control_cycle() {
  const auto now = Clock::now();
  // Each input is read once per cycle from its publish slot, with no lock taken.
  const CommandSlot& newest = commands.Read();
  const quorvel::driver::SafetySettings& current = settings.Read();
  quorvel::driver::Observations seen = observed.Read();
  // foreign_controller joins the observations here, because the writer watch sets it outside the
  // state path.
  seen.foreign_controller = foreign_controller.load(std::memory_order_acquire);
  const auto decision = safety.Decide(newest, current, seen, now);
  uint8_t limited_kinds = 0;
  LowCmd_& sample = low_cmd.Back();
  quorvel::driver::WriteCommandSample(
      quorvel::driver::PublishedCommand(newest.command, decision, current.limits, seen, limits,
                                        limited_kinds),
      sample);
  // A failed write is counted and the cycle goes on; with no publisher, nothing is written.
  if (publisher && !publisher->Write(sample, 0)) {
    statistics.RecordWriteFailure();
  }
  with_recorder([&](quorvel::recorder::Recorder& running) {
    const int64_t written_ns = quorvel::recorder::SystemClockNanoseconds();
    running.RecordCommand(sample, written_ns, written_ns);
  });
  // Published only after the write, so command_sample returns the sample as it was written.
  low_cmd.Publish();
  statistics.RecordCycle();
  record_safety(decision);
  for (size_t kind = 0; kind < limited.size(); ++kind) {
    // Bit k of limited_kinds, set by PublishedCommand, counts one cycle in limited[k].
    if (limited_kinds & (1u << kind)) {
      limited[kind].fetch_add(1, std::memory_order_relaxed);
    }
  }
}

void QuorvelDriver::record_safety(const quorvel::driver::SafetyState::Decision& decision) {
  // A trip counts once, on the cycle that enters damping, not on every damping cycle.
  if (decision.entered) {
    statistics.RecordWatchdogTrip();
    trips[static_cast<size_t>(decision.cause)].fetch_add(1, std::memory_order_relaxed);
  }
  if (decision.damping) {
    // The cause stays after damping ends, so safety_status still names the last one.
    last_cause.store(static_cast<uint8_t>(decision.cause), std::memory_order_relaxed);
  }
  if (decision.damping != damping_published.load(std::memory_order_relaxed)) {
    damping_published.store(decision.damping, std::memory_order_relaxed);
    // A change after stop_loop has stamped the time, such as damp_and_stop's final cycle, leaves
    // that stamp alone.
    if (loop_active.load(std::memory_order_relaxed)) {
      mode_changed_ns.store(MonotonicNs(Clock::now()), std::memory_order_relaxed);
    }
  }
}

void QuorvelDriver::prepare_control_thread() {
  const pthread_t thread = control_thread.native_handle();
  pthread_setname_np(thread, "quorvel.control");
  if (realtime_set) {
    // Checked when set; should the system refuse them now, the loop keeps the scheduling
    // it inherited.
    quorvel::driver::ApplyRealtime(thread, realtime).IgnoreError();
  }
}

void QuorvelDriver::control_loop() {
  const auto period = std::chrono::microseconds(period_us);
  // Deadlines advance by whole periods from the start, so one late wakeup does not shift later
  // cycles.
  auto deadline = Clock::now();
  while (!sleeper.Stopped()) {
    deadline += period;
    control_cycle();
    const auto now = Clock::now();
    if (now < deadline) {
      auto wakeup = sleeper.SleepUntil(deadline);
      // A Wake runs an extra cycle and then sleeps again toward the same deadline, which does not
      // move.
      for (; wakeup == quorvel::driver::LoopSleeper::Wakeup::kWoken; wakeup = sleeper.SleepUntil(deadline)) {
        control_cycle();  // at once, for a stop
      }
      if (wakeup == quorvel::driver::LoopSleeper::Wakeup::kStopped) {
        return;
      }
      // Lateness is measured after the wakeup, against the deadline that was due.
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
      // A full reporter queue refuses the line, which is counted as one dropped line.
      if (overrun_messages.load(std::memory_order_relaxed) && !overruns.Report(now - deadline)) {
        statistics.RecordOverrunLinesDropped(1);
      }
      // After an overrun the schedule restarts from now. With a 2 ms period and a cycle ending 3
      // ms past its deadline, the next deadline is now plus 2 ms, with no burst of catch-up
      // cycles.
      deadline = now;
    }
  }
}

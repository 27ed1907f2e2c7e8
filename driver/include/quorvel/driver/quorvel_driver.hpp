// QuorvelDriver: drives the twelve leg motors over DDS. It clamps each command handed in to
// the joint limits, publishes it once per control period on "rt/lowcmd" from a control
// thread of its own, and keeps the newest "rt/lowstate" sample for its getters. The Python
// module quorvel_api exposes it; C++ programs may use it directly.
#pragma once

#include <absl/status/status.h>
#include <absl/status/statusor.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>
#include <thread>

#include "quorvel/driver/containers.hpp"
#include "quorvel/driver/joint_limits.hpp"
#include "quorvel/driver/loop_sleeper.hpp"
#include "quorvel/driver/loop_statistics.hpp"
#include "quorvel/driver/overrun_reporter.hpp"
#include "quorvel/driver/realtime.hpp"
#include "quorvel/driver/safety_state.hpp"
#include "quorvel/driver/triple_buffer.hpp"
#include "quorvel/recorder/recorder.hpp"
#include "quorvel_kesh/msg/dds_/LowCmd_.hpp"
#include "quorvel_kesh/msg/dds_/LowState_.hpp"

namespace quorvel::robot {
template <typename MSG>
class ChannelPublisher;
template <typename MSG>
class ChannelSubscriber;
class WriterWatch;
struct WriterInfo;
}  // namespace quorvel::robot

namespace quorvel::common {
struct DdsSampleSource;
}  // namespace quorvel::common

namespace quorvel::driver {

// Another writer of one of the robot's topics, as DDS discovery announces it.
struct RemoteWriter {
  std::string id;       // the writer's GUID, 32 hexadecimal digits; stable for its life
  std::string host;     // empty, and pid -1, until its participant announced them
  std::string process;
  int64_t pid = -1;
};

}  // namespace quorvel::driver

// Every operation may be called from any thread at any moment, unless its contract says
// otherwise. The lifecycle operations (initialize, initialize_thread, stop_thread,
// set_realtime, start, the block's entry and exit, destruction) run one at a time; the
// control thread never waits for a lock that a caller can hold. The driver is neither
// copied nor moved.
class QuorvelDriver {
 public:
  // What a block that is left without an exception does (see set_exit_damping).
  enum class ExitPolicy { kDamp, kStop };

  // Stores the interface name ("" lets DDS choose) and the control period in microseconds
  // (0: cycles run back to back). Touches no DDS entity. Throws std::invalid_argument for a
  // period below 0 or above 4294967295.
  QuorvelDriver(std::string network_interface, int64_t control_period_us);

  // Stops and joins the control thread (within one publish, whatever the period), then
  // releases the subscriber (joining its delivery thread) and the publisher.
  ~QuorvelDriver();

  QuorvelDriver(const QuorvelDriver&) = delete;
  QuorvelDriver& operator=(const QuorvelDriver&) = delete;

  // Prepares DDS domain 0 on the interface, resets the command sample to its start values
  // and creates the "rt/lowcmd" publisher and the "rt/lowstate" subscriber (queue length 1),
  // replacing earlier ones. Blocks at least 100 ms. Returns OK; a DDS failure throws the
  // channel layer's DdsException and leaves the driver as it was. While the control loop
  // runs, it is stopped for the switch and started again; the safety state carries on.
  absl::Status initialize();

  // Starts the control thread. Failed precondition "Motor Controller not initialized"
  // before initialize, "Control Thread already running" while a control thread runs;
  // neither changes anything. After stop_thread it starts the loop again, which goes on
  // damping when it damped before.
  absl::Status initialize_thread();

  // Stops the control loop and waits for its thread: the loop's sleep ends at once, so this
  // takes at most one publish, whatever the period (or, while a block exits, until its exit
  // damping is done). The robot keeps the last command published.
  // Failed precondition "Motor Controller or Control Thread not initialized" before
  // initialize or initialize_thread; OK and nothing done when no thread runs any more.
  absl::Status stop_thread();

  // Whether the control loop runs.
  bool is_running() const;

  // Stores `command` clamped to the joint limits; the next cycle publishes it, and it ends
  // a damping that began before it (see the safety state below). Works in every state.
  // Throws std::invalid_argument, naming the array and the joint, when any element is NaN,
  // and then keeps the previous command.
  void update_command(const quorvel::containers::MotorCommand& command);

  // Built from one whole state sample (all zeros before the first one).
  quorvel::containers::LowState get_low_state() const;
  quorvel::containers::IMUState get_imu_state() const;
  quorvel::containers::MotorState get_motor_state() const;

  // State freshness.
  // State samples received since the last successful initialize.
  uint64_t state_count() const;
  // Seconds since the newest state sample arrived (monotonic clock); -1.0 before the first.
  double state_age() const;
  // Blocks until a state sample newer than the newest at the call arrives (true) or
  // `timeout_s` seconds pass (false); an infinite timeout waits without limit. When
  // `give_up` is set, it is called, with no lock held, about every 50 ms of waiting, and
  // the wait ends with false once it returns true. Throws std::invalid_argument for a
  // negative or NaN timeout.
  bool wait_for_state(double timeout_s, const std::function<bool()>& give_up = nullptr);

  // Where the next initialize has state samples delivered: false (the default) on the
  // subscriber's "rlsnr" thread through a queue of length 1; true on the DDS library's
  // receive thread itself, which saves one thread hand-off per sample (wait_for_state
  // returns that much sooner). The handler only copies the sample under the state lock.
  void set_direct_state_delivery(bool direct);

  // Loop statistics since the control thread started or reset_loop_stats.
  quorvel::driver::LoopStats loop_stats() const;
  void reset_loop_stats();
  // Whether an overrun prints its line on standard output (true unless set false); the
  // statistics count overruns either way. The lines are written by a thread of their own;
  // those that the output does not take in time are dropped and counted.
  void set_overrun_messages(bool enabled);

  // The safety state. The loop publishes the stored command, or damps: per joint kp 0, kd
  // the damping gain, tau 0, dq 0, q the last commanded position. Damping begins with a
  // cause and ends only with an update_command that arrives after it began (for a block's
  // exit: after the exit is over); nothing else ends it: not a new timeout, not a restart
  // of the loop, not a new initialize. A damping gain lies in (0, 100].
  //
  // The command watchdog: while the control thread runs and no update_command came for
  // longer than `timeout_s` seconds, the loop damps with `damping`. The timeout counts from
  // this call, the thread's start or the last update_command, whichever is latest. 0 turns
  // it off (the default); otherwise it must be at least two control periods. Throws
  // std::invalid_argument, naming the bound, for a timeout that is negative, NaN or too
  // short, or a damping gain outside (0, 100].
  void set_command_timeout(double timeout_s, double damping = 2.0);
  // Damps from the next cycle on, until an update_command arrives. Throws
  // std::invalid_argument for a gain outside (0, 100].
  void damp(double damping = 2.0);
  // Stale state: while the control thread runs and no state sample arrived for longer than
  // `timeout_s` seconds (counted from this call, the thread's start or the newest sample),
  // the loop damps with `damping`; it ends only with an update_command after state has
  // resumed. 0 turns it off (the default); otherwise at least two control periods. Throws
  // std::invalid_argument as set_command_timeout does.
  void set_state_timeout(double timeout_s, double damping = 2.0);
  // The latched stop: damps at once (the loop runs a cycle without waiting for its
  // deadline) and publishes nothing but the damping command until rearm(); commands are
  // still stored. Throws std::invalid_argument for a gain outside (0, 100].
  void estop(double damping = 2.0);
  // Ends the latched stop; the damping goes on until an update_command that arrives after
  // this call, so no command stored before or during the stop is ever published.
  void rearm();
  // When a damping ends, the gains of the published command ramp linearly from the damping
  // command's (kp 0, kd its gain) to the commanded ones over `seconds`; the set-points are
  // the commanded ones throughout. 0 (the default) turns it off. Throws
  // std::invalid_argument for a time outside 0 to 60 seconds (or NaN).
  void set_soft_start(double seconds);
  // Bounds of each published command against the measured state, after the joint limits:
  // q within `max_step` rad of the newest measured position of its joint (the joint limits
  // win where the joint is measured outside them), dq within +-`max_velocity` rad/s, tau
  // within +-`max_torque` N m; nullopt: no bound (the default for each). While a step bound
  // is set and no state sample has arrived, a command with any stiffness is replaced by the
  // damping command (gain 2, cause "no_state"). Throws std::invalid_argument for a bound
  // that is not a finite number > 0.
  void set_limits(std::optional<double> max_step, std::optional<double> max_velocity,
                  std::optional<double> max_torque);
  // The state now: mode, the current or last cause, time in the mode, trips by cause.
  quorvel::driver::SafetyStatus safety_status() const;

  // Who else is on the wire, from DDS discovery (writers already known; on "lo" a new
  // process is known within some 10 ms). controllers: the writers of "rt/lowcmd" other
  // than this driver's own (other drivers in this process included); state_sources: the
  // writers of "rt/lowstate". Failed precondition "Motor Controller not initialized"
  // before initialize.
  absl::StatusOr<std::vector<quorvel::driver::RemoteWriter>> controllers() const;
  absl::StatusOr<std::vector<quorvel::driver::RemoteWriter>> state_sources() const;
  // This driver's own writer of "rt/lowcmd", as controllers() of other drivers name it;
  // empty before initialize.
  std::string controller_id() const;
  // Exclusive mode: while another writer of "rt/lowcmd" exists, initialize_thread fails
  // (failed precondition naming its process, pid and host); when one appears while the
  // loop runs, the loop damps (cause "foreign_controller") and one line naming it goes to
  // standard error. As with every damping, only an update_command after that writer is
  // gone ends it. Off by default.
  void set_exclusive(bool exclusive);
  // The state source lock: state is taken only from the first writer of "rt/lowstate"
  // seen after initialize; samples of others are dropped and counted (states_refused in
  // safety_status()); once that writer is gone (its publication disposed or lost), the
  // next writer to send takes its place. Off by default.
  void set_state_source_lock(bool lock);

  // The flight recorder. start_recording: from now on, every command the loop publishes
  // (the exact sample, CRC included) and every state sample the driver takes go into the
  // MCAP file `path`, across stop_thread and initialize_thread, until stop_recording or
  // destruction. The control thread and the state handler only copy each sample into a
  // ring of the recorder (a full ring drops and counts); its own thread compresses and
  // writes. Throws std::system_error, naming the path, when the file cannot be made, and
  // std::logic_error while a recording runs. stop_recording: finishes the file and returns
  // its stats (std::logic_error when none runs). recording_stats: the running recording's,
  // or nullopt. A write error (a full disk) ends the recording with the error in the stats
  // while the loop goes on.
  void start_recording(const std::string& path,
                       quorvel::recorder::Compression compression = quorvel::recorder::Compression::kZstd);
  quorvel::recorder::RecordingStats stop_recording();
  std::optional<quorvel::recorder::RecordingStats> recording_stats() const;

  // Real-time scheduling of the control thread: SCHED_FIFO at `priority` 1 to 99 (0: normal
  // scheduling) and, for `cpu` >= 0, pinned to that processor (-1: any processor the process
  // may use, by its cgroup, whatever the calling thread is pinned to). Applied at once to a
  // running thread and at every later start. With `lock_memory`, also locks the process's
  // memory, present and future (mlockall), so that no page fault delays the loop.
  // INVALID_ARGUMENT for a priority or cpu out of range; PERMISSION_DENIED, saying what to
  // grant, when the process may not; either leaves everything as it was. Until called, the
  // thread keeps the scheduling it inherits.
  absl::Status set_realtime(int priority, int cpu = -1, bool lock_memory = false);

  // start: initialize unless done, then initialize_thread unless the thread runs; a DDS
  // failure throws as initialize does.
  absl::Status start();
  // damp_and_stop: while the thread runs, damps for the exit damping time, whatever
  // commands arrive meanwhile, then stops the thread and publishes the damping command
  // once more, so that it is the command the robot holds. The damping then lasts until an
  // update_command that arrives afterwards. Without a running thread it only latches the
  // damping.
  void damp_and_stop();

  // A block that drives the robot (Python's with statement). enter_block: start, and one
  // block deeper. exit_block: one block less; the outermost block's exit damps and stops
  // as damp_and_stop does, unless it was left without an exception under
  // ExitPolicy::kStop or an exit damping time of 0, which stop the loop without damping.
  absl::Status enter_block();
  void exit_block(bool by_exception);
  // The exit damping time in seconds (0.5 unless set; 0: a block left by an exception only
  // publishes the damping command as its last), its gain (2.0 unless set), and what a
  // block left without an exception does (kDamp unless set). Throws std::invalid_argument for a time outside 0 to 60
  // seconds (or NaN: the exit waits for it without hearing Ctrl-C), or a gain outside
  // (0, 100].
  void set_exit_damping(double seconds, double damping = 2.0,
                        ExitPolicy on_success = ExitPolicy::kDamp);

  // The command CRC over `count` words (see quorvel/driver/crc32.hpp).
  static uint32_t crc32_core(const uint32_t* words, uint32_t count);

  // The control period in microseconds.
  uint32_t control_period_us() const { return period_us; }

  // The fixed per-joint limits that every command is clamped to.
  const quorvel::driver::JointLimits limits{};

 private:
  // Tests and benchmarks reach the internals below through it (quorvel/driver/driver_access.hpp).
  friend class QuorvelDriverAccess;
  using Clock = std::chrono::steady_clock;

  // Called on the control thread once per cycle, for measuring the loop: after the cycle's
  // sleep with how late it woke after its deadline (overran false); for a cycle that ended
  // after its deadline, and so did not sleep, with how late it ended (overran true).
  using WakeupObserver = std::function<void(std::chrono::nanoseconds lateness, bool overran)>;

  // A copy of the command sample as the last cycle left it. Any thread.
  quorvel_kesh::msg::dds_::LowCmd_ command_sample() const;
  // Installs an observer of the loop's wake-ups; only while no control thread runs.
  void set_wakeup_observer(WakeupObserver observer);
  // Resets the command sample to its start values; only while no control thread runs.
  void init_cmd_msg();
  // The "rt/lowstate" handler: copies the whole LowState_ that `sample` points to.
  void robot_state_msg_handler(const void* sample);
  // One cycle: the newest command, or the damping command, into the sample, stamped with
  // its CRC and written (when a publisher exists). The control thread's, or any one thread
  // while no control thread runs.
  void control_cycle();
  // The body of the control thread: one cycle per period at absolute deadlines on the
  // monotonic clock until stop_thread.
  void control_loop();

  // The *_locked operations run under lifecycle_mutex.
  absl::Status initialize_locked();
  absl::Status initialize_thread_locked();
  absl::Status start_locked();
  void damp_and_stop_locked();
  // Starts the control thread and its overrun writer; the statistics carry on.
  void start_loop();
  // Ends the loop's sleep at once and joins its thread; nothing when none runs.
  void stop_loop();
  bool loop_running() const { return control_thread.joinable(); }
  // Names the new control thread "quorvel.control" and gives it the real-time settings,
  // when any were set.
  void prepare_control_thread();

  // Under command_mutex: hands `safety_settings` to the control cycle.
  void publish_settings();
  // Lifecycle: starts or ends the discovery watches that exclusive mode and the state
  // source lock need, after initialize or a change of either setting.
  void update_watches();
  // The watch threads' callbacks.
  void controllers_changed(const std::vector<quorvel::robot::WriterInfo>& writers);
  void state_sources_changed(const std::vector<quorvel::robot::WriterInfo>& writers);
  // Under discovery_mutex: the writers of "rt/lowcmd" in `writers` that are not ours.
  std::vector<quorvel::driver::RemoteWriter> others_locked(
      const std::vector<quorvel::robot::WriterInfo>& writers) const;
  // The state handler with the sample's source.
  void state_from(const void* sample, const quorvel::common::DdsSampleSource& source);
  // Takes a state sample for the getters (and the recording, stamped with its writer's
  // time `source_ns`, system clock).
  void take_state(const void* sample, int64_t source_ns);
  // Producers: runs `record` on the running recorder, if any, which outlives the call.
  template <typename Record>
  void with_recorder(Record&& record);
  // Latches a damping until the next update_command (under command_mutex).
  void request_damping(quorvel::driver::DampingCause cause, float gain);
  // Under command_mutex: `timeout_s` as a watchdog timeout (0 or at least two periods).
  std::chrono::steady_clock::duration checked_timeout(double timeout_s, const char* what) const;
  // Control cycle: the safety status after a decision.
  void record_safety(const quorvel::driver::SafetyState::Decision& decision);

  bool initialized = false;
  bool thread_initialized = false;
  std::string network_interface;
  // The command sample: written by the cycle, read by command_sample (under
  // sample_read_mutex). Every slot holds the start values outside joints 0 to 11.
  mutable quorvel::driver::TripleBuffer<quorvel_kesh::msg::dds_::LowCmd_> low_cmd;
  mutable std::mutex sample_read_mutex;
  quorvel_kesh::msg::dds_::LowState_ low_state{};
  std::shared_ptr<quorvel::robot::ChannelPublisher<quorvel_kesh::msg::dds_::LowCmd_>> publisher;
  std::shared_ptr<quorvel::robot::ChannelSubscriber<quorvel_kesh::msg::dds_::LowState_>>
      subscriber;
  uint32_t period_us;

  // Serialises the lifecycle operations; guards initialized, thread_initialized, publisher,
  // subscriber, control_thread, block_depth and the real-time settings.
  std::mutex lifecycle_mutex;
  int block_depth = 0;
  bool realtime_set = false;
  quorvel::driver::RealtimeSettings realtime;
  bool memory_locked = false;

  // Callers' side of the hand-off to the control cycle, which takes no lock: guards the
  // writers of `commands` and `settings`, command_sequence, safety_settings and the exit
  // settings.
  mutable std::mutex command_mutex;
  quorvel::driver::TripleBuffer<quorvel::driver::CommandSlot> commands;
  uint64_t command_sequence = 0;
  quorvel::driver::SafetySettings safety_settings;
  quorvel::driver::TripleBuffer<quorvel::driver::SafetySettings> settings;
  Clock::duration exit_damping = std::chrono::milliseconds(500);
  float exit_damping_gain = 2.0f;
  ExitPolicy exit_policy = ExitPolicy::kDamp;

  // The control cycle's own.
  quorvel::driver::SafetyState safety;
  // What safety_status() reads.
  std::atomic<bool> loop_active{false};
  std::atomic<bool> damping_published{false};
  std::atomic<uint8_t> last_cause{0};
  std::atomic<int64_t> mode_changed_ns{0};  // monotonic
  std::array<std::atomic<uint64_t>, quorvel::driver::kDampingCauses> trips{};
  std::array<std::atomic<uint64_t>, quorvel::driver::kLimitKinds> limited{};
  std::atomic<uint64_t> states_refused{0};

  quorvel::driver::LoopSleeper sleeper;
  quorvel::driver::OverrunReporter overruns;

  // The state as the cycle sees it: written by the state handler under state_mutex.
  quorvel::driver::TripleBuffer<quorvel::driver::Observations> observed;
  std::atomic<bool> foreign_controller{false};

  // Who else is on the wire. The watches run while their setting is on and the driver is
  // initialised (lifecycle_mutex); their callbacks take discovery_mutex only.
  bool exclusive = false;
  std::unique_ptr<quorvel::robot::WriterWatch> controller_watch;
  std::unique_ptr<quorvel::robot::WriterWatch> source_watch;
  std::atomic<bool> state_source_lock{false};
  std::atomic<uint64_t> locked_source{0};  // publication handle; 0: the next sender
  mutable std::mutex discovery_mutex;
  std::string own_writer_id;
  bool switching_publisher = false;  // initialize makes a new writer whose id is not known yet
  std::set<std::string> reported_controllers;

  // The flight recorder: made and finished by callers under recording_mutex; the control
  // cycle and the state handler reach it through `recording` while they count themselves
  // in `recording_users`, so that it is destroyed only once no producer holds it.
  mutable std::mutex recording_mutex;
  std::unique_ptr<quorvel::recorder::Recorder> recorder;
  std::atomic<quorvel::recorder::Recorder*> recording{nullptr};
  std::atomic<int> recording_users{0};

  // Guards low_state and the arrival count and time; state_arrived tells of each sample.
  mutable std::mutex state_mutex;
  std::condition_variable state_arrived;
  uint64_t arrivals = 0;
  uint64_t arrivals_at_initialize = 0;
  Clock::time_point last_arrival{};
  quorvel::driver::LoopStatistics statistics;
  std::atomic<bool> overrun_messages{true};
  std::atomic<bool> direct_state_delivery{false};
  WakeupObserver wakeup_observer;
  std::thread control_thread;
};

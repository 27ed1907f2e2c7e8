// QuorvelDriver: drives the twelve leg motors over DDS. It clamps each command handed in to
// the joint limits, publishes it once per control period on "rt/lowcmd" from a control
// thread of its own, and keeps the newest "rt/lowstate" sample for its getters. The Python
// module quorvel_api exposes it; C++ programs may use it directly.
#pragma once

#include <absl/status/status.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "quorvel/driver/command_watchdog.hpp"
#include "quorvel/driver/containers.hpp"
#include "quorvel/driver/joint_limits.hpp"
#include "quorvel/driver/loop_statistics.hpp"
#include "quorvel/driver/realtime.hpp"
#include "quorvel_kesh/msg/dds_/LowCmd_.hpp"
#include "quorvel_kesh/msg/dds_/LowState_.hpp"

namespace quorvel::robot {
template <typename MSG>
class ChannelPublisher;
template <typename MSG>
class ChannelSubscriber;
}  // namespace quorvel::robot

// Calls come from one controlling thread (Python's, holding the interpreter lock), except
// where a contract says otherwise. The driver is neither copied nor moved.
class QuorvelDriver {
 public:
  // Called on the control thread once per cycle, for measuring the loop: after the cycle's
  // sleep with how late it woke after its deadline (overran false); for a cycle that ended
  // after its deadline, and so did not sleep, with how late it ended (overran true).
  using WakeupObserver = std::function<void(std::chrono::nanoseconds lateness, bool overran)>;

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
  // channel layer's DdsException and leaves the driver as it was. May be called while the
  // control loop runs: the switch is serialised with its cycles.
  absl::Status initialize();

  // Starts the control thread. Failed precondition "Motor Controller not initialized"
  // before initialize, "Control Thread already running" while a control thread runs;
  // neither changes anything. After stop_thread it starts the loop again.
  absl::Status initialize_thread();

  // Stops the control loop and waits for its thread: the loop's sleep ends at once, so this
  // takes at most one publish, whatever the period.
  // Failed precondition "Motor Controller or Control Thread not initialized" before
  // initialize or initialize_thread; OK and nothing done when no thread runs any more.
  absl::Status stop_thread();

  // Stores `command` clamped to the joint limits; the next cycle publishes it. Works in
  // every state. Throws std::invalid_argument, naming the array and the joint, when any
  // element is NaN, and then keeps the previous command. Any thread.
  void update_command(const quorvel::containers::MotorCommand& command);

  // Built from one whole state sample (all zeros before the first one). Any thread.
  quorvel::containers::LowState get_low_state() const;
  quorvel::containers::IMUState get_imu_state() const;
  quorvel::containers::MotorState get_motor_state() const;

  // State freshness. Any thread.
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

  // Loop statistics since the control thread started or reset_loop_stats. Any thread.
  quorvel::driver::LoopStats loop_stats() const;
  void reset_loop_stats();
  // Whether an overrun prints its line on standard output (true unless set false); the
  // statistics count overruns either way. Any thread.
  void set_overrun_messages(bool enabled);

  // Command watchdog. While the control thread runs and no update_command came for longer
  // than `timeout_s` seconds, every cycle publishes the damping command in place of the
  // stored one: per joint kp 0, kd `damping` (clamped to 100), tau 0, dq 0, q the last
  // commanded position. The next update_command ends it; each entry into damping counts
  // one watchdog trip. 0 turns it off (the default). The timeout counts from this call,
  // the thread's start or the last update_command, whichever is latest. Throws
  // std::invalid_argument for a negative or NaN value. Any thread.
  void set_command_timeout(double timeout_s, double damping = 2.0);
  // Enters the same damping from the next cycle on, until the next update_command. Throws
  // std::invalid_argument for a negative or NaN damping. Any thread.
  void damp(double damping = 2.0);

  // Real-time scheduling of the control thread: SCHED_FIFO at `priority` 1 to 99 (0: normal
  // scheduling) and, for `cpu` >= 0, pinned to that processor (-1: any processor the process
  // may use). Applied at once to a running thread and at every later start. INVALID_ARGUMENT
  // for a priority or cpu out of range; PERMISSION_DENIED, saying what to grant, when the
  // process may not; either leaves everything as it was. Until called, the thread keeps the
  // scheduling it inherits.
  absl::Status set_realtime(int priority, int cpu = -1);

  // For a block that drives the robot. start: initialize unless done, then
  // initialize_thread unless the thread runs; a DDS failure throws as initialize does.
  absl::Status start();
  // damp_and_stop: while the thread runs, damps for the exit damping time (waiting
  // without any lock), then stops the thread and publishes the damping command once more,
  // so that it is the command the robot holds. set_exit_damping sets that time in seconds
  // (0.5 unless set; 0 skips the damping) and its gain (2.0 unless set, clamped to 100);
  // std::invalid_argument for a negative or NaN value.
  void damp_and_stop();
  void set_exit_damping(double seconds, double damping = 2.0);

  // The command CRC over `count` words (see quorvel/driver/crc32.hpp). Any thread.
  static uint32_t crc32_core(const uint32_t* words, uint32_t count);

  // The control period in microseconds.
  uint32_t control_period_us() const { return period_us; }

  // A copy of the command sample as the last cycle left it. Any thread.
  quorvel_kesh::msg::dds_::LowCmd_ command_sample() const;

  // Installs an observer of the loop's wake-ups; only while no control thread runs.
  void set_wakeup_observer(WakeupObserver observer);

  // The internals below are public for tests and benchmarks; programs don't call them.

  // Resets the command sample to its start values (caller holds command_mutex or no
  // control thread runs).
  void init_cmd_msg();
  // The "rt/lowstate" handler: copies the whole LowState_ that `sample` points to.
  void robot_state_msg_handler(const void* sample);
  // One cycle: copies the command, or the watchdog's damping command, into the sample,
  // stamps its CRC and writes it (when a publisher exists), all under command_mutex. Any
  // thread.
  void control_cycle();
  // The body of the control thread: one cycle per period at absolute deadlines on the
  // monotonic clock until stop_thread.
  void control_loop();

  const quorvel::driver::JointLimits limits{};

 private:
  // Sleeps until `deadline` (monotonic clock); false when stop_thread cut the sleep short.
  bool sleep_until_deadline(std::chrono::steady_clock::time_point deadline);
  // Tells a running loop to end, at once, and joins its thread.
  void stop_and_join();
  // Names the new control thread "quorvel.control" and gives it the real-time settings,
  // when any were set.
  void prepare_control_thread();
  bool thread_running() const;

  quorvel::containers::MotorCommand command{};
  bool initialized = false;
  bool thread_initialized = false;
  std::string network_interface;
  quorvel_kesh::msg::dds_::LowCmd_ low_cmd{};
  quorvel_kesh::msg::dds_::LowState_ low_state{};
  std::shared_ptr<quorvel::robot::ChannelPublisher<quorvel_kesh::msg::dds_::LowCmd_>> publisher;
  std::shared_ptr<quorvel::robot::ChannelSubscriber<quorvel_kesh::msg::dds_::LowState_>>
      subscriber;
  uint32_t period_us;
  std::atomic<bool> running{true};
  std::mutex stop_mutex;               // with stop_signal: ends the loop's sleep early
  std::condition_variable stop_signal;
  // Guards command, low_cmd, publisher, watchdog and the real-time settings.
  mutable std::mutex command_mutex;
  quorvel::driver::CommandWatchdog watchdog;
  bool realtime_set = false;
  quorvel::driver::RealtimeSettings realtime;
  // Guards low_state and the arrival count and time; state_arrived tells of each sample.
  mutable std::mutex state_mutex;
  std::condition_variable state_arrived;
  uint64_t arrivals = 0;
  uint64_t arrivals_at_initialize = 0;
  std::chrono::steady_clock::time_point last_arrival{};
  quorvel::driver::LoopStatistics statistics;
  std::atomic<bool> overrun_messages{true};
  bool direct_state_delivery = false;
  std::chrono::steady_clock::duration exit_damping = std::chrono::milliseconds(500);
  double exit_damping_gain = 2.0;
  WakeupObserver wakeup_observer;
  std::thread control_thread;
};

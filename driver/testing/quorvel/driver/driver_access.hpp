// QuorvelDriverAccess: the one way tests and benchmarks reach QuorvelDriver's internals (a
// single cycle, the state handler, the published sample, the loop's wake-up observer).
// Programs never include it; it is not installed.
#pragma once

#include <utility>

#include "quorvel/driver/quorvel_driver.hpp"

class QuorvelDriverAccess {
 public:
  using WakeupObserver = QuorvelDriver::WakeupObserver;

  // One control cycle; only while no control thread runs.
  static void ControlCycle(QuorvelDriver& driver) { driver.control_cycle(); }
  // Resets the command sample to its start values; only while no control thread runs.
  static void InitCommandSample(QuorvelDriver& driver) { driver.init_cmd_msg(); }
  // Hands `sample` (a LowState_) to the driver as a received state sample.
  static void DeliverState(QuorvelDriver& driver, const void* sample) {
    driver.robot_state_msg_handler(sample);
  }
  // A copy of the command sample as the last cycle left it. Any thread.
  static quorvel_kesh::msg::dds_::LowCmd_ CommandSample(const QuorvelDriver& driver) {
    return driver.command_sample();
  }
  // Installs an observer of the loop's wake-ups; only while no control thread runs.
  static void SetWakeupObserver(QuorvelDriver& driver, WakeupObserver observer) {
    driver.set_wakeup_observer(std::move(observer));
  }
};

// The simulated robot's loop: at a fixed rate it takes the commands that arrived, keeps
// the last one whose CRC holds, advances the physics and publishes the state, through the
// state faults the options ask for.
// Used by the quorvel_sim program and by the simulator's tests.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <set>
#include <string>

#include "quorvel/sim/quadruped_physics.hpp"
#include "quorvel/sim/robot_link.hpp"
#include "quorvel/sim/sim_options.hpp"
#include "quorvel/sim/state_faults.hpp"

namespace quorvel::sim {

struct SimSummary {
  uint64_t steps = 0;               // loop steps, one state sample each
  uint64_t commands_received = 0;
  uint64_t bad_crc_commands = 0;    // received, ignored
  uint64_t command_writers = 0;     // distinct DDS writers whose commands arrived, bad CRC or not
  uint64_t late_steps = 0;          // steps that ended after the next one was due
  StateFaultCounts state;           // state samples made (offered), sent, dropped, withheld
  uint64_t state_unsent = 0;        // still delayed when the loop ended
  bool realtime_priority = false;   // whether the loop ran at real-time priority
  double simulated_time_s = 0.0;
  double trunk_height_m = 0.0;
  std::array<double, 2> standing_height_band{};
  // The trunk's largest downward speed while the held command has no stiffness (kp 0 on
  // every joint: a damped or limp robot).
  double fastest_unstiff_descent_mps = 0.0;
  // The gains of the command held at the end over joints 0 to 11, lowest and highest;
  // none before the first command.
  bool holding = false;
  std::array<double, 2> held_kp{};
  std::array<double, 2> held_kd{};
};

// The summary as the program prints it at exit, five lines.
std::string FormatSummary(const SimSummary& summary);

class Simulator {
 public:
  // Checks the options, loads the model and opens the DDS link. Throws
  // CommonException for options out of range (the faults' included) or a model that does
  // not load, and DdsException when the DDS entities cannot be made.
  explicit Simulator(const SimOptions& options);

  // Runs the loop on the calling thread, at real-time priority when the process may
  // raise it (normal scheduling again on return), until the duration has passed or `stop` reads
  // true (checked every step; a signal that interrupts the step's sleep is seen at once),
  // and returns the counts. Delayed state samples are sent when they fall due, between
  // steps; those not yet due at the end are not sent. A DDS failure while running throws
  // DdsException.
  SimSummary Run(const std::atomic<bool>& stop);

  const QuadrupedPhysics& physics() const { return physics_; }

 private:
  void TakeCommands(SimSummary& summary);
  void MakeState(uint32_t number);
  void SendDueState(int64_t start_ns);
  void SleepSendingState(int64_t deadline_ns, int64_t start_ns, const std::atomic<bool>& stop);

  SimOptions options_;
  StateFaults faults_;  // before the physics and the link: bad settings are refused first
  QuadrupedPhysics physics_;
  RobotLink link_;
  int physics_steps_per_step_ = 1;
  bool warned_bad_crc_ = false;
  std::set<dds_instance_handle_t> command_writers_;  // of the current run
  quorvel_kesh::msg::dds_::LowState_ state_{};
};

}  // namespace quorvel::sim

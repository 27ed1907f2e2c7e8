// The command watchdog: decides, once per control cycle, whether the driver publishes the
// caller's command or a damping command, because commands stopped coming or damping was
// asked for. QuorvelDriver keeps one and calls it under its command mutex.
#pragma once

#include <chrono>

#include "quorvel/driver/containers.hpp"

namespace quorvel::driver {

// The damping command for `command`: per joint the position set-point kept, velocity
// set-point, torque and stiffness 0, and `damping` (within 0 to 100) as the velocity gain.
containers::MotorCommand DampingCommand(const containers::MotorCommand& command, float damping);

// Not thread-safe: its owner serialises the calls.
class CommandWatchdog {
 public:
  using Clock = std::chrono::steady_clock;

  // Damps once no command came for longer than `timeout`; a zero timeout turns that off.
  // `damping` lies in 0 to 100. The timeout counts from `now`.
  void SetTimeout(Clock::duration timeout, float damping, Clock::time_point now);
  // Damps from the next cycle on, with `damping` (0 to 100), until the next command.
  void Damp(float damping);
  // A command came at `now`: damping ends and the timeout counts from `now`.
  void CommandArrived(Clock::time_point now);
  // The control thread starts at `now`: the timeout counts from `now`.
  void Restart(Clock::time_point now);

  struct Decision {
    bool damping = false;  // publish DampingCommand(command, gain)
    bool entered = false;  // damping began with this cycle
    float gain = 0.0f;
  };
  // One cycle at `now`.
  Decision Check(Clock::time_point now);

 private:
  Clock::duration timeout_{0};
  float timeout_damping_ = 0.0f;
  Clock::time_point last_activity_{};
  bool damp_requested_ = false;
  float requested_damping_ = 0.0f;
  bool damping_ = false;
};

}  // namespace quorvel::driver

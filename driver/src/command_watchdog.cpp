/*
 * Builds a damping-only motor command and decides, on each Check, whether output should be damped.
 * A Damp request holds until the next CommandArrived. A positive timeout trips once more than that
 * time has passed since SetTimeout, CommandArrived or Restart last stamped activity.
 */
#include "quorvel/driver/command_watchdog.hpp"

#include "quorvel/driver/joint_limits.hpp"

namespace quorvel::driver {

using containers::MotorCommand;

MotorCommand DampingCommand(const MotorCommand& command, float damping) {
  MotorCommand damped;
  damped.q_setpoint = command.q_setpoint;
  damped.qd_setpoint.fill(0.0f);
  damped.torque_feedforward.fill(0.0f);
  damped.stiffness.fill(0.0f);
  // Only the position setpoint and a damping gain, clamped into the gain bounds, carry over from
  // the given command.
  damped.damping.fill(Clamp(damping, GAIN_MIN, GAIN_MAX));
  return damped;
}

void CommandWatchdog::SetTimeout(Clock::duration timeout, float damping, Clock::time_point now) {
  timeout_ = timeout;
  timeout_damping_ = damping;
  last_activity_ = now;
}

void CommandWatchdog::Damp(float damping) {
  damp_requested_ = true;
  requested_damping_ = damping;
}

void CommandWatchdog::CommandArrived(Clock::time_point now) {
  damp_requested_ = false;
  last_activity_ = now;
}

void CommandWatchdog::Restart(Clock::time_point now) { last_activity_ = now; }

CommandWatchdog::Decision CommandWatchdog::Check(Clock::time_point now) {
  const bool timed_out = timeout_ > Clock::duration::zero() && now - last_activity_ > timeout_;
  Decision decision;
  decision.damping = damp_requested_ || timed_out;
  // True only on the first damping Check after a non-damping one.
  decision.entered = decision.damping && !damping_;
  decision.gain = damp_requested_ ? requested_damping_ : timeout_damping_;
  damping_ = decision.damping;
  return decision;
}

}  // namespace quorvel::driver

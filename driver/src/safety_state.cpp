#include "quorvel/driver/safety_state.hpp"

#include <algorithm>

#include "quorvel/driver/joint_limits.hpp"

namespace quorvel::driver {

using containers::MotorCommand;

const char* DampingCauseName(DampingCause cause) {
  switch (cause) {
    case DampingCause::kCommandTimeout: return "command_timeout";
    case DampingCause::kDamp: return "damp";
    case DampingCause::kExit: return "exit";
    case DampingCause::kNone: break;
  }
  return nullptr;
}

const char* SafetyModeName(SafetyStatus::Mode mode) {
  switch (mode) {
    case SafetyStatus::Mode::kRunning: return "running";
    case SafetyStatus::Mode::kDamping: return "damping";
    case SafetyStatus::Mode::kStopped: break;
  }
  return "stopped";
}

MotorCommand DampingCommand(const MotorCommand& command, float damping) {
  MotorCommand damped;
  damped.q_setpoint = command.q_setpoint;
  damped.qd_setpoint.fill(0.0f);
  damped.torque_feedforward.fill(0.0f);
  damped.stiffness.fill(0.0f);
  damped.damping.fill(Clamp(damping, GAIN_MIN, GAIN_MAX));
  return damped;
}

SafetyState::Decision SafetyState::Decide(const CommandSlot& newest, const SafetySettings& settings,
                                          SafetyClock::time_point now) {
  Decision decision;
  const auto consider = [&decision](DampingCause cause, float gain) {
    if (cause > decision.cause) {
      decision.cause = cause;
      decision.gain = gain;
    }
  };

  // Causes that hold by themselves latch the damping at the newest command.
  if (settings.exit_hold) {
    consider(DampingCause::kExit, settings.exit_damping);
  }
  const auto since = std::max(newest.arrived, settings.timeout_counts_from);
  if (settings.command_timeout > SafetyClock::duration::zero() &&
      now - since > settings.command_timeout) {
    consider(DampingCause::kCommandTimeout, settings.timeout_damping);
  }
  if (decision.cause != DampingCause::kNone) {
    latched_ = true;
    latched_sequence_ = newest.sequence;
    latched_cause_ = decision.cause;
    latched_gain_ = decision.gain;
  } else if (latched_ && newest.sequence > latched_sequence_) {
    latched_ = false;
  }
  if (latched_) {
    consider(latched_cause_, latched_gain_);
  }
  if (settings.request != DampingCause::kNone && newest.sequence <= settings.request_sequence) {
    consider(settings.request, settings.request_damping);
  }

  decision.damping = decision.cause != DampingCause::kNone;
  decision.entered = decision.damping && !damping_;
  damping_ = decision.damping;
  return decision;
}

}  // namespace quorvel::driver

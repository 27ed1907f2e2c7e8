/*
 * Decides each control cycle whether joints get the newest motor command or a damping command,
 * then bounds what is published. SafetyState::Decide collects every active DampingCause and keeps
 * the highest by enum order together with its gain. It latches causes found in the current cycle
 * until a command with a newer sequence arrives, and after damping ends it ramps gains back over
 * soft_start. PublishedCommand turns that Decision and the measured positions into the output
 * command, clamps step, velocity, torque and joint range, and reports which limits acted as bits.
 */
#include "quorvel/driver/safety_state.hpp"

#include <algorithm>
#include <cmath>

namespace quorvel::driver {

using containers::MotorCommand;

const char* DampingCauseName(DampingCause cause) {
  switch (cause) {
    case DampingCause::kCommandTimeout: return "command_timeout";
    case DampingCause::kNoState: return "no_state";
    case DampingCause::kDamp: return "damp";
    case DampingCause::kStateTimeout: return "state_timeout";
    case DampingCause::kForeignController: return "foreign_controller";
    case DampingCause::kExit: return "exit";
    case DampingCause::kEstop: return "estop";
    case DampingCause::kNone: break;
  }
  // kNone, or any value outside the listed causes, yields nullptr rather than a name.
  return nullptr;
}

const char* LimitKindName(LimitKind kind) {
  switch (kind) {
    case LimitKind::kStep: return "step";
    case LimitKind::kVelocity: return "velocity";
    case LimitKind::kTorque: break;
  }
  // kTorque and any unlisted kind both report "torque".
  return "torque";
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
  // Only the position setpoint is kept; velocity, feed-forward torque and stiffness are zeroed,
  // and every joint gets the same damping gain clamped to GAIN_MIN..GAIN_MAX.
  damped.q_setpoint = command.q_setpoint;
  damped.qd_setpoint.fill(0.0f);
  damped.torque_feedforward.fill(0.0f);
  damped.stiffness.fill(0.0f);
  damped.damping.fill(Clamp(damping, GAIN_MIN, GAIN_MAX));
  return damped;
}

namespace {

bool Expired(SafetyClock::duration timeout, SafetyClock::time_point since, SafetyClock::time_point now) {
  // A zero or negative timeout disables the check, and the elapsed time must strictly exceed the
  // timeout.
  return timeout > SafetyClock::duration::zero() && now - since > timeout;
}

bool AnyStiffness(const MotorCommand& command) {
  return std::any_of(command.stiffness.begin(), command.stiffness.end(),
                     [](float kp) { return kp > 0.0f; });
}

}  // namespace

SafetyState::Decision SafetyState::Decide(const CommandSlot& newest, const SafetySettings& settings,
                                          const Observations& observed, SafetyClock::time_point now) {
  Decision decision;
  const auto consider = [&decision](DampingCause cause, float gain) {
    // Causes compare by their enum order, so a higher cause replaces a lower one along with its
    // gain; an equal cause keeps the gain considered first.
    if (cause > decision.cause) {
      decision.cause = cause;
      decision.gain = gain;
    }
  };

  // Causes that hold by themselves latch the damping at the newest command.
  if (settings.estop) {
    consider(DampingCause::kEstop, settings.estop_damping);
  }
  if (settings.exit_hold) {
    consider(DampingCause::kExit, settings.exit_damping);
  }
  if (observed.foreign_controller) {
    consider(DampingCause::kForeignController, settings.foreign_damping);
  }
  // The state timeout counts from the later of the last state arrival and state_counts_from, or
  // from state_counts_from alone while no state has arrived.
  const auto state_since = observed.has_state ? std::max(observed.state_arrived, settings.state_counts_from)
                                              : settings.state_counts_from;
  if (Expired(settings.state_timeout, state_since, now)) {
    consider(DampingCause::kStateTimeout, settings.state_damping);
  }
  if (Expired(settings.command_timeout, std::max(newest.arrived, settings.timeout_counts_from), now)) {
    consider(DampingCause::kCommandTimeout, settings.timeout_damping);
  }
  // The latch records the newest sequence seen when a cause was found. Resending that same
  // command, for example after a timeout, therefore keeps the damping, and only a higher sequence
  // in a cycle without a fresh cause releases it.
  if (decision.cause != DampingCause::kNone) {
    latched_ = true;
    latched_sequence_ = newest.sequence;
    latched_cause_ = decision.cause;
    latched_gain_ = decision.gain;
  } else if (latched_ && newest.sequence > latched_sequence_) {
    latched_ = false;
  }
  if (latched_) {
    // This comes after the latch update, so a latched cause keeps applying in later cycles even
    // after its condition stops holding.
    consider(latched_cause_, latched_gain_);
  }
  // A requested damping covers only commands up to request_sequence, so a newer command ends it.
  // It is considered after latching and is never latched itself.
  if (settings.request != DampingCause::kNone && newest.sequence <= settings.request_sequence) {
    consider(settings.request, settings.request_damping);
  }
  // Without a measured position a step limit cannot be kept: a stiff command waits for one.
  if (std::isfinite(settings.limits.max_step) && !observed.has_state && AnyStiffness(newest.command)) {
    consider(DampingCause::kNoState, kDefaultDamping);
  }

  decision.damping = decision.cause != DampingCause::kNone;
  // entered is true only in the first cycle of a damping period.
  decision.entered = decision.damping && !damping_;
  // A ramp begins on the cycle that damping ends and starts from the last damping gain.
  if (damping_ && !decision.damping && settings.soft_start > SafetyClock::duration::zero()) {
    ramping_ = true;
    ramp_began_ = now;
    ramp_from_ = gain_;
  }
  if (decision.damping) {
    ramping_ = false;
    // A damping cycle cancels any ramp in progress.
    gain_ = decision.gain;
  } else if (ramping_) {
    // fraction is elapsed time over soft_start: with soft_start at 2 s, 0.5 s after release gives
    // 0.25. At 1 or more the ramp ends and ramp becomes 1.
    const double fraction = std::chrono::duration<double>(now - ramp_began_).count() /
                            std::chrono::duration<double>(settings.soft_start).count();
    ramping_ = settings.soft_start > SafetyClock::duration::zero() && fraction < 1.0;
    decision.ramp = ramping_ ? static_cast<float>(fraction) : 1.0f;
    decision.ramp_from = ramp_from_;
  }
  damping_ = decision.damping;
  return decision;
}

MotorCommand PublishedCommand(const MotorCommand& command, const SafetyState::Decision& decision,
                              const MotionLimits& limits, const Observations& observed,
                              const JointLimits& joint_limits, uint8_t& limited) {
  // Bit (1 << kind) of limited is set for each LimitKind that changed any joint.
  MotorCommand published = decision.damping ? DampingCommand(command, decision.gain) : command;
  limited = 0;
  const auto bound = [&limited](float& value, float lo, float hi, LimitKind kind) {
    const float bounded = Clamp(value, lo, hi);
    if (bounded != value) {
      limited |= static_cast<uint8_t>(1u << static_cast<unsigned>(kind));
      value = bounded;
    }
  };
  for (uint8_t joint = 0; joint < containers::num_motors; ++joint) {
    // Stiffness scales with ramp, and damping blends from ramp_from toward the command: ramp_from
    // 5, commanded 1 and ramp 0.25 give 5 + 0.25 * (1 - 5) = 4.
    if (decision.ramp < 1.0f) {
      published.stiffness[joint] *= decision.ramp;
      published.damping[joint] =
          decision.ramp_from + decision.ramp * (published.damping[joint] - decision.ramp_from);
    }
    // Step and joint-range limits need a measured position, so both are skipped without state. For
    // example, measured 1.0 with max_step 0.1 bounds a setpoint of 1.5 to 1.1 and sets the step
    // bit. The later joint-range clamp wins but sets no bit.
    if (observed.has_state) {
      const float measured = observed.measured_q[joint];
      bound(published.q_setpoint[joint], measured - limits.max_step, measured + limits.max_step,
            LimitKind::kStep);
      published.q_setpoint[joint] =
          Clamp(published.q_setpoint[joint], joint_limits.q_min[joint], joint_limits.q_max[joint]);
    }
    // Velocity and torque are bounded on every cycle, including while damping, with or without
    // state.
    bound(published.qd_setpoint[joint], -limits.max_velocity, limits.max_velocity, LimitKind::kVelocity);
    bound(published.torque_feedforward[joint], -limits.max_torque, limits.max_torque, LimitKind::kTorque);
  }
  return published;
}

}  // namespace quorvel::driver

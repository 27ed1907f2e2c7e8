// The driver's safety state: whether a control cycle publishes the caller's command or a
// damping command, and why; the soft start after a damping; limits of the published command
// against the measured state. Damping is latched: it begins with a cause (commands stopped,
// stale state, a stop, another controller, damp(), a block's exit) and ends only with a
// command that arrived after every cause had cleared. QuorvelDriver's control cycle decides
// with it once per cycle.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "quorvel/driver/containers.hpp"
#include "quorvel/driver/joint_limits.hpp"

namespace quorvel::driver {

using SafetyClock = std::chrono::steady_clock;

// Why the driver damps. The order is the precedence when several causes hold at once.
enum class DampingCause : uint8_t {
  kNone,
  kCommandTimeout,     // no command for longer than the command timeout
  kNoState,            // a stiff command under a step limit before any state sample
  kDamp,               // damp()
  kStateTimeout,       // no state sample for longer than the state timeout
  kForeignController,  // another writer of the command topic, in exclusive mode
  kExit,               // a block's exit
  kEstop,              // estop(), until rearm() and a new command
};
constexpr size_t kDampingCauses = 8;  // kNone included

// "command_timeout", "no_state", "damp", "state_timeout", "foreign_controller", "exit",
// "estop"; nullptr for kNone.
const char* DampingCauseName(DampingCause cause);

// The damping command for `command`: per joint the position set-point kept, velocity
// set-point, torque and stiffness 0, and `damping` (within 0 to 100) as the velocity gain.
containers::MotorCommand DampingCommand(const containers::MotorCommand& command, float damping);

// A command as handed in: `sequence` counts the commands from 1 (0: none yet).
struct CommandSlot {
  containers::MotorCommand command;
  uint64_t sequence = 0;
  SafetyClock::time_point arrived{};
};

// Bounds of the published command against the measured state; infinity: no bound.
struct MotionLimits {
  float max_step = std::numeric_limits<float>::infinity();      // |q - measured q|, rad
  float max_velocity = std::numeric_limits<float>::infinity();  // |dq|, rad/s
  float max_torque = std::numeric_limits<float>::infinity();    // |tau|, N m
};

// The kinds of motion limit, as counted.
enum class LimitKind : uint8_t { kStep, kVelocity, kTorque };
constexpr size_t kLimitKinds = 3;
// "step", "velocity", "torque".
const char* LimitKindName(LimitKind kind);

// What the driver's callers ask for, read whole by each cycle.
struct SafetySettings {
  // The command watchdog: damping once no command came for longer than `command_timeout`
  // (zero: off), counted from the newest command or `timeout_counts_from`, whichever is
  // later (the watchdog's setting and the loop's start).
  SafetyClock::duration command_timeout{0};
  float timeout_damping = 2.0f;
  SafetyClock::time_point timeout_counts_from{};
  // Stale state: damping once no state sample came for longer than `state_timeout` (zero:
  // off), counted from the newest sample or `state_counts_from`, whichever is later.
  SafetyClock::duration state_timeout{0};
  float state_damping = 2.0f;
  SafetyClock::time_point state_counts_from{};
  // Damping asked for by a call (damp(), the end of a block, a re-arm): it holds while no
  // command newer than `request_sequence` has come.
  DampingCause request = DampingCause::kNone;
  float request_damping = 2.0f;
  uint64_t request_sequence = 0;
  // While a block exits: damping, whatever commands come meanwhile.
  bool exit_hold = false;
  float exit_damping = 2.0f;
  // The latched stop: damping, whatever commands come, until re-armed.
  bool estop = false;
  float estop_damping = 2.0f;
  // Exclusive mode's damping gain when another controller appears.
  float foreign_damping = 2.0f;
  // The gains ramp from the damping command's to the commanded ones over this time after
  // a damping ends (zero: at once).
  SafetyClock::duration soft_start{0};
  MotionLimits limits;
};

// What the cycle observes besides the callers' wishes.
struct Observations {
  bool has_state = false;                  // a state sample arrived since initialize
  SafetyClock::time_point state_arrived{};  // the newest one's arrival
  containers::JointArray measured_q{};      // its joint positions
  bool foreign_controller = false;          // exclusive mode sees another writer of commands
};

// The damping gain kNoState uses: the default of every damping.
constexpr float kDefaultDamping = 2.0f;

// The state between cycles. Not thread-safe: one cycle at a time.
class SafetyState {
 public:
  struct Decision {
    bool damping = false;  // publish DampingCommand(command, gain)
    bool entered = false;  // damping began with this cycle
    float gain = 0.0f;
    DampingCause cause = DampingCause::kNone;
    // Below 1 while the gains ramp after a damping: how far they are from the damping
    // command's (0) to the commanded ones (1); `ramp_from` is that damping's gain.
    float ramp = 1.0f;
    float ramp_from = 0.0f;
  };

  // One cycle at `now`, with the newest command, settings and observations.
  Decision Decide(const CommandSlot& newest, const SafetySettings& settings,
                  const Observations& observed, SafetyClock::time_point now);

  bool damping() const { return damping_; }

 private:
  bool damping_ = false;
  float gain_ = 0.0f;
  // Set while a cause that holds by itself held at some cycle and no command newer than
  // `latched_sequence_` has come since.
  bool latched_ = false;
  uint64_t latched_sequence_ = 0;
  DampingCause latched_cause_ = DampingCause::kNone;
  float latched_gain_ = 0.0f;
  // The soft start after the last damping.
  SafetyClock::time_point ramp_began_{};
  float ramp_from_ = 0.0f;
  bool ramping_ = false;
};

// What a cycle publishes for `decision`: the command, or its damping command, with the
// ramped gains, then bounded by `limits` against the measured positions (and the joint
// limits again, which win where a joint is measured outside them). Sets bit k of
// `limited` for each LimitKind k that changed a value.
containers::MotorCommand PublishedCommand(const containers::MotorCommand& command,
                                          const SafetyState::Decision& decision,
                                          const MotionLimits& limits,
                                          const Observations& observed,
                                          const JointLimits& joint_limits, uint8_t& limited);

// What safety_status() reports.
struct SafetyStatus {
  enum class Mode : uint8_t { kStopped, kRunning, kDamping };
  Mode mode = Mode::kStopped;
  // The cause of the current damping, or of the last one; kNone when there was none.
  DampingCause cause = DampingCause::kNone;
  double since_s = 0.0;  // seconds in the current mode
  bool estopped = false;  // the latched stop holds (until rearm)
  // Entries into damping since the driver was made, by cause (index: the cause's value).
  std::array<uint64_t, kDampingCauses> trips{};
  // Cycles in which a motion limit changed the command, by kind.
  std::array<uint64_t, kLimitKinds> limited{};
  // State samples refused because another writer than the locked one sent them.
  uint64_t states_refused = 0;
};

// "stopped", "running", "damping".
const char* SafetyModeName(SafetyStatus::Mode mode);

}  // namespace quorvel::driver

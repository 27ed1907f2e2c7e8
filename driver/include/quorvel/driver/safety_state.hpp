// The driver's safety state: whether a control cycle publishes the caller's command or a
// damping command, and why. Damping is latched: it begins with a cause (commands stopped,
// damp(), a block's exit) and ends only with a command that arrived after every cause had
// cleared. QuorvelDriver's control cycle decides with it once per cycle.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "quorvel/driver/containers.hpp"

namespace quorvel::driver {

using SafetyClock = std::chrono::steady_clock;

// Why the driver damps. The order is the precedence when several causes hold at once.
enum class DampingCause : uint8_t { kNone, kCommandTimeout, kDamp, kExit };
constexpr size_t kDampingCauses = 4;  // kNone included

// "command_timeout", "damp", "exit"; nullptr for kNone.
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

// What the driver's callers ask for, read whole by each cycle.
struct SafetySettings {
  // The command watchdog: damping once no command came for longer than `command_timeout`
  // (zero: off), counted from the newest command or `timeout_counts_from`, whichever is
  // later (the watchdog's setting and the loop's start).
  SafetyClock::duration command_timeout{0};
  float timeout_damping = 2.0f;
  SafetyClock::time_point timeout_counts_from{};
  // Damping asked for by a call (damp(), the end of a block): it holds while no command
  // newer than `request_sequence` has come.
  DampingCause request = DampingCause::kNone;
  float request_damping = 2.0f;
  uint64_t request_sequence = 0;
  // While a block exits: damping, whatever commands come meanwhile.
  bool exit_hold = false;
  float exit_damping = 2.0f;
};

// What safety_status() reports.
struct SafetyStatus {
  enum class Mode : uint8_t { kStopped, kRunning, kDamping };
  Mode mode = Mode::kStopped;
  // The cause of the current damping, or of the last one; kNone when there was none.
  DampingCause cause = DampingCause::kNone;
  double since_s = 0.0;  // seconds in the current mode
  // Entries into damping since the driver was made, by cause (index: the cause's value).
  std::array<uint64_t, kDampingCauses> trips{};
};

// "stopped", "running", "damping".
const char* SafetyModeName(SafetyStatus::Mode mode);

// The state between cycles. Not thread-safe: one cycle at a time.
class SafetyState {
 public:
  struct Decision {
    bool damping = false;  // publish DampingCommand(command, gain)
    bool entered = false;  // damping began with this cycle
    float gain = 0.0f;
    DampingCause cause = DampingCause::kNone;
  };

  // One cycle at `now`, with the newest command and settings.
  Decision Decide(const CommandSlot& newest, const SafetySettings& settings,
                  SafetyClock::time_point now);

  bool damping() const { return damping_; }

 private:
  bool damping_ = false;
  // Set while a cause that holds by itself (the timeout, a block's exit) held at some cycle
  // and no command newer than `latched_sequence_` has come since.
  bool latched_ = false;
  uint64_t latched_sequence_ = 0;
  DampingCause latched_cause_ = DampingCause::kNone;
  float latched_gain_ = 0.0f;
};

}  // namespace quorvel::driver

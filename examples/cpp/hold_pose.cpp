// hold_pose: raises the robot into the standing pose with a stiffness ramp, holds it for a
// few seconds while printing its state twice a second, lays it down damped, and says
// whether the pose held. Runs unchanged against quorvel_sim and against the robot:
//   hold_pose [INTERFACE [SECONDS]]        (defaults: lo, 3)
// Exit status: 0 when the pose held; 1 when it did not, when no state came from the robot
// or when DDS could not start on the interface; 2 for bad arguments.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "quorvel/driver/quorvel_driver.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using quorvel::containers::JointArray;
using quorvel::containers::MotorCommand;

constexpr int64_t kControlPeriodUs = 2000;    // 500 Hz
constexpr float kStiffness = 60.0f;           // Nm/rad, once the ramp is done
constexpr float kDamping = 3.0f;              // Nm s/rad
constexpr double kRampSeconds = 1.5;          // stiffness 0 to kStiffness, lying to standing
constexpr double kCommandTimeoutS = 0.25;     // no command for this long: the driver damps
constexpr double kFirstStateTimeoutS = 5.0;
constexpr double kStateTimeoutS = 1.0;        // 500 samples missed at 500 Hz: the robot is gone
constexpr float kJointTolerance = 0.1f;       // rad: how far a held joint may sag
constexpr int kFootContactN = 5;              // foot force that counts as standing on it
constexpr auto kPrintInterval = std::chrono::milliseconds(500);
constexpr double kMaxSeconds = 24 * 3600.0;
constexpr double kPi = 3.14159265358979323846;

// The standing pose is the default command's: 0.0, 0.9, -1.8 rad per leg.
const JointArray kStandingPose = MotorCommand{}.q_setpoint;

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// 0 to 1 with zero slope at both ends, so the robot neither jerks at the start nor
// overshoots at the end.
float Smoothstep(double s) {
  const double clamped = std::clamp(s, 0.0, 1.0);
  return static_cast<float>(0.5 - 0.5 * std::cos(kPi * clamped));
}

void PrintState(const QuorvelDriver& driver, double elapsed_s) {
  const auto motors = driver.get_motor_state();
  const auto imu = driver.get_imu_state();
  const auto feet = driver.get_low_state();
  std::printf("t %4.1f s  q [rad]:", elapsed_s);
  for (size_t joint = 0; joint < motors.q.size(); ++joint) {
    std::printf("%s%6.2f", joint % 3 == 0 ? "  " : " ", motors.q[joint]);
  }
  std::printf("  rpy [rad]: %5.2f %5.2f %5.2f  foot force: %d %d %d %d\n", imu.rpy[0], imu.rpy[1],
              imu.rpy[2], feet.foot_force[0], feet.foot_force[1], feet.foot_force[2],
              feet.foot_force[3]);
}

// Prints a failed status; true when it is OK.
bool Succeeded(const absl::Status& status) {
  if (!status.ok()) {
    std::fprintf(stderr, "hold_pose: %s\n", status.ToString().c_str());
  }
  return status.ok();
}

// The verdict on the pose the robot holds now; true when it holds the standing pose.
bool Verdict(const QuorvelDriver& driver, double seconds) {
  const auto q = driver.get_motor_state().q;
  float largest_error = 0.0f;
  for (size_t joint = 0; joint < q.size(); ++joint) {
    largest_error = std::max(largest_error, std::fabs(q[joint] - kStandingPose[joint]));
  }
  int feet_down = 0;
  for (int16_t force : driver.get_low_state().foot_force) {
    feet_down += force > kFootContactN ? 1 : 0;
  }
  const bool held = largest_error <= kJointTolerance && feet_down == 4;
  std::printf("%s: %s the standing pose for %g s: largest joint error %.3f rad (at most %.3f), %d of 4 "
              "feet on the ground\n",
              held ? "PASS" : "FAIL", held ? "held" : "did not hold", seconds, largest_error, kJointTolerance,
              feet_down);
  return held;
}

int Hold(const std::string& interface, double seconds) {
  QuorvelDriver driver(interface, kControlPeriodUs);
  // Should this program stop sending commands (hung, killed, stopped in a debugger), the
  // driver damps the joints instead of holding the last command for ever.
  driver.set_command_timeout(kCommandTimeoutS);
  driver.set_overrun_messages(false);  // counted, and printed once at the end
  if (!Succeeded(driver.initialize())) return 1;
  if (!driver.wait_for_state(kFirstStateTimeoutS)) {
    std::fprintf(stderr, "hold_pose: no state from the robot on interface %s within %g s (is quorvel_sim running?)\n",
                 interface.c_str(), kFirstStateTimeoutS);
    return 1;
  }

  // The ramp starts where the joints are, with no stiffness: the first command moves nothing.
  const JointArray start = driver.get_motor_state().q;
  MotorCommand command;
  command.q_setpoint = start;
  command.damping.fill(kDamping);
  driver.update_command(command);
  if (!Succeeded(driver.initialize_thread())) return 1;
  std::printf("hold_pose: standing up on interface %s, then holding for %g s\n", interface.c_str(), seconds);

  const auto begin = Clock::now();
  const auto hold_end = begin + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(kRampSeconds + seconds));
  auto next_print = begin;
  bool state_flowing = true;
  // One command per state sample: paced by the robot, and within the watchdog's timeout.
  while (Clock::now() < hold_end) {
    if (!driver.wait_for_state(kStateTimeoutS)) {
      state_flowing = false;
      break;
    }
    const float ramp = Smoothstep(Seconds(Clock::now() - begin) / kRampSeconds);
    for (size_t joint = 0; joint < start.size(); ++joint) {
      command.q_setpoint[joint] = start[joint] + ramp * (kStandingPose[joint] - start[joint]);
    }
    command.stiffness.fill(ramp * kStiffness);
    driver.update_command(command);
    if (Clock::now() >= next_print) {
      PrintState(driver, Seconds(Clock::now() - begin));
      next_print += kPrintInterval;
    }
  }

  const bool held = state_flowing && Verdict(driver, seconds);
  if (!state_flowing) {
    std::printf("FAIL: the robot's state stopped for more than %g s\n", kStateTimeoutS);
  }
  // Lays the robot down: damping for the exit damping time (0.5 s), then the thread stops
  // and the robot keeps the damping command.
  driver.damp_and_stop();
  const auto loop = driver.loop_stats();
  std::printf("control loop: %llu cycles, %llu overruns, wake-up lateness median %.0f us, max %.0f us\n",
              static_cast<unsigned long long>(loop.cycles), static_cast<unsigned long long>(loop.overruns),
              loop.late_median_us, loop.late_max_us);
  return held ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string interface = argc > 1 ? argv[1] : "lo";
  char* end = nullptr;
  const double seconds = argc > 2 ? std::strtod(argv[2], &end) : 3.0;
  if (argc > 3 || (argc > 2 && *end != '\0') || !(seconds > 0.0 && seconds <= kMaxSeconds)) {
    std::fprintf(stderr, "usage: hold_pose [INTERFACE [SECONDS]]   (0 < SECONDS <= 86400)\n");
    return 2;
  }
  try {
    return Hold(interface, seconds);
  } catch (const std::exception& e) {
    // A wrong interface name ends here: the message names it and the interfaces that exist.
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

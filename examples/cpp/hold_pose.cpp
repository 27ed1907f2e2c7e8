// hold_pose: holds the robot in the pose it is in for a few seconds and prints its state
// twice a second. Runs unchanged against quorvel_sim and against the robot:
//   hold_pose [INTERFACE [SECONDS]]        (defaults: lo, 3)
// Exits with 1 when no state arrives from the robot or DDS cannot start, 2 for bad arguments.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

#include "quorvel/driver/quorvel_driver.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kControlPeriodUs = 2000;  // 500 Hz
constexpr float kStiffness = 40.0f;         // Nm/rad
constexpr float kDamping = 2.0f;            // Nm s/rad
constexpr auto kPrintInterval = std::chrono::milliseconds(500);
constexpr auto kStateTimeout = std::chrono::seconds(2);
constexpr double kMaxSeconds = 24 * 3600.0;

// A state sample has arrived once the IMU quaternion is no longer all zero.
bool WaitForState(const QuorvelDriver& driver) {
  const auto deadline = Clock::now() + kStateTimeout;
  while (Clock::now() < deadline) {
    for (float component : driver.get_imu_state().quaternion) {
      if (component != 0.0f) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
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

int Hold(const std::string& interface, double seconds) {
  QuorvelDriver driver(interface, kControlPeriodUs);
  if (!Succeeded(driver.initialize())) return 1;
  if (!WaitForState(driver)) {
    std::fprintf(stderr, "hold_pose: no state from the robot on interface %s\n", interface.c_str());
    return 1;
  }
  // The set-points are where the joints are now: holding moves nothing.
  quorvel::containers::MotorCommand command;
  command.q_setpoint = driver.get_motor_state().q;
  command.stiffness.fill(kStiffness);
  command.damping.fill(kDamping);
  driver.update_command(command);
  if (!Succeeded(driver.initialize_thread())) return 1;
  std::printf("hold_pose: holding the pose on interface %s for %g s\n", interface.c_str(), seconds);
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(seconds));
  for (auto next_print = start; next_print < end; next_print += kPrintInterval) {
    std::this_thread::sleep_until(next_print);
    PrintState(driver, std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::this_thread::sleep_until(end);
  return Succeeded(driver.stop_thread()) ? 0 : 1;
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
    std::fprintf(stderr, "hold_pose: %s\n", e.what());
    return 1;
  }
}

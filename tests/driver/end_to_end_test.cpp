// The driver against a peer process that plays the robot on the loopback interface: the
// peer checks every command sample and the period, and its state comes back through the
// getters.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "peer/robot_peer_state.hpp"
#include "quorvel/driver/quorvel_driver.hpp"

// Passed to posix_spawn so the peer inherits this test process's environment.
extern char** environ;

namespace {

using quorvel::containers::MotorCommand;
using namespace std::chrono_literals;

// exit_code stays -1 until Wait reaps the peer, and also when the peer did not exit normally.
struct PeerResult {
  int exit_code = -1;
  std::string output;
};

// Runs robot_peer with `arguments`; ReadLine reads its report line, Wait collects its exit
// code and the rest of its output.
class Peer {
 public:
  // The peer's standard output goes into the pipe's write end, and the child closes the read end.
  // argv starts with the peer's own path and ends with nullptr, as posix_spawn requires.
  explicit Peer(const std::vector<std::string>& arguments) {
    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    // The const_casts only fit posix_spawn's char* signature. The strings belong to `arguments`,
    // which outlives the call.
    std::vector<char*> argv{const_cast<char*>(ROBOT_PEER_PATH)};
    for (const auto& argument : arguments) {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, ROBOT_PEER_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must be closed. Otherwise the pipe never reaches end of
    // file and Wait's read loop would block even after the peer exits.
    close(pipe_fds[1]);
    output_ = fdopen(pipe_fds[0], "r");
  }

  ~Peer() { Wait(); }

  // Reads one line of at most 255 characters, or returns "" at end of file. The line is also kept
  // in the result, so Wait's output includes it.
  std::string ReadLine() {
    char buffer[256];
    if (fgets(buffer, sizeof(buffer), output_) == nullptr) {
      return "";
    }
    result_.output += buffer;
    return buffer;
  }

  // Drains whatever output remains, then reaps the child. The output_ guard makes a second call,
  // such as the destructor's after an explicit Wait, return the stored result without waiting
  // again.
  PeerResult Wait() {
    if (output_ != nullptr) {
      char buffer[256];
      while (fgets(buffer, sizeof(buffer), output_) != nullptr) {
        result_.output += buffer;
      }
      fclose(output_);
      output_ = nullptr;
      int status = 0;
      waitpid(pid_, &status, 0);
      result_.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return result_;
  }

 private:
  pid_t pid_ = -1;
  FILE* output_ = nullptr;
  PeerResult result_;
};

// Uses exact float equality against the peer's own State(), so it is true only once a sample has
// come through every getter unchanged. Any single mismatch returns false.
bool StateArrived(const QuorvelDriver& driver) {
  const auto expected = robot_peer::State();
  const auto motors = driver.get_motor_state();
  const auto imu = driver.get_imu_state();
  for (int joint = 0; joint < 12; ++joint) {
    const auto& record = expected.motor_state()[joint];
    if (motors.q[joint] != record.q() || motors.qd[joint] != record.dq() ||
        motors.qdd[joint] != record.ddq() || motors.torque_estimate[joint] != record.tau_est()) {
      return false;
    }
  }
  return imu.quaternion == expected.imu_state().quaternion() &&
         imu.gyroscope == expected.imu_state().gyroscope() &&
         imu.accelerometer == expected.imu_state().accelerometer() &&
         imu.rpy == expected.imu_state().rpy() &&
         driver.get_low_state().foot_force == expected.foot_force();
}

// q_setpoint stays at its default. Every other field differs per joint, so a swapped joint would
// show; for example, joint 0 gets qd -3, torque -6, stiffness 20 and damping 0.
MotorCommand TestCommand() {
  MotorCommand command;
  for (int joint = 0; joint < 12; ++joint) {
    command.qd_setpoint[joint] = 0.5f * joint - 3.0f;
    command.torque_feedforward[joint] = joint - 6.0f;
    command.stiffness[joint] = 20.0f + joint;
    command.damping[joint] = 0.25f * joint;
  }
  return command;
}

// Every array out of its bounds somewhere, and what the joint limits make of it on the wire
// (from the limit table, not from the driver's code).
MotorCommand OutOfRangeCommand() {
  MotorCommand command = TestCommand();
  command.q_setpoint[1] = 5.0f;
  command.q_setpoint[7] = -5.0f;
  command.q_setpoint[2] = 0.0f;
  command.qd_setpoint[4] = 25.0f;
  command.qd_setpoint[5] = -std::numeric_limits<float>::infinity();
  command.torque_feedforward[2] = 50.0f;
  command.torque_feedforward[1] = 50.0f;
  command.torque_feedforward[9] = -30.0f;
  command.stiffness[0] = -1.0f;
  command.stiffness[11] = 1000.0f;
  command.damping[6] = 150.0f;
  command.damping[3] = -0.5f;
  return command;
}

// Matches OutOfRangeCommand field by field. Limits are per joint: torque 50 becomes 45.3 on joint
// 2 but 23.7 on joint 1. An infinite velocity becomes -10, and gains go to 0 below and 100 above.
MotorCommand ClampedOutOfRangeCommand() {
  MotorCommand command = TestCommand();
  command.q_setpoint[1] = 3.4907f;
  command.q_setpoint[7] = -0.5236f;
  command.q_setpoint[2] = -0.83776f;
  command.qd_setpoint[4] = 10.0f;
  command.qd_setpoint[5] = -10.0f;
  command.torque_feedforward[2] = 45.3f;
  command.torque_feedforward[1] = 23.7f;
  command.torque_feedforward[9] = -23.7f;
  command.stiffness[0] = 0.0f;
  command.stiffness[11] = 100.0f;
  command.damping[6] = 100.0f;
  command.damping[3] = 0.0f;
  return command;
}

// Emits five values per joint, in the order q, qd, torque, stiffness, damping, for 60 arguments in
// all. "%.9g" prints enough digits for a float to read back exactly, which lets the peer compare
// exact values.
std::vector<std::string> CommandArguments(const MotorCommand& command) {
  std::vector<std::string> arguments;
  for (int joint = 0; joint < 12; ++joint) {
    for (float value : {command.q_setpoint[joint], command.qd_setpoint[joint],
                        command.torque_feedforward[joint], command.stiffness[joint],
                        command.damping[joint]}) {
      char text[32];
      std::snprintf(text, sizeof(text), "%.9g", value);
      arguments.push_back(text);
    }
  }
  return arguments;
}

// Parses the digits right after the 17-character key, and returns -1 when the key is absent.
int64_t MedianPeriod(const std::string& output) {
  const auto at = output.find("median_period_us=");
  return at == std::string::npos ? -1 : std::stoll(output.substr(at + 17));
}

struct EndToEndCase {
  const char* name;
  int64_t period_us;
  MotorCommand (*handed)();    // null: a fresh driver publishes the default command
  MotorCommand (*on_wire)();   // what the peer must receive
};

class EndToEndTest : public testing::TestWithParam<EndToEndCase> {};

// The peer starts first with the sample count, the period and, optionally, the expected command.
// The command is handed over before the loop starts, so its first sample already carries it. Exit
// code 0 means every check in the peer passed. The median must lie between half and twice the
// period, for example 1000 to 4000 us at 2000 us.
TEST_P(EndToEndTest, PeerSeesSoundSamplesAtThePeriodAndItsStateComesBack) {
  const EndToEndCase& c = GetParam();
  constexpr int samples = 150;
  std::vector<std::string> arguments{std::to_string(samples), std::to_string(c.period_us)};
  if (c.on_wire != nullptr) {
    const auto command_arguments = CommandArguments(c.on_wire());
    arguments.insert(arguments.end(), command_arguments.begin(), command_arguments.end());
  }
  Peer peer(arguments);

  QuorvelDriver driver("lo", c.period_us);
  ASSERT_TRUE(driver.initialize().ok());
  if (c.handed != nullptr) {
    driver.update_command(c.handed());
  }
  ASSERT_TRUE(driver.initialize_thread().ok());
  // The report is read while the loop still publishes, so its median comes from running samples.
  const std::string report = peer.ReadLine();
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!StateArrived(driver) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(StateArrived(driver)) << "the peer's state never reached the getters";
  EXPECT_TRUE(driver.stop_thread().ok());

  const PeerResult result = peer.Wait();
  EXPECT_EQ(result.exit_code, 0) << result.output;
  const int64_t median = MedianPeriod(report);
  EXPECT_GE(median, c.period_us / 2) << result.output;
  EXPECT_LE(median, c.period_us * 2) << result.output;
}

// The test names come from each case's name field, for example
// Loopback/EndToEndTest.PeerSeesSoundSamplesAtThePeriodAndItsStateComesBack/Default.
INSTANTIATE_TEST_SUITE_P(
    Loopback, EndToEndTest,
    testing::Values(EndToEndCase{"Default", 1000, nullptr, nullptr},
                    EndToEndCase{"UpdatedCommand", 2000, TestCommand, TestCommand},
                    EndToEndCase{"OutOfRangeArrivesClamped", 2000, OutOfRangeCommand,
                                 ClampedOutOfRangeCommand}),
    [](const testing::TestParamInfo<EndToEndCase>& info) { return std::string(info.param.name); });

}  // namespace

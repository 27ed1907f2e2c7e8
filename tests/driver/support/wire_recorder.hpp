// Test support for the driver: a recorder of the command samples that reach "rt/lowcmd",
// and what a damped or a commanded sample looks like.
#pragma once

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "driver/peer/command_reader.hpp"
#include "quorvel/driver/command_sample.hpp"
#include "quorvel/driver/containers.hpp"

namespace driver_test {

using quorvel::containers::MotorCommand;
using quorvel_kesh::msg::dds_::LowCmd_;
using namespace std::chrono_literals;

// Records the command samples that reach "rt/lowcmd" in this process, as a robot sees them,
// with the time the driver wrote each.
class WireRecorder {
 public:
  struct Sample {
    std::chrono::system_clock::time_point written;
    LowCmd_ command;
  };

  WireRecorder()
      : reader_([this](const LowCmd_& command, std::chrono::system_clock::time_point written) {
          std::lock_guard<std::mutex> lock(mutex_);
          samples_.push_back({written, command});
        }) {}

  std::vector<Sample> Samples() {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
  }

  // Waits until a recorded sample satisfies `wanted`; the index of the first one, or -1.
  template <typename Predicate>
  int WaitFor(Predicate wanted, std::chrono::steady_clock::duration timeout = 5s) {
    const auto give_up = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < give_up) {
      const auto samples = Samples();
      for (size_t i = 0; i < samples.size(); ++i) {
        if (wanted(samples[i].command)) return static_cast<int>(i);
      }
      std::this_thread::sleep_for(2ms);
    }
    return -1;
  }

 private:
  std::mutex mutex_;
  std::vector<Sample> samples_;
  robot_peer::CommandReader reader_;
};

inline bool Damped(const LowCmd_& sample, float gain, const MotorCommand& command) {
  for (int joint = 0; joint < 12; ++joint) {
    const auto& motor = sample.motor_cmd()[joint];
    if (motor.kp() != 0.0f || motor.kd() != gain || motor.tau() != 0.0f || motor.dq() != 0.0f ||
        motor.q() != command.q_setpoint[joint]) {
      return false;
    }
  }
  return sample.crc() == quorvel::driver::CommandSampleCrc(sample);
}

inline bool Commanded(const LowCmd_& sample, const MotorCommand& command) {
  return sample.motor_cmd()[5].kp() == command.stiffness[5] &&
         sample.motor_cmd()[5].kd() == command.damping[5];
}

inline MotorCommand StiffCommand() {
  MotorCommand command;
  command.stiffness.fill(30.0f);
  command.damping.fill(1.0f);
  command.torque_feedforward.fill(0.5f);
  return command;
}

}  // namespace driver_test

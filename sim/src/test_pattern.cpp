/*
 * Overwrites a state sample with a pattern computed from its number. Every motor and IMU field is
 * n plus its own fixed offset, foot force is n plus the foot index, and tick carries the full
 * number. The CRC is computed last so that it covers the pattern.
 */
#include "quorvel/sim/test_pattern.hpp"

#include "quorvel/sim/sample_crc.hpp"

namespace quorvel::sim {

void FillTestPattern(uint32_t number, quorvel_kesh::msg::dds_::LowState_& state) {
  // Wrapping at 2^20 keeps n plus the largest offset, 60, below 2^24, so each value is exact in a
  // float.
  const uint32_t n = number % (1u << 20);
  const auto value = [n](uint32_t offset) { return static_cast<float>(n + offset); };
  for (uint32_t joint = 0; joint < 12; ++joint) {
    auto& motor = state.motor_state()[joint];
    motor.q() = value(joint);
    motor.dq() = value(12 + joint);
    motor.ddq() = value(24 + joint);
    motor.tau_est() = value(36 + joint);
  }
  auto& imu = state.imu_state();
  for (uint32_t i = 0; i < 4; ++i) imu.quaternion()[i] = value(48 + i);
  for (uint32_t i = 0; i < 3; ++i) {
    imu.gyroscope()[i] = value(52 + i);
    imu.accelerometer()[i] = value(55 + i);
    imu.rpy()[i] = value(58 + i);
  }
  for (uint32_t foot = 0; foot < 4; ++foot) {
    // Taking the value modulo 2^15 keeps it within the non-negative range of int16_t.
    state.foot_force()[foot] = static_cast<int16_t>((n + foot) % (1u << 15));
  }
  state.tick() = number;
  state.crc() = StateCrc(state);
}

}  // namespace quorvel::sim

// The test pattern: every field a driver reads carries the sample's number plus its own
// fixed offset, the pattern wraps before its values stop being exact floats, and the
// sample stays a valid one.
#include "quorvel/sim/test_pattern.hpp"

#include <gtest/gtest.h>

#include "quorvel/sim/sample_crc.hpp"

namespace quorvel::sim {
namespace {

using quorvel_kesh::msg::dds_::LowState_;

TEST(TestPatternTest, EveryReadFieldIsTheNumberPlusItsOffset) {
  LowState_ state{};
  state.bms_state().soc() = 77;
  FillTestPattern(1000, state);
  EXPECT_EQ(state.motor_state()[0].q(), 1000.0f);
  EXPECT_EQ(state.motor_state()[11].q(), 1011.0f);
  EXPECT_EQ(state.motor_state()[0].dq(), 1012.0f);
  EXPECT_EQ(state.motor_state()[5].ddq(), 1029.0f);
  EXPECT_EQ(state.motor_state()[11].tau_est(), 1047.0f);
  EXPECT_EQ(state.imu_state().quaternion()[0], 1048.0f);
  EXPECT_EQ(state.imu_state().quaternion()[3], 1051.0f);
  EXPECT_EQ(state.imu_state().gyroscope()[2], 1054.0f);
  EXPECT_EQ(state.imu_state().accelerometer()[0], 1055.0f);
  EXPECT_EQ(state.imu_state().rpy()[2], 1060.0f);
  EXPECT_EQ(state.foot_force()[0], 1000);
  EXPECT_EQ(state.foot_force()[3], 1003);
  EXPECT_EQ(state.tick(), 1000u);
  EXPECT_EQ(state.bms_state().soc(), 77) << "fields a driver does not read keep their values";
  EXPECT_EQ(state.crc(), StateCrc(state));
}

TEST(TestPatternTest, NumbersWrapAt2To20AndFootForcesAt2To15) {
  LowState_ state{};
  FillTestPattern((1u << 20) + 5, state);
  EXPECT_EQ(state.motor_state()[0].q(), 5.0f);
  EXPECT_EQ(state.tick(), (1u << 20) + 5) << "the tick keeps the whole number";
  FillTestPattern((1u << 20) - 1, state);
  EXPECT_EQ(state.imu_state().rpy()[2], 1048635.0f) << "2^20 - 1 + 60, exact as a float";
  EXPECT_EQ(state.foot_force()[0], 32767);
  EXPECT_EQ(state.foot_force()[1], 0);
}

}  // namespace
}  // namespace quorvel::sim

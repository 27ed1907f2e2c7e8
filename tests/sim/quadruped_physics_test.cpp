// The robot model and the motor law, without DDS: the model stands under a PD hold, is
// limp without one, clamps torques to its motor limits and survives bad numbers.
#include "quorvel/sim/quadruped_physics.hpp"

#include <gtest/gtest.h>
#include <mujoco/mujoco.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "quorvel/common/exception.hpp"
#include "quorvel/driver/containers.hpp"
#include "quorvel/driver/joint_limits.hpp"
#include "quorvel/sim/sample_crc.hpp"

namespace quorvel::sim {
namespace {

using quorvel_kesh::msg::dds_::LowState_;

// The knee target for the first stand-up ramp.
constexpr double kLyingKnee = -2.6;

// Every joint gets the entry of `leg` for its place in the leg, joint % 3, so all legs take one
// pose; the gains are kp and kd, and the two remaining fields are zero.
JointTargets PoseTargets(const std::array<double, 3>& leg, double kp, double kd) {
  JointTargets targets{};
  for (int joint = 0; joint < kJointCount; ++joint) {
    targets[joint] = {leg[joint % 3], 0.0, kp, kd, 0.0};
  }
  return targets;
}

void Simulate(QuadrupedPhysics& physics, double seconds) {
  // The whole number of steps in `seconds`: with a 0.002 s step, 0.5 s gives 250 steps, and any
  // remainder is dropped.
  const int steps = static_cast<int>(seconds / physics.TimeStep());
  for (int i = 0; i < steps; ++i) {
    physics.Step();
  }
}

// Ramps every joint from its current position to `leg` over `seconds`, as a stand-up
// controller does, then holds.
void RampTo(QuadrupedPhysics& physics, const std::array<double, 3>& leg, double seconds) {
  std::array<double, kJointCount> start{};
  for (int joint = 0; joint < kJointCount; ++joint) start[joint] = physics.JointPosition(joint);
  const int steps = static_cast<int>(seconds / physics.TimeStep());
  // Starting at i = 1, the first target is already one step away from start, and the last one,
  // with s = 1, is exactly `leg`.
  for (int i = 1; i <= steps; ++i) {
    const double s = static_cast<double>(i) / steps;
    JointTargets targets = PoseTargets(leg, 60.0, 3.0);
    for (int joint = 0; joint < kJointCount; ++joint) {
      // Linear interpolation for each joint from its own starting position.
      targets[joint].q = start[joint] + s * (leg[joint % 3] - start[joint]);
    }
    // A new hold before every step, with gains 60 and 3.
    physics.Hold(targets);
    physics.Step();
  }
}

class QuadrupedPhysicsTest : public ::testing::Test {
 protected:
  // Each test loads its own model from QUORVEL_SIM_MODEL.
  QuadrupedPhysics physics{QUORVEL_SIM_MODEL};
};

TEST_F(QuadrupedPhysicsTest, StandsUpFromLyingUnderModerateGains) {
  // Half a second with no hold; after it the trunk must be below the standing band.
  Simulate(physics, 0.5);
  const auto band = physics.StandingHeightBand();
  ASSERT_LT(physics.TrunkHeight(), band[0]) << "the robot starts lying";

  // The first ramp goes in 1 s to hip 1.2 and knee kLyingKnee, the second reaches the standing
  // pose in 2 s, and a further second lets it settle.
  RampTo(physics, {0.0, 1.2, kLyingKnee}, 1.0);
  RampTo(physics, physics.StandingLegPose(), 2.0);
  Simulate(physics, 1.0);

  EXPECT_GE(physics.TrunkHeight(), band[0]);
  EXPECT_LE(physics.TrunkHeight(), band[1]);
  for (int joint = 0; joint < kJointCount; ++joint) {
    EXPECT_NEAR(physics.JointPosition(joint), physics.StandingLegPose()[joint % 3], 0.1)
        << "joint " << joint;
  }
  LowState_ state{};
  physics.FillState(state);
  double total_force = 0;
  for (int16_t force : state.foot_force()) {
    EXPECT_GT(force, 5) << "every foot carries weight";
    total_force += force;
  }
  // Example: a 15 kg robot should give about 147.2 summed over the feet, with 10 of tolerance.
  EXPECT_NEAR(total_force, 9.81 * physics.RobotMass(), 10.0) << "the feet carry the robot's weight";
  // Standing still, the vertical accelerometer reads gravity, and a quaternion whose first
  // component is near 1 means the trunk is level.
  EXPECT_NEAR(state.imu_state().accelerometer()[2], 9.81, 0.5);
  EXPECT_NEAR(state.imu_state().quaternion()[0], 1.0, 0.01);
  // The state written by FillState must carry the CRC that StateCrc computes over the same sample.
  EXPECT_EQ(state.crc(), StateCrc(state));
}

TEST_F(QuadrupedPhysicsTest, WithoutCommandsTheJointsAreLimp) {
  // Hold followed by Release: every joint must then show zero torque, and after 1 s the trunk must
  // be below standing height.
  physics.Hold(PoseTargets(physics.StandingLegPose(), 60.0, 3.0));
  physics.Release();
  Simulate(physics, 1.0);
  LowState_ state{};
  physics.FillState(state);
  for (int joint = 0; joint < kJointCount; ++joint) {
    EXPECT_EQ(state.motor_state()[joint].tau_est(), 0.0f) << "joint " << joint;
  }
  EXPECT_LT(physics.TrunkHeight(), physics.StandingHeightBand()[0]);
}

TEST_F(QuadrupedPhysicsTest, TorqueIsClampedToTheMotorLimitAndBadNumbersGiveNone) {
  struct Case {
    const char* name;
    JointTarget target;
    float abduction_torque;  // expected for joint 0 (limit 23.7)
    float knee_torque;       // expected for joint 2 (limit 45.3)
  };
  const double nan = std::nan("");
  // Example: the stiffness row asks for about 100 × (-100 - 0) = -10000 at a joint near zero,
  // which clamps to each joint's negative limit; a feed-forward of 10 is under both limits and
  // passes unchanged; NaN and infinity give zero, not a clamped value.
  const Case cases[] = {
      {"feed-forward above the limit", {0, 0, 0, 0, 500.0}, 23.7f, 45.3f},
      {"feed-forward below the limit", {0, 0, 0, 0, -500.0}, -23.7f, -45.3f},
      {"feed-forward within the limit", {0, 0, 0, 0, 10.0}, 10.0f, 10.0f},
      {"stiffness far from target", {-100.0, 0, 100.0, 0, 0}, -23.7f, -45.3f},
      {"NaN set-point", {nan, 0, 10.0, 0, 0}, 0.0f, 0.0f},
      {"infinite feed-forward", {0, 0, 0, 0, INFINITY}, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    // A fresh model for each case, so no motion or torque from an earlier case carries over.
    QuadrupedPhysics fresh{QUORVEL_SIM_MODEL};
    JointTargets targets{};
    // Every joint gets the same target; only joints 0 and 2 are checked, because their limits
    // differ.
    targets.fill(c.target);
    fresh.Hold(targets);
    fresh.Step();
    LowState_ state{};
    fresh.FillState(state);
    EXPECT_NEAR(state.motor_state()[0].tau_est(), c.abduction_torque, 1e-4) << c.name;
    EXPECT_NEAR(state.motor_state()[2].tau_est(), c.knee_torque, 1e-4) << c.name;
    // Even after bad input, the simulated state stays finite.
    EXPECT_TRUE(std::isfinite(fresh.TrunkHeight())) << c.name;
  }
}

TEST(QuadrupedPhysicsModelTest, AModelWithoutTheRobotsJointsIsRejected) {
  // A model with only a ground plane has none of the robot's joints.
  const std::string path = ::testing::TempDir() + "quorvel_sim_empty_model.xml";
  std::ofstream(path) << "<mujoco><worldbody><geom type=\"plane\" size=\"1 1 1\"/>"
                         "</worldbody></mujoco>";
  try {
    QuadrupedPhysics physics{path};
    // Reached only if the constructor accepted the model.
    ADD_FAILURE() << "a model without joints was accepted";
  } catch (const common::CommonException& e) {
    // The error must name a joint that was looked for, here Front_Right_Abduction.
    EXPECT_NE(std::string(e.what()).find("Front_Right_Abduction"), std::string::npos) << e.what();
  }
  std::remove(path.c_str());
  // A path that does not exist is refused with the same exception type.
  EXPECT_THROW(QuadrupedPhysics{"/nonexistent/model.xml"}, common::CommonException);
}

// The model's joints stop where the driver clamps positions, and its motors give at most the
// torques the driver allows: the reference documents one table for both.
TEST(QuadrupedPhysicsModelTest, JointRangesAndTorqueLimitsAreTheDriversLimits) {
  // mj_loadXML writes its error message into this buffer when it returns null.
  char error[1000] = "";
  mjModel* model = mj_loadXML(QUORVEL_SIM_MODEL, nullptr, error, sizeof(error));
  ASSERT_NE(model, nullptr) << error;
  const quorvel::driver::JointLimits limits;
  for (uint8_t joint = 0; joint < kJointCount; ++joint) {
    const std::string& name = quorvel::containers::JointName(joint);
    // Each joint and its actuator share one name; mj_name2id returns -1 when the name is absent.
    const int id = mj_name2id(model, mjOBJ_JOINT, name.c_str());
    const int motor = mj_name2id(model, mjOBJ_ACTUATOR, name.c_str());
    ASSERT_GE(id, 0) << name;
    ASSERT_GE(motor, 0) << name;
    EXPECT_TRUE(model->jnt_limited[id]) << name;
    // jnt_range and actuator_ctrlrange store [min, max] pairs, hence the indices 2*id and 2*id+1;
    // the values are compared as float, the type of the driver's limits.
    EXPECT_FLOAT_EQ(static_cast<float>(model->jnt_range[2 * id]), limits.q_min[joint]) << name;
    EXPECT_FLOAT_EQ(static_cast<float>(model->jnt_range[2 * id + 1]), limits.q_max[joint]) << name;
    EXPECT_FLOAT_EQ(static_cast<float>(model->actuator_ctrlrange[2 * motor]), limits.tau_min[joint]) << name;
    EXPECT_FLOAT_EQ(static_cast<float>(model->actuator_ctrlrange[2 * motor + 1]), limits.tau_max[joint]) << name;
  }
  mj_deleteModel(model);
}

}  // namespace
}  // namespace quorvel::sim

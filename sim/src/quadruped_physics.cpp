/*
 * Wraps one MuJoCo model and its data for the simulated quadruped. The constructor loads the MJCF
 * file and looks up, by name, each joint and its motor, the four foot sensors, the IMU sensors,
 * the trunk body, two numerics and the "lying" key frame, caching their addresses. Any name it
 * cannot find throws and frees the model. Hold and Release set the targets from which Step
 * computes clamped torques, written into the controls before each mj_step. FillState and the
 * getters read the data as the last step or mj_forward left it.
 */
#include "quorvel/sim/quadruped_physics.hpp"

#include <mujoco/mujoco.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "quorvel/common/exception.hpp"
#include "quorvel/driver/containers.hpp"
#include "quorvel/sim/sample_crc.hpp"

namespace quorvel::sim {
namespace {

using quorvel::common::CommonException;
using quorvel_kesh::msg::dds_::LowCmd_;
using quorvel_kesh::msg::dds_::LowState_;

// Foot sensors in the order of the state's foot_force array.
const std::array<const char*, 4> kFootSensors = {"Front_Right_foot", "Front_Left_foot",
                                                 "Hind_Right_foot", "Hind_Left_foot"};

// mj_name2id gives -1 for a name the model lacks; that becomes an exception naming the kind of
// object and the name.
int RequireId(const mjModel* model, mjtObj type, const char* name, const char* what) {
  const int id = mj_name2id(model, type, name);
  if (id < 0) {
    QV_THROW(CommonException, std::string("the robot model has no ") + what + " \"" + name + "\"");
  }
  return id;
}

// A numeric must have exactly N values, so a model giving a band of three values is refused
// instead of being read short. The values are copied from numeric_data starting at that numeric's
// address.
template <size_t N>
std::array<double, N> RequireNumeric(const mjModel* model, const char* name) {
  const int id = RequireId(model, mjOBJ_NUMERIC, name, "numeric");
  if (model->numeric_size[id] != static_cast<int>(N)) {
    QV_THROW(CommonException, std::string("the robot model's numeric \"") + name + "\" has " +
                                  std::to_string(model->numeric_size[id]) + " values, expected " +
                                  std::to_string(N));
  }
  std::array<double, N> values{};
  std::copy_n(model->numeric_data + model->numeric_adr[id], N, values.begin());
  return values;
}

int16_t ToInt16(double value) {
  const double limited = std::clamp(std::round(value), -32768.0, 32767.0);
  return static_cast<int16_t>(limited);
}

}  // namespace

// Only records 0 to 11 are read; any further motor records in the command are ignored.
JointTargets TargetsFromCommand(const LowCmd_& command) {
  JointTargets targets{};
  for (int joint = 0; joint < kJointCount; ++joint) {
    const auto& record = command.motor_cmd()[joint];
    targets[joint] = {record.q(), record.dq(), record.kp(), record.kd(), record.tau()};
  }
  return targets;
}

QuadrupedPhysics::QuadrupedPhysics(const std::string& model_path) {
  char error[1000] = "";
  model_ = mj_loadXML(model_path.c_str(), nullptr, error, sizeof(error));
  if (model_ == nullptr) {
    QV_THROW(CommonException, "mj_loadXML error. file:" + model_path + ", " + error);
  }
  // The data is made before the try so that the catch can free both it and the model when a lookup
  // throws.
  data_ = mj_makeData(model_);
  try {
    // The model names its joints and motors after the driver's joint map.
    for (int joint = 0; joint < kJointCount; ++joint) {
      // Joint names come from the driver's joint map, so command record j drives the joint and
      // motor of that same name.
      const char* name = quorvel::containers::JointName(static_cast<uint8_t>(joint)).c_str();
      const int id = RequireId(model_, mjOBJ_JOINT, name, "joint");
      qpos_address_[joint] = model_->jnt_qposadr[id];
      dof_address_[joint] = model_->jnt_dofadr[id];
      motor_[joint] = RequireId(model_, mjOBJ_ACTUATOR, name, "motor");
      // MotorTorqueLimit reads the upper end of ctrlrange, which only bounds the motor when
      // ctrllimited is set.
      if (!model_->actuator_ctrllimited[motor_[joint]]) {
        QV_THROW(CommonException, std::string("the robot model's motor \"") + name +
                                      "\" has no torque limit (ctrlrange)");
      }
    }
    for (size_t foot = 0; foot < kFootSensors.size(); ++foot) {
      const int id = RequireId(model_, mjOBJ_SENSOR, kFootSensors[foot], "sensor");
      foot_sensor_address_[foot] = model_->sensor_adr[id];
    }
    gyro_address_ = model_->sensor_adr[RequireId(model_, mjOBJ_SENSOR, "imu_gyro", "sensor")];
    accelerometer_address_ =
        model_->sensor_adr[RequireId(model_, mjOBJ_SENSOR, "imu_accelerometer", "sensor")];
    trunk_body_ = RequireId(model_, mjOBJ_BODY, "trunk", "body");
    standing_band_ = RequireNumeric<2>(model_, "standing_height_band");
    standing_pose_ = RequireNumeric<3>(model_, "standing_pose");
    mj_resetDataKeyframe(model_, data_, RequireId(model_, mjOBJ_KEY, "lying", "key frame"));
  } catch (...) {
    mj_deleteData(data_);
    mj_deleteModel(model_);
    throw;
  }
  // Computes positions, velocities and sensor data for the key frame, so that FillState and
  // TrunkHeight give valid values before the first Step.
  mj_forward(model_, data_);
}

QuadrupedPhysics::~QuadrupedPhysics() {
  mj_deleteData(data_);
  mj_deleteModel(model_);
}

void QuadrupedPhysics::Hold(const JointTargets& targets) {
  targets_ = targets;
  holding_ = true;
}

void QuadrupedPhysics::Release() { holding_ = false; }

// For example, kp 20, target q 0.8, measured q 0.7, kd 0.5, target dq 0, measured dq 0.2, tau 1
// gives 2 - 0.1 + 1 = 2.9, which a limit of 2 cuts to 2.
double QuadrupedPhysics::MotorTorque(int joint) const {
  if (!holding_) {
    return 0.0;
  }
  const JointTarget& target = targets_[joint];
  const double q = data_->qpos[qpos_address_[joint]];
  const double dq = data_->qvel[dof_address_[joint]];
  const double torque = target.kp * (target.q - q) + target.kd * (target.dq - dq) + target.tau;
  if (!std::isfinite(torque)) {
    return 0.0;
  }
  const double limit = MotorTorqueLimit(joint);
  // The clamp is symmetric and uses the upper end of ctrlrange for both signs.
  return std::clamp(torque, -limit, limit);
}

void QuadrupedPhysics::Step() {
  for (int joint = 0; joint < kJointCount; ++joint) {
    // Every torque is computed from the state before this step, then applied during the step.
    data_->ctrl[motor_[joint]] = MotorTorque(joint);
  }
  mj_step(model_, data_);
}

double QuadrupedPhysics::TimeStep() const { return model_->opt.timestep; }

double QuadrupedPhysics::SimulatedTime() const { return data_->time; }

void QuadrupedPhysics::FillState(LowState_& state) const {
  // The header bytes and the level flag are fixed values on every sample.
  state.head() = {0xFE, 0xEF};
  state.level_flag() = 0xFF;
  for (int joint = 0; joint < kJointCount; ++joint) {
    auto& motor = state.motor_state()[joint];
    motor.mode() = 1;
    motor.q() = static_cast<float>(data_->qpos[qpos_address_[joint]]);
    motor.dq() = static_cast<float>(data_->qvel[dof_address_[joint]]);
    motor.ddq() = static_cast<float>(data_->qacc[dof_address_[joint]]);
    // The force MuJoCo applied for this motor in the last step, so it reflects the clamp.
    motor.tau_est() = static_cast<float>(data_->actuator_force[motor_[joint]]);
    motor.q_raw() = motor.q();
    motor.dq_raw() = motor.dq();
    motor.ddq_raw() = motor.ddq();
  }

  auto& imu = state.imu_state();
  // xquat stores four values per body, in MuJoCo's w, x, y, z order.
  const mjtNum* quat = data_->xquat + 4 * trunk_body_;  // w, x, y, z
  for (int i = 0; i < 4; ++i) {
    imu.quaternion()[i] = static_cast<float>(quat[i]);
  }
  for (int i = 0; i < 3; ++i) {
    imu.gyroscope()[i] = static_cast<float>(data_->sensordata[gyro_address_ + i]);
    imu.accelerometer()[i] = static_cast<float>(data_->sensordata[accelerometer_address_ + i]);
  }
  // Converts the quaternion to roll, pitch and yaw. The asin argument is clamped because rounding
  // can push it just past ±1, which would make the pitch NaN.
  const double w = quat[0], x = quat[1], y = quat[2], z = quat[3];
  imu.rpy()[0] = static_cast<float>(std::atan2(2 * (w * x + y * z), 1 - 2 * (x * x + y * y)));
  imu.rpy()[1] = static_cast<float>(std::asin(std::clamp(2 * (w * y - z * x), -1.0, 1.0)));
  imu.rpy()[2] = static_cast<float>(std::atan2(2 * (w * z + x * y), 1 - 2 * (y * y + z * z)));

  for (size_t foot = 0; foot < foot_sensor_address_.size(); ++foot) {
    const int16_t force = ToInt16(data_->sensordata[foot_sensor_address_[foot]]);
    state.foot_force()[foot] = force;
    state.foot_force_est()[foot] = force;
  }
  // Milliseconds of simulated time, rounded: a time of 1.2345 s gives tick 1235.
  state.tick() = static_cast<uint32_t>(std::llround(data_->time * 1000.0));
  // Stamped last, so the CRC covers every field written above.
  state.crc() = StateCrc(state);
}

// xpos stores three values per body; index 2 is the height.
double QuadrupedPhysics::TrunkHeight() const { return data_->xpos[3 * trunk_body_ + 2]; }

// With flag 0 the velocity is given in the world frame, angular first, so index 5 is the linear z
// speed.
double QuadrupedPhysics::TrunkVerticalSpeed() const {
  mjtNum velocity[6];  // angular, then linear, in the world frame
  mj_objectVelocity(model_, data_, mjOBJ_BODY, trunk_body_, velocity, 0);
  return velocity[5];
}

double QuadrupedPhysics::RobotMass() const { return mj_getTotalmass(model_); }

std::array<double, 2> QuadrupedPhysics::StandingHeightBand() const { return standing_band_; }

std::array<double, 3> QuadrupedPhysics::StandingLegPose() const { return standing_pose_; }

double QuadrupedPhysics::JointPosition(int joint) const {
  return data_->qpos[qpos_address_[joint]];
}

double QuadrupedPhysics::MotorTorqueLimit(int joint) const {
  // ctrlrange stores a lower and an upper value per actuator; this returns the upper one.
  return model_->actuator_ctrlrange[2 * motor_[joint] + 1];
}

}  // namespace quorvel::sim

// The test pattern the simulated robot can send instead of its physics: every field of a
// state sample that a driver reads follows from the sample's number, so that a reader can
// tell one whole sample from a mix of two. Used by the simulator's loop and its tests.
#pragma once

#include <cstdint>

#include "quorvel_kesh/msg/dds_/LowState_.hpp"

namespace quorvel::sim {

// With n = `number` modulo 2^20 (small enough for every value below to be an exact float):
// motor record j (0 to 11) gets q = n + j, dq = n + 12 + j, ddq = n + 24 + j,
// tau_est = n + 36 + j; the IMU's quaternion[i] = n + 48 + i, gyroscope[i] = n + 52 + i,
// accelerometer[i] = n + 55 + i, rpy[i] = n + 58 + i; foot_force[f] = (n + f) modulo 2^15.
// `tick` becomes `number` and `crc` is stamped anew; other fields keep their values.
void FillTestPattern(uint32_t number, quorvel_kesh::msg::dds_::LowState_& state);

}  // namespace quorvel::sim

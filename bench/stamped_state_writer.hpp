// A peer process for the state benchmarks: writes LowState_ samples stamped with the
// monotonic clock at a fixed period, on "lo", until SIGTERM. The stamp, in nanoseconds, is
// in `sn` (high word first) and, 16 bits each from the lowest, in `foot_force`, which is
// what a Python program reads of a sample.
#pragma once

#include <dds/dds.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "quorvel/common/time/time_tool.hpp"
#include "quorvel_kesh/msg/dds_/LowState_.h"
#include "quorvel_kesh/msg/dds_/LowState_.hpp"

namespace quorvel::bench {

inline constexpr const char* kLoopbackConfig =
    "<CycloneDDS><Domain Id=\"any\"><General><Interfaces><NetworkInterface name=\"lo\"/>"
    "</Interfaces></General></Domain></CycloneDDS>";

inline volatile sig_atomic_t stamped_state_writing = 1;

// The body of the peer process; its exit code (1 when a DDS entity cannot be made).
inline int RunStampedStateWriter(const char* topic_name, std::chrono::microseconds period) {
  signal(SIGTERM, [](int) { stamped_state_writing = 0; });
  const dds_entity_t domain = dds_create_domain(0, kLoopbackConfig);
  const dds_entity_t participant = dds_create_participant(0, nullptr, nullptr);
  const dds_entity_t topic = dds_create_topic(
      participant, &quorvel_kesh_msg_dds__LowState__desc, topic_name, nullptr, nullptr);
  const dds_entity_t writer = dds_create_writer(participant, topic, nullptr, nullptr);
  if (domain < 0 || participant < 0 || topic < 0 || writer < 0) {
    return 1;
  }
  quorvel_kesh::msg::dds_::LowState_ sample;
  auto next = std::chrono::steady_clock::now();
  while (stamped_state_writing) {
    const uint64_t now = common::GetCurrentMonotonicTimeNanosecond();
    sample.sn()[0] = static_cast<uint32_t>(now >> 32);
    sample.sn()[1] = static_cast<uint32_t>(now);
    for (int part = 0; part < 4; ++part) {
      sample.foot_force()[part] = static_cast<int16_t>(static_cast<uint16_t>(now >> (16 * part)));
    }
    dds_write(writer, &sample);
    next += period;
    std::this_thread::sleep_until(next);
  }
  dds_delete(domain);
  return 0;
}

// The stamp that RunStampedStateWriter put into `sample`'s sn.
inline uint64_t StampOf(const quorvel_kesh::msg::dds_::LowState_& sample) {
  return (static_cast<uint64_t>(sample.sn()[0]) << 32) | sample.sn()[1];
}

}  // namespace quorvel::bench

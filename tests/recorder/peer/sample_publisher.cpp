// Publishes numbered samples on "rt/lowcmd" and "rt/lowstate" in DDS domain 0 on "lo", as
// some other program of the robot would, for the tests of quorvel_record.
//   sample_publisher COMMANDS STATES RATE_HZ xcdr1|xcdr2
// Waits until both writers have a reader (10 s at most, else exit 2), then a second for the
// readers to know the writers too, publishes COMMANDS commands at RATE_HZ (numbered in
// `reserve` from 0, closed by their CRC) and a state after every fourth until STATES, and
// prints "published <commands> <states>".
#include <dds/dds.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "quorvel/driver/command_sample.hpp"
#include "quorvel_kesh/msg/dds_/LowCmd_.hpp"
#include "quorvel_kesh/msg/dds_/LowState_.hpp"

namespace {

dds_entity_t Writer(dds_entity_t participant, const dds_topic_descriptor_t* type, const char* name,
                    dds_data_representation_id_t representation) {
  const dds_entity_t topic = dds_create_topic(participant, type, name, nullptr, nullptr);
  dds_qos_t* qos = dds_create_qos();
  dds_qset_data_representation(qos, 1, &representation);
  const dds_entity_t writer = dds_create_writer(participant, topic, qos, nullptr);
  dds_delete_qos(qos);
  return writer;
}

bool WaitForReader(dds_entity_t writer) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  dds_publication_matched_status_t status{};
  while (std::chrono::steady_clock::now() < give_up) {
    if (dds_get_publication_matched_status(writer, &status) == 0 && status.current_count > 0) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: sample_publisher COMMANDS STATES RATE_HZ xcdr1|xcdr2\n");
    return 2;
  }
  const long commands = std::atol(argv[1]);
  const long states = std::atol(argv[2]);
  const auto period = std::chrono::nanoseconds(1'000'000'000 / std::atol(argv[3]));
  const dds_data_representation_id_t representation =
      std::string(argv[4]) == "xcdr2" ? DDS_DATA_REPRESENTATION_XCDR2 : DDS_DATA_REPRESENTATION_XCDR1;

  const dds_entity_t domain = dds_create_domain(
      0, "<CycloneDDS><Domain Id=\"any\"><General><Interfaces><NetworkInterface name=\"lo\"/>"
         "</Interfaces></General></Domain></CycloneDDS>");
  const dds_entity_t participant = dds_create_participant(0, nullptr, nullptr);
  const dds_entity_t command_writer =
      Writer(participant, &quorvel_kesh_msg_dds__LowCmd__desc, "rt/lowcmd", representation);
  const dds_entity_t state_writer =
      Writer(participant, &quorvel_kesh_msg_dds__LowState__desc, "rt/lowstate", representation);
  if (domain < 0 || participant < 0 || command_writer < 0 || state_writer < 0) {
    std::fprintf(stderr, "sample_publisher: DDS entities failed\n");
    return 1;
  }
  if (!WaitForReader(command_writer) || !WaitForReader(state_writer)) {
    std::fprintf(stderr, "sample_publisher: no reader came\n");
    dds_delete(domain);
    return 2;
  }
  // A best-effort reader drops samples of a writer it has not discovered yet.
  std::this_thread::sleep_for(std::chrono::seconds(1));

  quorvel_kesh::msg::dds_::LowCmd_ command;
  quorvel::driver::InitCommandSample(command);
  quorvel_kesh::msg::dds_::LowState_ state;
  std::memset(static_cast<void*>(&state), 0, sizeof(state));
  long states_sent = 0;
  auto next = std::chrono::steady_clock::now();
  for (long n = 0; n < commands; ++n) {
    command.reserve() = static_cast<uint32_t>(n);
    command.motor_cmd()[n % 12].q() = 0.001f * static_cast<float>(n);
    command.crc() = quorvel::driver::CommandSampleCrc(command);
    dds_write(command_writer, &command);
    if (n % 4 == 0 && states_sent < states) {
      state.reserve() = static_cast<uint32_t>(states_sent);
      state.motor_state()[2].q() = 0.5f * static_cast<float>(states_sent);
      dds_write(state_writer, &state);
      ++states_sent;
    }
    next += period;
    std::this_thread::sleep_until(next);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::printf("published %ld %ld\n", commands, states_sent);
  dds_delete(domain);
  return 0;
}

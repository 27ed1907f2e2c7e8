// writer_peer DOMAIN TOPIC LEASE_MS DELAY_MS: another process on the wire for the writer
// discovery tests. Joins DOMAIN on "lo" with a participant lease of LEASE_MS, waits
// DELAY_MS, creates one LowCmd_ writer on TOPIC and prints
//   ready <writer GUID> <participant GUID> <CLOCK_MONOTONIC ns just before the writer>
// (GUIDs in lowercase hex), then writes a sample every 10 ms, its crc field set to this
// process's id, until its standard input ends; then it deletes its entities and exits 0.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "ddscxx/dds.hpp"
#include "quorvel_kesh/msg/dds_/LowCmd_.hpp"

namespace {

std::string Hex(const dds::core::Guid& guid) {
  std::string text;
  char digits[3];
  for (const uint8_t byte : guid) {
    std::snprintf(digits, sizeof(digits), "%02x", byte);
    text += digits;
  }
  return text;
}

long long MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Whether standard input has ended, waiting at most `milliseconds` for it.
bool InputEnded(int milliseconds) {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  if (poll(&input, 1, milliseconds) <= 0) {
    return false;
  }
  char byte;
  return read(STDIN_FILENO, &byte, 1) <= 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: writer_peer DOMAIN TOPIC LEASE_MS DELAY_MS\n");
    return 2;
  }
  const auto domain = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
  const std::string topic_name = argv[2];
  const std::string lease_ms = argv[3];
  const int delay_ms = std::atoi(argv[4]);
  const std::string config =
      "<CycloneDDS><Domain Id=\"any\"><General><Interfaces><NetworkInterface name=\"lo\"/></Interfaces></General>"
      "<Discovery><LeaseDuration>" + lease_ms + "ms</LeaseDuration></Discovery></Domain></CycloneDDS>";
  try {
    dds::domain::DomainParticipant participant(domain, dds::domain::DomainParticipant::default_participant_qos(),
                                               nullptr, dds::core::status::StatusMask::none(), config);
    dds::pub::Publisher publisher(participant);
    dds::topic::Topic<quorvel_kesh::msg::dds_::LowCmd_> topic(participant, topic_name);
    if (delay_ms > 0) {
      InputEnded(delay_ms);
    }
    const long long created_ns = MonotonicNanoseconds();
    dds::pub::DataWriter<quorvel_kesh::msg::dds_::LowCmd_> writer(publisher, topic);
    std::printf("ready %s %s %lld\n", Hex(writer.guid()).c_str(), Hex(participant.guid()).c_str(), created_ns);
    std::fflush(stdout);
    quorvel_kesh::msg::dds_::LowCmd_ command;
    command.crc() = static_cast<uint32_t>(getpid());
    while (!InputEnded(10)) {
      writer.write(command);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "writer_peer: %s\n", e.what());
    return 1;
  }
  return 0;
}

// Records every "rt/lowcmd" sample on "lo" for the Python tests, one line each on standard
// output as it arrives:
//   <written_ns> <kp_max> <kd_min> <kd_max> <crc_ok> <writer>
// written_ns: the system-clock time its writer stamped on it; kp_max, kd_min, kd_max over
// joints 0 to 11; crc_ok: 1 when its CRC matches its image; writer: the sending writer's
// publication handle. Each writer of "rt/lowcmd" that discovery finds is told once, before
// its samples as far as discovery allows, as
//   writer <handle> <id>
// with its id as QuorvelDriver::controller_id() gives it. Prints "ready" first, once the
// reader exists; ends on SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "command_reader.hpp"
#include "quorvel/driver/command_sample.hpp"
#include "quorvel/driver/crc32.hpp"
#include "quorvel/robot/channel/channel_factory.hpp"
#include "quorvel/robot/channel/writer_watch.hpp"

namespace {

using quorvel_kesh::msg::dds_::LowCmd_;

std::mutex output;

void Print(const LowCmd_& command, std::chrono::system_clock::time_point written, uint64_t writer) {
  float kp_max = 0.0f;
  float kd_min = command.motor_cmd()[0].kd();
  float kd_max = kd_min;
  for (int joint = 0; joint < 12; ++joint) {
    const auto& motor = command.motor_cmd()[joint];
    kp_max = std::max(kp_max, motor.kp());
    kd_min = std::min(kd_min, motor.kd());
    kd_max = std::max(kd_max, motor.kd());
  }
  uint32_t words[quorvel::driver::CRC_WORDS];
  std::memcpy(words, &command, sizeof(words));
  const bool crc_ok = command.crc() == quorvel::driver::Crc32BitByBit(words, quorvel::driver::CRC_WORDS);
  std::lock_guard<std::mutex> lock(output);
  std::printf("%lld %g %g %g %d %llu\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         written.time_since_epoch())
                                         .count()),
              kp_max, kd_min, kd_max, crc_ok ? 1 : 0, static_cast<unsigned long long>(writer));
  std::fflush(stdout);
}

int Run() {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Blocked before any thread starts, so that only sigwait below takes them.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  quorvel::robot::ChannelFactory::Instance()->Init(0, "lo");
  // "ready" comes first: every line after it is a sample or a writer.
  std::printf("ready\n");
  std::fflush(stdout);
  robot_peer::CommandReader reader{robot_peer::CommandReader::SourcedHandler(&Print)};
  std::set<uint64_t> told;
  quorvel::robot::WriterWatch writers("rt/lowcmd", [&](const std::vector<quorvel::robot::WriterInfo>& list) {
    std::lock_guard<std::mutex> lock(output);
    for (const auto& writer : list) {
      if (told.insert(writer.handle).second) {
        std::printf("writer %llu %s\n", static_cast<unsigned long long>(writer.handle), writer.id.c_str());
      }
    }
    std::fflush(stdout);
  });
  int received = 0;
  sigwait(&stop_signals, &received);
  return 0;
}

}  // namespace

int main() {
  const int code = Run();
  quorvel::robot::ChannelFactory::Instance()->Release();
  return code;
}

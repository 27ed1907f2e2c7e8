// Records numbered commands and states into a file until it is killed, for the test of a
// recording whose process ends without finishing it.
//   recording_process FILE COMMAND_HZ [zstd|none]
// Each command is numbered in `reserve` from 0 and closed by a CRC over its image; a state
// follows every fourth command. Every 50 ms it prints "<commands> <states>": the samples
// recorded so far.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "quorvel/driver/command_sample.hpp"
#include "quorvel/recorder/recorder.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: recording_process FILE COMMAND_HZ [zstd|none]\n");
    return 2;
  }
  using quorvel::recorder::Compression;
  const Compression compression =
      argc > 3 && std::string(argv[3]) == "none" ? Compression::kNone : Compression::kZstd;
  const auto period = std::chrono::nanoseconds(1'000'000'000 / std::atol(argv[2]));
  quorvel::recorder::Recorder recorder(argv[1], compression);
  quorvel_kesh::msg::dds_::LowCmd_ command;
  quorvel::driver::InitCommandSample(command);
  quorvel_kesh::msg::dds_::LowState_ state;
  std::memset(static_cast<void*>(&state), 0, sizeof(state));
  uint32_t commands = 0;
  uint32_t states = 0;
  auto next = std::chrono::steady_clock::now();
  auto next_report = next;
  for (;;) {
    command.reserve() = commands;
    command.motor_cmd()[0].q() = 0.001f * static_cast<float>(commands);
    command.crc() = quorvel::driver::CommandSampleCrc(command);
    const int64_t now = quorvel::recorder::SystemClockNanoseconds();
    commands += recorder.RecordCommand(command, now, now) ? 1 : 0;
    if (commands % 4 == 1) {
      state.reserve() = states;
      states += recorder.RecordState(state, now, now) ? 1 : 0;
    }
    if (std::chrono::steady_clock::now() >= next_report) {
      std::printf("%u %u\n", commands, states);
      std::fflush(stdout);
      next_report += std::chrono::milliseconds(50);
    }
    next += period;
    std::this_thread::sleep_until(next);
  }
}

// soak_bench: the driver's control loop over a long run against a peer process that plays
// the robot. The peer checks the CRC of every command it receives and publishes numbered
// state samples at 1 kHz. Printed: from the driver's loop statistics the cycles run (one
// command each), the cycles that overran and the wake-up lateness of the others; the
// commands the peer received and those whose CRC failed; the state samples the peer
// published, those the driver counted and the newest it holds; and the resident size of
// this process (and its anonymous part, which file pages dropped under memory pressure do
// not blur) after a warm-up, along the run and at the end, beside what the C allocator
// holds and what of it is in use: a heap in use that stays flat while the resident size
// grows is the allocator's or pages touched late, not a leak. Goal for 10 minutes at
// 4 kHz: no bad CRC, growth below 1 MiB; for an hour (--hours 1): growth below 1 MiB.
//   soak_bench [SECONDS (default 600)] [PERIOD_US (default 250)]
//   soak_bench --hours HOURS [PERIOD_US]     (the sizes every 10 minutes)
// It runs itself in a network namespace of its own (through
// tests/driver/peer/private_loopback.sh), so that no other DDS program on "lo" mixes in.
#include <dds/dds.h>
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "private_network.hpp"
#include "quorvel/driver/command_sample.hpp"
#include "quorvel/driver/crc32.hpp"
#include "quorvel/driver/quorvel_driver.hpp"
#include "quorvel/robot/channel/channel_factory.hpp"
#include "quorvel_kesh/msg/dds_/LowCmd_.h"
#include "quorvel_kesh/msg/dds_/LowCmd_.hpp"
#include "quorvel_kesh/msg/dds_/LowState_.h"
#include "quorvel_kesh/msg/dds_/LowState_.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quorvel_kesh::msg::dds_::LowCmd_;
using quorvel_kesh::msg::dds_::LowState_;

const char* const kLoopbackConfig =
    "<CycloneDDS><Domain Id=\"any\"><General><Interfaces><NetworkInterface name=\"lo\"/>"
    "</Interfaces></General></Domain></CycloneDDS>";
constexpr auto kStatePeriod = 1ms;
constexpr auto kWarmUp = 2s;
constexpr size_t kTakeBatch = 256;

struct Settings {
  double seconds = 600;
  int64_t period_us = 250;
  bool hours = false;  // given in hours: the sizes every 10 minutes
};

// What the peer reports when it is stopped.
struct PeerReport {
  uint64_t commands = 0;
  uint64_t bad_crc = 0;
  uint64_t states = 0;
};

bool ParseSettings(int argc, char** argv, Settings& settings) {
  char* end = nullptr;
  if (argc > 1 && std::strcmp(argv[1], "--hours") == 0) {
    const double hours = argc > 2 ? std::strtod(argv[2], &end) : 0.0;
    if (argc < 3 || *end != '\0' || !(hours > 0 && hours <= 4)) {
      std::fprintf(stderr, "soak_bench: --hours takes a positive number up to 4\n");
      return false;
    }
    settings.seconds = hours * 3600;
    settings.hours = true;
    --argc;
    ++argv;
  } else if (argc > 1) {
    settings.seconds = std::strtod(argv[1], &end);
    // The state numbers travel as floats, exact up to 2^24: 4.6 hours at 1 kHz.
    if (*end != '\0' || !(settings.seconds > 0 && settings.seconds <= 14400)) {
      std::fprintf(stderr,
                   "soak_bench: SECONDS must be a positive number up to 14400, got \"%s\"\n",
                   argv[1]);
      return false;
    }
  }
  if (argc > 2) {
    settings.period_us = std::strtoll(argv[2], &end, 10);
    if (*end != '\0' || settings.period_us < 1 || settings.period_us > 1000000) {
      std::fprintf(stderr,
                   "soak_bench: PERIOD_US must be a whole number from 1 to 1000000, got \"%s\"\n",
                   argv[2]);
      return false;
    }
  }
  if (argc > 3) {
    std::fprintf(stderr,
                 "usage: soak_bench [SECONDS (default 600) | --hours HOURS] [PERIOD_US (default 250)]\n");
    return false;
  }
  return true;
}

// The resident size, and its anonymous part: the heap and stacks, without the pages of
// mapped files that the kernel may drop and read again as memory runs short elsewhere.
struct Resident {
  long total_kib = -1;      // VmRSS
  long anonymous_kib = -1;  // RssAnon
  long heap_in_use_kib = -1;  // the C allocator's blocks in use, all arenas
  long heap_held_kib = -1;    // what it holds from the system, in use or free
};

Resident ResidentSize() {
  std::ifstream status("/proc/self/status");
  Resident resident;
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      resident.total_kib = std::strtol(line.c_str() + 6, nullptr, 10);
    } else if (line.rfind("RssAnon:", 0) == 0) {
      resident.anonymous_kib = std::strtol(line.c_str() + 8, nullptr, 10);
    }
  }
  const struct mallinfo2 heap = mallinfo2();
  resident.heap_in_use_kib = static_cast<long>((heap.uordblks + heap.hblkhd) / 1024);
  resident.heap_held_kib = static_cast<long>((heap.arena + heap.hblkhd) / 1024);
  return resident;
}

// ---- The peer process ----

volatile sig_atomic_t peer_running = 1;

void StopPeer(int) { peer_running = 0; }

bool CrcHolds(const LowCmd_& command) {
  uint32_t words[quorvel::driver::CRC_WORDS];
  std::memcpy(words, &command, sizeof(words));
  return command.crc() == quorvel::driver::Crc32BitByBit(words, quorvel::driver::CRC_WORDS);
}

// Takes every command waiting and checks its CRC. The samples are copied into zeroed
// buffers of our own, whose padding stays zero, so that their memory image is the sender's.
void TakeCommands(dds_entity_t reader, PeerReport& report) {
  static std::array<LowCmd_, kTakeBatch> commands{};
  static std::array<void*, kTakeBatch> buffers{};
  static std::array<dds_sample_info_t, kTakeBatch> infos{};
  for (size_t i = 0; i < kTakeBatch; ++i) {
    buffers[i] = &commands[i];
  }
  for (;;) {
    const dds_return_t taken =
        dds_take(reader, buffers.data(), infos.data(), kTakeBatch, kTakeBatch);
    for (dds_return_t i = 0; i < taken; ++i) {
      if (infos[i].valid_data) {
        ++report.commands;
        report.bad_crc += !CrcHolds(commands[i]);
      }
    }
    if (taken < static_cast<dds_return_t>(kTakeBatch)) {
      return;
    }
  }
}

bool WaitForDriver(dds_entity_t reader) {
  const auto give_up = Clock::now() + 30s;
  dds_subscription_matched_status_t status{};
  while (peer_running && Clock::now() < give_up) {
    if (dds_get_subscription_matched_status(reader, &status) == DDS_RETCODE_OK &&
        status.current_count > 0) {
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Plays the robot until SIGTERM, then writes its report to `report_fd`. Writes one byte
// to it first, once the driver's command writer has matched its reader.
int RunPeer(int report_fd, pid_t parent) {
  signal(SIGTERM, StopPeer);
  // Ends with the benchmark, however that ends, rather than play the robot on its own.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) {
    return 1;
  }
  const dds_entity_t domain = dds_create_domain(0, kLoopbackConfig);
  const dds_entity_t participant = dds_create_participant(0, nullptr, nullptr);
  const dds_entity_t command_topic = dds_create_topic(
      participant, &quorvel_kesh_msg_dds__LowCmd__desc, "rt/lowcmd", nullptr, nullptr);
  const dds_entity_t state_topic = dds_create_topic(
      participant, &quorvel_kesh_msg_dds__LowState__desc, "rt/lowstate", nullptr, nullptr);
  // Reliable and deep, so that a peer descheduled for a while loses nothing.
  dds_qos_t* qos = dds_create_qos();
  dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_SECS(1));
  dds_qset_history(qos, DDS_HISTORY_KEEP_LAST, 4096);
  const dds_entity_t reader = dds_create_reader(participant, command_topic, qos, nullptr);
  dds_delete_qos(qos);
  const dds_entity_t writer = dds_create_writer(participant, state_topic, nullptr, nullptr);
  const dds_entity_t waitset = dds_create_waitset(participant);
  const dds_entity_t data_waiting = dds_create_readcondition(reader, DDS_ANY_STATE);
  if (domain < 0 || reader < 0 || writer < 0 || waitset < 0 || data_waiting < 0 ||
      dds_waitset_attach(waitset, data_waiting, 0) != DDS_RETCODE_OK || !WaitForDriver(reader)) {
    return 1;
  }
  const char ready = 'R';
  if (write(report_fd, &ready, 1) != 1) {
    return 1;
  }

  PeerReport report;
  LowState_ state{};
  auto next_state = Clock::now();
  while (peer_running) {
    // The DDS library's absolute times are on the real-time clock: wait for a span instead.
    const auto wait =
        std::chrono::duration_cast<std::chrono::nanoseconds>(next_state - Clock::now());
    dds_waitset_wait(waitset, nullptr, 0, std::max<int64_t>(wait.count(), 0));
    TakeCommands(reader, report);
    const auto now = Clock::now();
    if (now >= next_state) {
      ++report.states;
      state.motor_state()[0].q() = static_cast<float>(report.states);
      state.tick() = static_cast<uint32_t>(report.states);
      dds_write(writer, &state);
      // A peer that fell behind does not catch up in a burst.
      next_state = std::max(next_state + kStatePeriod, now);
    }
  }
  TakeCommands(reader, report);
  dds_delete(domain);
  return write(report_fd, &report, sizeof(report)) == sizeof(report) ? 0 : 1;
}

// ---- The driver's side ----

// Follows the numbers of the state samples the driver holds, and how long it went
// without a new one.
struct StateWatch {
  uint32_t newest = 0;
  uint64_t went_back = 0;
  double longest_age_s = 0.0;

  void Look(const QuorvelDriver& driver) {
    const auto number = static_cast<uint32_t>(driver.get_motor_state().q[0]);
    if (number != newest) {
      went_back += number < newest;
      newest = number;
    }
    longest_age_s = std::max(longest_age_s, driver.state_age());
  }
};

// One line of the report, at once, even when standard output is a file or a pipe.
template <typename... Args>
void Print(const char* format, Args... args) {
  std::printf(format, args...);
  std::fflush(stdout);
}

bool ReadAll(int fd, void* data, size_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = read(fd, bytes, size);
    if (got <= 0) {
      return false;
    }
    bytes += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

int RunSoak(const Settings& settings, pid_t peer, int report_fd) {
  Print("soak: %g s, period %lld us (%.0f Hz), driver against a peer process on \"lo\" (%s)\n",
        settings.seconds, static_cast<long long>(settings.period_us), 1e6 / settings.period_us,
        quorvel::bench::NetworkNamespace());
  QuorvelDriver driver("lo", settings.period_us);
  // The statistics count the overruns; a line for each would only slow the loop further.
  driver.set_overrun_messages(false);
  (void)driver.initialize();
  char ready = 0;
  if (!ReadAll(report_fd, &ready, 1)) {
    Print("soak: the peer never saw the driver's command writer\n");
    return 1;
  }
  if (!driver.wait_for_state(10.0)) {
    Print("soak: no state sample reached the driver\n");
    return 1;
  }

  (void)driver.initialize_thread();
  std::this_thread::sleep_for(kWarmUp);
  const Resident start_size = ResidentSize();
  Print("  resident size after a %lld s warm-up: %ld KiB, anonymous %ld KiB, heap in use %ld KiB of %ld KiB held\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kWarmUp).count()),
        start_size.total_kib, start_size.anonymous_kib, start_size.heap_in_use_kib,
        start_size.heap_held_kib);
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(settings.seconds);
  const auto progress_every =
      settings.hours ? std::chrono::duration<double>(600)
                     : std::clamp(std::chrono::duration<double>(settings.seconds / 10),
                                  std::chrono::duration<double>(1), std::chrono::duration<double>(60));
  auto next_progress = start + progress_every;
  StateWatch state;
  while (Clock::now() < end) {
    std::this_thread::sleep_for(10ms);
    state.Look(driver);
    if (Clock::now() >= next_progress) {
      next_progress += std::chrono::duration_cast<Clock::duration>(progress_every);
      const Resident size = ResidentSize();
      const quorvel::driver::LoopStats loop = driver.loop_stats();
      Print(
          "  %7.1f s: cycles %llu, overruns %llu, state samples %llu, newest #%u, resident %ld "
          "KiB, anonymous %ld KiB, heap in use %ld KiB of %ld KiB held\n",
          std::chrono::duration<double>(Clock::now() - start).count(),
          static_cast<unsigned long long>(loop.cycles),
          static_cast<unsigned long long>(loop.overruns),
          static_cast<unsigned long long>(driver.state_count()), state.newest, size.total_kib,
          size.anonymous_kib, size.heap_in_use_kib, size.heap_held_kib);
    }
    if (waitpid(peer, nullptr, WNOHANG) == peer) {
      Print("soak: the peer ended before the run did\n");
      return 1;
    }
  }
  const Resident end_size = ResidentSize();
  (void)driver.stop_thread();
  const quorvel::driver::LoopStats loop = driver.loop_stats();
  // The last commands reach the peer before it is stopped.
  std::this_thread::sleep_for(300ms);
  kill(peer, SIGTERM);
  PeerReport report;
  const bool reported = ReadAll(report_fd, &report, sizeof(report));
  waitpid(peer, nullptr, 0);
  if (!reported) {
    Print("soak: the peer gave no report\n");
    return 1;
  }
  // The peer has ended: no state sample is under way any more.
  const uint64_t states_counted = driver.state_count();

  Print(
      "  commands: sent %llu (one per cycle, warm-up included), received by the peer %llu (%lld "
      "not), bad CRC %llu\n",
      static_cast<unsigned long long>(loop.cycles),
      static_cast<unsigned long long>(report.commands),
      static_cast<long long>(loop.cycles) - static_cast<long long>(report.commands),
      static_cast<unsigned long long>(report.bad_crc));
  Print(
      "  cycles that overran their deadline: %llu; wake-up lateness of the others: median %.1f "
      "us, p99 %.1f us, max %.0f us\n",
      static_cast<unsigned long long>(loop.overruns), loop.late_median_us, loop.late_p99_us,
      loop.late_max_us);
  Print(
      "  state: published by the peer %llu (1 kHz, until 0.3 s after the run), counted by the "
      "driver %llu (%lld not), newest held at the end #%u, gone backwards %llu times, longest "
      "wait for a new one %.0f ms\n",
      static_cast<unsigned long long>(report.states),
      static_cast<unsigned long long>(states_counted),
      static_cast<long long>(report.states) - static_cast<long long>(states_counted),
      state.newest, static_cast<unsigned long long>(state.went_back),
      state.longest_age_s * 1e3);
  Print("  resident size: start %ld KiB, end %ld KiB, growth %ld KiB\n", start_size.total_kib,
        end_size.total_kib, end_size.total_kib - start_size.total_kib);
  Print("  anonymous part: start %ld KiB, end %ld KiB, growth %ld KiB\n",
        start_size.anonymous_kib, end_size.anonymous_kib,
        end_size.anonymous_kib - start_size.anonymous_kib);
  Print("  heap in use: start %ld KiB, end %ld KiB; held by the allocator: start %ld KiB, end %ld KiB\n",
        start_size.heap_in_use_kib, end_size.heap_in_use_kib, start_size.heap_held_kib,
        end_size.heap_held_kib);
  Print("  anonymous growth per hour at this rate: %.0f KiB\n",
        static_cast<double>(end_size.anonymous_kib - start_size.anonymous_kib) * 3600.0 / settings.seconds);
  Print("  (goal: 0 bad CRC, growth below 1024 KiB over 10 minutes, and over an hour)\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  if (!ParseSettings(argc, argv, settings)) {
    return 2;
  }
  quorvel::bench::ReexecInPrivateNamespace(argv);
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) {
    std::perror("soak_bench: pipe");
    return 1;
  }
  // The peer is forked before any DDS entity exists in this process.
  const pid_t parent = getpid();
  const pid_t peer = fork();
  if (peer == 0) {
    close(pipe_fds[0]);
    _exit(RunPeer(pipe_fds[1], parent));
  }
  close(pipe_fds[1]);
  const int code = RunSoak(settings, peer, pipe_fds[0]);
  if (waitpid(peer, nullptr, WNOHANG) == 0) {
    kill(peer, SIGKILL);
    waitpid(peer, nullptr, 0);
  }
  close(pipe_fds[0]);
  quorvel::robot::ChannelFactory::Instance()->Release();
  return code;
}

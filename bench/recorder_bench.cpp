// The recorder: a producer's cost per sample against a plain memcpy of the sample into a
// preallocated slot (the least any hand-off costs), then a run in real time at 4 kHz
// commands and 1 kHz states per compression: samples dropped, bytes per minute beside the
// samples' own bytes per minute, and the writer thread's share of one core.
//   recorder_bench [--seconds S] [--compression zstd|none|both] [--folder DIR]
// Default: 20 s per compression, both, in a temporary folder (the files are removed).
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "quorvel/recorder/recorder.hpp"

namespace {

using quorvel::recorder::Compression;
using quorvel::recorder::Recorder;
using quorvel::recorder::RecordingStats;
using quorvel_kesh::msg::dds_::LowCmd_;
using quorvel_kesh::msg::dds_::LowState_;
using Clock = std::chrono::steady_clock;

// 4000 batches of 50 give 200,000 timed calls per function, and the 1 ms pause after each batch
// makes every ProducerCost call last at least 4 s.
constexpr int kBatches = 4000;
constexpr int kPerBatch = 50;

// Takes the vector by value, so nth_element reorders only the copy; with an even count it returns
// the upper of the two middle values (4 values give index 2), and it needs at least one value.
double Median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
  return values[values.size() / 2];
}

// A command as a controller sends it: smooth set-points and fixed gains.
void FillCommand(LowCmd_& sample, uint64_t n) {
  for (int joint = 0; joint < 12; ++joint) {
    auto& motor = sample.motor_cmd()[joint];
    motor.mode() = 1;
    // The phase advances 0.0025 rad per command, so one sine period is about 2513 commands,
    // roughly 0.63 s at 4 kHz.
    motor.q() = static_cast<float>(std::sin(static_cast<double>(n) * 0.0025 + joint));
    motor.dq() = static_cast<float>(std::cos(static_cast<double>(n) * 0.0025 + joint));
    motor.kp() = 40.0f;
    motor.kd() = 1.0f;
  }
  sample.reserve() = static_cast<uint32_t>(n);
  // The product is taken in 64 bits and cut to the low 32: n = 1 gives 2654435761 and n = 2 gives
  // 1013904226, so neighbouring samples differ in many bits.
  sample.crc() = static_cast<uint32_t>(n * 2654435761u);  // a CRC changes with every sample
}

// A state as sensors report it: the motion plus measurement noise in the low bits.
void FillState(LowState_& sample, uint64_t n, std::mt19937& random) {
  // Built anew on each call, but it draws from the caller's engine, so the noise sequence
  // continues across samples; a standard deviation of 1e-3 touches only the low bits of values
  // near 1.
  std::normal_distribution<float> noise(0.0f, 1e-3f);
  for (int joint = 0; joint < 12; ++joint) {
    auto& motor = sample.motor_state()[joint];
    // States come every fourth command with n / 4, so 0.01 per state matches 0.0025 per command,
    // the same motion in time.
    motor.q() = static_cast<float>(std::sin(static_cast<double>(n) * 0.01 + joint)) + noise(random);
    motor.dq() = static_cast<float>(std::cos(static_cast<double>(n) * 0.01 + joint)) + noise(random);
    motor.ddq() = noise(random);
    motor.tau_est() = 2.0f + noise(random);
    motor.temperature() = 40;
  }
  for (int axis = 0; axis < 3; ++axis) {
    sample.imu_state().gyroscope()[axis] = noise(random);
    sample.imu_state().accelerometer()[axis] = (axis == 2 ? 9.81f : 0.0f) + noise(random);
    sample.imu_state().rpy()[axis] = noise(random);
  }
  sample.imu_state().quaternion()[0] = 1.0f;
  for (int foot = 0; foot < 4; ++foot) {
    // The standard deviation of 1e-3 times 1e4 gives about 10 counts of spread around 200.
    sample.foot_force()[foot] = static_cast<int16_t>(200 + static_cast<int>(noise(random) * 1e4f));
  }
  sample.tick() = static_cast<uint32_t>(n);
}

// Producer cost: batches of RecordX and of a memcpy into a slot, alternating, on a recorder
// whose writer drains as usual; a pause after each batch keeps the ring from filling.
template <typename Sample, typename Record>
void ProducerCost(const char* name, const Sample& sample, Record record) {
  // 8192 slots used in turn, so the copies spread over a large buffer instead of rewriting one
  // place that stays in cache.
  std::vector<uint8_t> slots(8192 * sizeof(Sample));
  size_t slot = 0;
  std::vector<double> ours;
  std::vector<double> peer;
  std::vector<double> ratios;
  int refused = 0;
  for (int batch = 0; batch < kBatches; ++batch) {
    auto start = Clock::now();
    for (int i = 0; i < kPerBatch; ++i) {
      // A false return from record counts as refused; the timing still includes it.
      refused += record(sample) ? 0 : 1;
    }
    const double ours_ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kPerBatch;
    start = Clock::now();
    for (int i = 0; i < kPerBatch; ++i) {
      std::memcpy(slots.data() + slot * sizeof(Sample), &sample, sizeof(Sample));
      slot = (slot + 1) % 8192;
      // An empty asm statement that takes the buffer and clobbers memory makes the compiler assume
      // the bytes are read, so it cannot drop the memcpy.
      asm volatile("" : : "r"(slots.data()) : "memory");  // the copy is kept
    }
    const double peer_ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kPerBatch;
    ours.push_back(ours_ns);
    peer.push_back(peer_ns);
    // Each batch is paired with the memcpy batch right after it, so a slower or faster stretch of
    // the machine affects both sides of a ratio.
    ratios.push_back(ours_ns / peer_ns);
    // Gives the writer thread time to drain what this batch put in the ring.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::printf("%-12s (%4zu bytes)  ours median %6.1f ns/sample   memcpy into a slot median %6.1f ns   "
              "median of paired ratios %.2f%s\n",
              name, sizeof(Sample), Median(ours), Median(peer), Median(ratios),
              refused > 0 ? "   (some refused, a full ring: the writer was held up)" : "");
}

// Nanoseconds the thread named `name` of this process has run, from its schedstat.
uint64_t ThreadCpuNanoseconds(const char* name) {
  // Each thread of this process has a directory here; the first field of its schedstat is its time
  // on a CPU in nanoseconds, and threads sharing the name are summed. If the directory cannot be
  // opened, the result is 0.
  DIR* tasks = opendir("/proc/self/task");
  uint64_t total = 0;
  for (dirent* entry; tasks != nullptr && (entry = readdir(tasks)) != nullptr;) {
    const std::string task = std::string("/proc/self/task/") + entry->d_name;
    std::ifstream comm(task + "/comm");
    std::string thread_name;
    // Entries whose comm cannot be read, or that name another thread, add nothing.
    if (!std::getline(comm, thread_name) || thread_name != name) {
      continue;
    }
    std::ifstream schedstat(task + "/schedstat");
    uint64_t on_cpu = 0;
    schedstat >> on_cpu;
    total += on_cpu;
  }
  if (tasks != nullptr) {
    closedir(tasks);
  }
  return total;
}

void Run(const std::string& folder, Compression compression, int seconds) {
  const char* name = compression == Compression::kZstd ? "zstd" : "none";
  const std::string file = folder + "/recorder_bench_" + name + ".mcap";
  Recorder recorder(file, compression);
  LowCmd_ command;
  std::memset(static_cast<void*>(&command), 0, sizeof(command));
  LowState_ state;
  std::memset(static_cast<void*>(&state), 0, sizeof(state));
  std::mt19937 random(1);
  // For example, 20 s gives 80,000 command ticks and 20,000 states.
  const uint64_t ticks = static_cast<uint64_t>(seconds) * 4000;
  const auto period = std::chrono::microseconds(250);
  const auto start = Clock::now();
  const uint64_t cpu_start = ThreadCpuNanoseconds("quorvel.record");
  // Deadlines advance by a fixed period from the start, so time lost in one tick is made up by a
  // shorter sleep rather than shifting every later tick.
  auto next = start;
  uint64_t late_ticks = 0;
  for (uint64_t n = 0; n < ticks; ++n) {
    FillCommand(command, n);
    const int64_t now = quorvel::recorder::SystemClockNanoseconds();
    recorder.RecordCommand(command, now, now);
    if (n % 4 == 0) {
      FillState(state, n / 4, random);
      // The second timestamp is set 100,000 ns earlier than the first.
      recorder.RecordState(state, now, now - 100'000);
    }
    next += period;
    // A tick counts as late only when the loop is more than one whole period behind; more than 1 %
    // late ticks add the busy-machine note.
    if (Clock::now() > next + period) {
      ++late_ticks;
    }
    std::this_thread::sleep_until(next);
  }
  // Read before Finish, so the final flush on Finish is left out of the share of one core.
  const uint64_t cpu_before_finish = ThreadCpuNanoseconds("quorvel.record");
  const double wall_ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  const RecordingStats stats = recorder.Finish();
  const double minutes = wall_ns / 60e9;
  // Uses the whole struct sizes, padding included, as the uncompressed measure.
  const double raw_bytes = static_cast<double>(stats.commands) * sizeof(LowCmd_) +
                           static_cast<double>(stats.states) * sizeof(LowState_);
  std::printf("run: 4 kHz commands + 1 kHz states for %d s, compression %s%s\n", seconds, name,
              late_ticks > ticks / 100 ? "  (the producer ran late: the machine is busy)" : "");
  std::printf("  recorded %llu commands, %llu states; dropped %llu%s\n",
              static_cast<unsigned long long>(stats.commands), static_cast<unsigned long long>(stats.states),
              static_cast<unsigned long long>(stats.dropped), stats.error.empty() ? "" : ("; error: " + stats.error).c_str());
  std::printf("  file %.1f MiB per minute   the samples' own bytes %.1f MiB per minute   ratio %.3f\n",
              static_cast<double>(stats.bytes) / minutes / 1048576.0, raw_bytes / minutes / 1048576.0,
              static_cast<double>(stats.bytes) / raw_bytes);
  // For example, 0.3 s of writer time in 20 s of wall time prints 1.50 %.
  std::printf("  writer thread \"quorvel.record\": %.2f %% of one core\n",
              100.0 * static_cast<double>(cpu_before_finish - cpu_start) / wall_ns);
  std::remove(file.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 20;
  std::string which = "both";
  std::string folder;
  // Options come in pairs; a last argument without a value is not read here, and unknown options
  // are ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--seconds") {
      seconds = std::atoi(argv[i + 1]);
    } else if (option == "--compression") {
      which = argv[i + 1];
    } else if (option == "--folder") {
      folder = argv[i + 1];
    }
  }
  // An even argc means an option was left without a value; atoi returns 0 for text that is not a
  // number, which the seconds test rejects.
  if (seconds <= 0 || (which != "zstd" && which != "none" && which != "both") || argc % 2 == 0) {
    std::fprintf(stderr, "usage: recorder_bench [--seconds S] [--compression zstd|none|both] [--folder DIR]\n");
    return 2;
  }
  bool temporary = folder.empty();
  if (temporary) {
    // mkdtemp replaces the XXXXXX in place, in the string's own buffer.
    folder = (std::filesystem::temp_directory_path() / "recorder_bench_XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
      std::perror("mkdtemp");
      return 1;
    }
  }

  {
    // A scope of its own, so this recorder and its file are gone before the real-time runs start.
    Recorder recorder(folder + "/recorder_bench_producer.mcap");
    LowCmd_ command;
    std::memset(static_cast<void*>(&command), 0, sizeof(command));
    FillCommand(command, 7);
    LowState_ state;
    std::memset(static_cast<void*>(&state), 0, sizeof(state));
    std::mt19937 random(1);
    FillState(state, 7, random);
    std::printf("producer cost: %d batches of %d samples, alternating with the peer's batches\n", kBatches, kPerBatch);
    ProducerCost("RecordCommand", command, [&](const LowCmd_& s) { return recorder.RecordCommand(s, 1, 1); });
    ProducerCost("RecordState", state, [&](const LowState_& s) { return recorder.RecordState(s, 1, 1); });
    recorder.Finish();
    std::remove((folder + "/recorder_bench_producer.mcap").c_str());
  }
  // zstd runs before none when both are chosen.
  for (const Compression compression : {Compression::kZstd, Compression::kNone}) {
    const char* name = compression == Compression::kZstd ? "zstd" : "none";
    if (which == "both" || which == name) {
      Run(folder, compression, seconds);
    }
  }
  if (temporary) {
    // Only a folder made here is removed; in a given folder, the runs have already removed their
    // own files.
    std::filesystem::remove_all(folder);
  }
  return 0;
}

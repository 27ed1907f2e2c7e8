// driver_bench: the driver's speed, each figure next to its peer measured in the same run.
//   1. control-loop wake-up lateness at 1000 us and 250 us against cyclictest (same interval,
//      no cpu_dma_latency request), at SCHED_OTHER and, through set_realtime(80), at
//      SCHED_FIFO 80 against cyclictest at that priority; a cycle that overran its deadline
//      has no wake-up (cyclictest skips such periods) and is counted apart; loop_stats()'s
//      figures from its histogram beside the exact ones;
//   2. one control cycle (copy, CRC, write) against a bare write of the same sample; with
//      loop statistics and the command watchdog on against the cycle before them; and with
//      its lock-free hand-off against the cycle that did all that under the command mutex;
//      with every safety feature on against none; while recording against not, without and
//      with a reader; beside a cycle against a copy of itself, the measurement's spread;
//   3. the table-driven CRC against the bit-by-bit reference over 808-byte images;
//   4. quorvel_api's get_motor_state() and update_command() against a no-op method;
//   5. the loop's CPU time per cycle at 1 kHz and 4 kHz (the process's CPU time with the
//      loop running, less without) against a bare C loop that writes the same sample with
//      dds_write at the same period, sleeping with clock_nanosleep to absolute deadlines;
//      a reader in another process takes the samples, as the robot does.
// All DDS traffic stays on "lo", in a network namespace of its own. Runs in about 3 min;
// `driver_bench 2 5` runs sections 2 and 5 only.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "private_network.hpp"
#include "quorvel/driver/command_sample.hpp"
#include "quorvel/driver/crc32.hpp"
#include "quorvel/driver/driver_access.hpp"
#include "quorvel/driver/quorvel_driver.hpp"
#include "quorvel/robot/channel/channel_factory.hpp"
#include "quorvel/robot/channel/channel_publisher.hpp"
#include "quorvel/robot/channel/channel_subscriber.hpp"
#include "quorvel/driver/safety_state.hpp"
#include "quorvel_kesh/msg/dds_/LowCmd_.h"

namespace {

using Clock = std::chrono::steady_clock;
using quorvel_kesh::msg::dds_::LowCmd_;

struct Latency {
  double median_us = 0;
  double p99_us = 0;
  double max_us = 0;
};

double Ratio(double ours, double peer) { return peer > 0 ? ours / peer : 0; }

Latency FromSamples(std::vector<double> samples_us) {
  std::sort(samples_us.begin(), samples_us.end());
  Latency latency;
  latency.median_us = samples_us[samples_us.size() / 2];
  latency.p99_us = samples_us[samples_us.size() * 99 / 100];
  latency.max_us = samples_us.back();
  return latency;
}

// Hides the loop's overrun lines while it is measured.
class StdoutSilenced {
 public:
  StdoutSilenced() {
    std::cout.flush();
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  ~StdoutSilenced() {
    std::cout.flush();
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

// A driver on "lo" whose loop can be run for a number of wake-ups at a time, recording the
// lateness of each and counting the cycles that overran; initialised once, so that DDS
// set-up does not fall into the figures.
class MeasuredLoop {
 public:
  // `priority` > 0: SCHED_FIFO at that priority (set_realtime).
  MeasuredLoop(uint32_t period_us, int priority) : driver_("lo", period_us) {
    QuorvelDriverAccess::SetWakeupObserver(driver_, [this](std::chrono::nanoseconds lateness, bool overran) {
      if (lateness_us_.size() < wanted_) {
        if (overran) {
          ++overruns_;
          return;
        }
        lateness_us_.push_back(lateness.count() / 1000.0);
        seen_ = lateness_us_.size();
      }
    });
    (void)driver_.initialize();
    if (priority > 0) {
      realtime_ = driver_.set_realtime(priority);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }

  // Appends the lateness of the next `cycles` wake-ups to `lateness_us`.
  void Run(size_t cycles, std::vector<double>& lateness_us) {
    lateness_us_.clear();
    lateness_us_.reserve(cycles);
    wanted_ = cycles;
    seen_ = 0;
    {
      StdoutSilenced silenced;
      (void)driver_.initialize_thread();
      while (seen_.load() < cycles) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      stats_ = driver_.loop_stats();
      (void)driver_.stop_thread();
    }
    lateness_us.insert(lateness_us.end(), lateness_us_.begin(), lateness_us_.end());
  }

  // Cycles that overran their deadline while recording.
  size_t overruns() const { return overruns_.load(); }
  // The loop's own statistics of the last run.
  const quorvel::driver::LoopStats& stats() const { return stats_; }
  const absl::Status& realtime() const { return realtime_; }

 private:
  QuorvelDriver driver_;
  std::vector<double> lateness_us_;
  size_t wanted_ = 0;
  std::atomic<size_t> seen_{0};
  std::atomic<size_t> overruns_{0};
  quorvel::driver::LoopStats stats_;
  absl::Status realtime_;
};

// cyclictest's histogram: one "<us> <count>" line per microsecond, overflows counted apart.
void Cyclictest(uint32_t period_us, int priority, size_t cycles, std::vector<double>& lateness_us) {
  const std::string policy =
      priority > 0 ? "--policy=fifo -p " + std::to_string(priority) : std::string("--policy=other");
  const std::string command = std::string(CYCLICTEST_PATH) + " -t1 -q " + policy + " --laptop -i " +
                              std::to_string(period_us) + " -l " + std::to_string(cycles) +
                              " -h 100000 2>/dev/null";
  FILE* output = popen(command.c_str(), "r");
  size_t counted = 0;
  double max_us = 0;
  char line[256];
  while (output != nullptr && fgets(line, sizeof(line), output) != nullptr) {
    unsigned long bucket = 0;
    unsigned long count = 0;
    if (std::sscanf(line, "%lu %lu", &bucket, &count) == 2) {
      lateness_us.insert(lateness_us.end(), count, static_cast<double>(bucket));
      counted += count;
    } else if (std::sscanf(line, "# Max Latencies: %lu", &bucket) == 1) {
      max_us = static_cast<double>(bucket);
    }
  }
  if (output != nullptr) {
    pclose(output);
  }
  // Cycles beyond the histogram count at the maximum.
  if (counted > 0 && counted < cycles) {
    lateness_us.insert(lateness_us.end(), cycles - counted, max_us);
  }
}

// `priority` 0: SCHED_OTHER, as specified; above 0: SCHED_FIFO for both.
void LoopTiming(int priority) {
  if (priority > 0) {
    std::printf("   SCHED_FIFO %d (set_realtime(%d); cyclictest -p %d)\n", priority, priority, priority);
  } else {
    std::printf("1. control loop wake-up lateness after the deadline (us)\n   SCHED_OTHER\n");
  }
  std::printf("   %-8s %-12s %10s %10s %10s\n", "period", "who", "median", "p99", "max");
  const struct {
    uint32_t period_us;
    size_t cycles;
  } runs[] = {{1000, 3000}, {250, 8000}};
  for (const auto& run : runs) {
    // Alternating rounds, so that both see the same load of the machine.
    constexpr size_t rounds = 3;
    MeasuredLoop loop(run.period_us, priority);
    if (!loop.realtime().ok()) {
      std::printf("   set_realtime refused: %s\n", std::string(loop.realtime().message()).c_str());
      return;
    }
    std::vector<double> ours_us;
    std::vector<double> peer_us;
    for (size_t round = 0; round < rounds; ++round) {
      loop.Run(run.cycles / rounds, ours_us);
      Cyclictest(run.period_us, priority, run.cycles / rounds, peer_us);
    }
    const Latency ours = FromSamples(ours_us);
    const Latency peer = peer_us.empty() ? Latency{} : FromSamples(peer_us);
    std::printf("   %-8u %-12s %10.1f %10.1f %10.1f\n", run.period_us, "driver", ours.median_us,
                ours.p99_us, ours.max_us);
    std::printf("   %-8u %-12s %10.1f %10.1f %10.1f\n", run.period_us, "cyclictest", peer.median_us,
                peer.p99_us, peer.max_us);
    std::printf("   %-8u %-12s %10.2f %10.2f %10.2f   (goal: median <= 1.2, p99 <= 1.5)\n",
                run.period_us, "ratio", Ratio(ours.median_us, peer.median_us),
                Ratio(ours.p99_us, peer.p99_us), Ratio(ours.max_us, peer.max_us));
    const auto& stats = loop.stats();
    std::printf("   %-8u %-12s %10.1f %10.1f %10.1f   (last round; the loop's own histogram)\n",
                run.period_us, "loop_stats", stats.late_median_us, stats.late_p99_us,
                stats.late_max_us);
    std::printf("   %-8u driver cycles that overran (no wake-up, not above): %zu\n", run.period_us,
                loop.overruns());
  }
}

// Median over batches of the per-call time of `call`, in nanoseconds.
template <typename Call>
double PerCallNs(Call&& call, int batches, int calls_per_batch) {
  std::vector<double> per_call;
  for (int batch = 0; batch < batches; ++batch) {
    const auto start = Clock::now();
    for (int i = 0; i < calls_per_batch; ++i) {
      call();
    }
    per_call.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                       calls_per_batch);
  }
  std::sort(per_call.begin(), per_call.end());
  return per_call[per_call.size() / 2];
}

struct CycleFigures {
  double cycle_ns;
  double write_ns;
  double stamp_ns;
};

CycleFigures CycleCost(QuorvelDriver& driver, quorvel::robot::ChannelPublisher<LowCmd_>& bare) {
  QuorvelDriverAccess::ControlCycle(driver);
  LowCmd_ sample = QuorvelDriverAccess::CommandSample(driver);
  const quorvel::containers::MotorCommand command;
  // Alternating rounds, in both orders, so that both see the same machine.
  std::vector<double> cycles;
  std::vector<double> writes;
  std::vector<double> stamps;
  for (int round = 0; round < 20; ++round) {
    if (round % 2 == 0) {
      cycles.push_back(PerCallNs([&] { QuorvelDriverAccess::ControlCycle(driver); }, 5, 500));
      writes.push_back(PerCallNs([&] { bare.Write(sample, 0); }, 5, 500));
    } else {
      writes.push_back(PerCallNs([&] { bare.Write(sample, 0); }, 5, 500));
      cycles.push_back(PerCallNs([&] { QuorvelDriverAccess::ControlCycle(driver); }, 5, 500));
    }
    stamps.push_back(PerCallNs([&] { quorvel::driver::WriteCommandSample(command, sample); }, 5, 500));
  }
  const auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  return CycleFigures{median(cycles), median(writes), median(stamps)};
}

// Alternating rounds of `ours` and `peer` (in turn first), each the median per-call time of
// a batch. The ratio is the median of each round's ratio: a round's two figures see the same
// machine, so that a VM's drift between rounds cancels.
// `pause` between rounds lets a background thread catch up (the recorder's writer).
struct Comparison {
  double ours_ns;
  double peer_ns;
  double ratio;
};

template <typename Ours, typename Peer>
Comparison Compare(Ours&& ours, Peer&& peer, std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
  std::vector<double> ours_ns;
  std::vector<double> peer_ns;
  std::vector<double> ratios;
  for (int round = 0; round < 100; ++round) {
    if (round % 2 == 0) {
      ours_ns.push_back(PerCallNs(ours, 3, 500));
      peer_ns.push_back(PerCallNs(peer, 3, 500));
    } else {
      peer_ns.push_back(PerCallNs(peer, 3, 500));
      ours_ns.push_back(PerCallNs(ours, 3, 500));
    }
    ratios.push_back(Ratio(ours_ns.back(), peer_ns.back()));
    std::this_thread::sleep_for(pause);
  }
  const auto median = [](std::vector<double>& values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  return Comparison{median(ours_ns), median(peer_ns), median(ratios)};
}

// The cycle as it was before loop statistics and the watchdog: under the command lock,
// copy and CRC, then the write.
class CycleBefore {
 public:
  explicit CycleBefore(const LowCmd_& sample) : sample_(sample), publisher_("rt/lowcmd") {
    publisher_.InitChannel();
  }
  void operator()() {
    std::lock_guard<std::mutex> lock(mutex_);
    quorvel::driver::WriteCommandSample(command_, sample_);
    publisher_.Write(sample_, 0);
  }

 private:
  std::mutex mutex_;
  quorvel::containers::MotorCommand command_;
  LowCmd_ sample_;
  quorvel::robot::ChannelPublisher<LowCmd_> publisher_;
};

// The cycle with its statistics (as the loop records them) and the watchdog on, against the
// cycle before them; alternating rounds.
void SafetyCycleCost(QuorvelDriver& driver) {
  driver.set_command_timeout(3600.0);
  quorvel::driver::LoopStatistics statistics;
  const auto now_cycle = [&] {
    QuorvelDriverAccess::ControlCycle(driver);
    statistics.RecordWakeup(std::chrono::microseconds(40));
  };
  CycleBefore before(QuorvelDriverAccess::CommandSample(driver));
  const Comparison figures = Compare(now_cycle, before);
  std::printf("   %-22s cycle %5.0f ns, the cycle before them %5.0f ns, ratio %.3f   (goal: <= 1.05)\n",
              "statistics, watchdog:", figures.ours_ns, figures.peer_ns, figures.ratio);
  driver.set_command_timeout(0);
}

// The cycle as it was before the lock-free hand-off: the watchdog's decision, the copy and
// CRC and the write all under the command mutex that callers take too; statistics after.
class LockedCycle {
 public:
  explicit LockedCycle(const LowCmd_& sample) : sample_(sample), publisher_("rt/lowcmd") {
    publisher_.InitChannel();
  }
  void operator()() {
    const auto now = Clock::now();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (now - last_command_ > timeout_) {
        quorvel::driver::WriteCommandSample(quorvel::driver::DampingCommand(command_, 2.0f), sample_);
      } else {
        quorvel::driver::WriteCommandSample(command_, sample_);
      }
      publisher_.Write(sample_, 0);
    }
    statistics_.RecordCycle();
  }

 private:
  std::mutex mutex_;
  quorvel::containers::MotorCommand command_;
  Clock::time_point last_command_ = Clock::now();
  Clock::duration timeout_ = std::chrono::hours(1);
  LowCmd_ sample_;
  quorvel::robot::ChannelPublisher<LowCmd_> publisher_;
  quorvel::driver::LoopStatistics statistics_;
};

void HandOffCycleCost(QuorvelDriver& driver) {
  driver.set_command_timeout(3600.0);
  driver.update_command(quorvel::containers::MotorCommand{});
  LockedCycle locked(QuorvelDriverAccess::CommandSample(driver));
  const Comparison figures = Compare([&] { QuorvelDriverAccess::ControlCycle(driver); }, locked);
  std::printf("   %-22s cycle %5.0f ns, the cycle under the command mutex %5.0f ns, ratio %.3f   (goal: <= 1.05)\n",
              "lock-free hand-off:", figures.ours_ns, figures.peer_ns, figures.ratio);
  // The same cycle against a second copy of itself: how far apart two equal cycles measure.
  LockedCycle copy(QuorvelDriverAccess::CommandSample(driver));
  const Comparison noise = Compare(copy, locked);
  std::printf("   %-22s cycle %5.0f ns, the same cycle %5.0f ns, ratio %.3f   (the measurement's spread)\n",
              "a cycle against itself:", noise.ours_ns, noise.peer_ns, noise.ratio);
  driver.set_command_timeout(0);
}

// The cycle with every safety feature on (both watchdogs, the soft start, the limits
// against a measured state, exclusive mode's check) against a driver with none of them.
void SafetyFeaturesCycleCost(QuorvelDriver& plain) {
  QuorvelDriver guarded("lo", 1000);
  (void)guarded.initialize();
  guarded.set_command_timeout(3600.0);
  guarded.set_state_timeout(3600.0);
  guarded.set_soft_start(1.0);
  guarded.set_limits(0.5, 10.0, 40.0);
  guarded.set_exclusive(true);
  quorvel_kesh::msg::dds_::LowState_ state;
  QuorvelDriverAccess::DeliverState(guarded, &state);
  const quorvel::containers::MotorCommand command;
  guarded.update_command(command);
  plain.update_command(command);
  const Comparison figures = Compare([&] { QuorvelDriverAccess::ControlCycle(guarded); },
                                     [&] { QuorvelDriverAccess::ControlCycle(plain); });
  std::printf("   %-22s cycle %5.0f ns, without them %5.0f ns, ratio %.3f   (goal: <= 1.05)\n",
              "all safety features:", figures.ours_ns, figures.peer_ns, figures.ratio);
}

// The cycle while the flight recorder takes each command against the cycle without it.
void RecordingCycleCost(QuorvelDriver& driver, const char* when) {
  char folder[] = "/tmp/driver_bench_XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    return;
  }
  const std::string path = std::string(folder) + "/cycles.mcap";
  QuorvelDriver recording("lo", 1000);
  (void)recording.initialize();
  recording.start_recording(path);
  // Rounds of 1500 cycles, 50 ms apart: the writer, which drains every 20 ms, keeps up, so
  // that every cycle copies its sample (a full ring would make the cycle cheaper).
  const Comparison figures = Compare([&] { QuorvelDriverAccess::ControlCycle(recording); },
                                     [&] { QuorvelDriverAccess::ControlCycle(driver); },
                                     std::chrono::milliseconds(50));
  const auto stats = recording.stop_recording();
  std::remove(path.c_str());
  rmdir(folder);
  std::printf("   %-22s cycle %5.0f ns, without %5.0f ns, ratio %.3f (%llu recorded, %llu dropped)   (goal: <= 1.05)\n",
              when, figures.ours_ns, figures.peer_ns, figures.ratio,
              static_cast<unsigned long long>(stats.commands), static_cast<unsigned long long>(stats.dropped));
}

void CycleCosts() {
  QuorvelDriver driver("lo", 1000);
  (void)driver.initialize();
  quorvel::robot::ChannelPublisher<LowCmd_> bare("rt/lowcmd");
  bare.InitChannel();
  std::printf("\n2. one control cycle (copy, CRC, write) against a bare write of the same sample\n");
  const auto print = [](const char* when, const CycleFigures& figures) {
    std::printf("   %-22s cycle %5.0f ns, bare write %5.0f ns, ratio %.2f (copy and CRC alone %.0f ns)\n",
                when, figures.cycle_ns, figures.write_ns, Ratio(figures.cycle_ns, figures.write_ns),
                figures.stamp_ns);
  };
  print("no reader:", CycleCost(driver, bare));
  SafetyCycleCost(driver);
  HandOffCycleCost(driver);
  SafetyFeaturesCycleCost(driver);
  RecordingCycleCost(driver, "recording:");
  // As on the robot, a reader takes each sample (here in this process, queue length 1).
  quorvel::robot::ChannelSubscriber<LowCmd_> reader("rt/lowcmd");
  reader.InitChannel([](const void*) {}, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  RecordingCycleCost(driver, "recording, a reader:");
  print("with a reader:", CycleCost(driver, bare));
  std::printf("   (goal: ratio <= 1.2)\n");
}

void CrcSpeed() {
  constexpr uint32_t words = quorvel::driver::CRC_WORDS;
  std::mt19937 random(808);
  std::vector<uint32_t> images(1000 * words);
  for (auto& word : images) {
    word = random();
  }
  size_t mismatches = 0;
  for (size_t image = 0; image < 1000; ++image) {
    const uint32_t* start = images.data() + image * words;
    mismatches += quorvel::driver::Crc32(start, words) != quorvel::driver::Crc32BitByBit(start, words);
  }
  volatile uint32_t sink = 0;
  size_t next = 0;
  // Timed over a few images that stay in cache, as the sample the driver just filled does.
  const auto next_image = [&] {
    next = (next + 1) % 8;
    return images.data() + next * words;
  };
  const double table_ns =
      PerCallNs([&] { sink = sink ^ quorvel::driver::Crc32(next_image(), words); }, 21, 2000);
  const double bit_ns =
      PerCallNs([&] { sink = sink ^ quorvel::driver::Crc32BitByBit(next_image(), words); }, 21, 200);
  std::printf("\n3. CRC over 808 bytes: table %.0f ns, bit by bit %.0f ns, speed-up %.1f   (goal: >= 20)\n",
              table_ns, bit_ns, Ratio(bit_ns, table_ns));
  std::printf("   1000 random images: %zu mismatches\n", mismatches);
}

constexpr const char* PYTHON_TIMING = R"PY(
import timeit, quorvel_api, driver_bench_noop
driver = quorvel_api.QuorvelDriver("lo", 1000)
command = quorvel_api.MotorCommand()
noop = driver_bench_noop.Noop()
def per_call_ns(stmt):
    number = 100000
    return min(timeit.repeat(stmt, number=number, repeat=7, globals=globals())) / number * 1e9
for name, stmt in (("noop", "noop.call()"), ("get_motor_state", "driver.get_motor_state()"),
                   ("update_command", "driver.update_command(command)")):
    print(name, per_call_ns(stmt))
)PY";

void PythonCalls() {
  const std::string command = std::string("PYTHONPATH=") + QUORVEL_PYTHON_DIR + " " +
                              QUORVEL_PYTHON_EXECUTABLE + " -c '" + PYTHON_TIMING + "'";
  FILE* output = popen(command.c_str(), "r");
  double noop_ns = 0;
  double state_ns = 0;
  double command_ns = 0;
  char name[64];
  double ns = 0;
  while (output != nullptr && std::fscanf(output, "%63s %lf", name, &ns) == 2) {
    const std::string which = name;
    (which == "noop" ? noop_ns : which == "get_motor_state" ? state_ns : command_ns) = ns;
  }
  if (output != nullptr) {
    pclose(output);
  }
  std::printf("\n4. Python calls, per call (goal: <= 5 times the no-op)\n");
  std::printf("   no-op method          %6.0f ns\n", noop_ns);
  std::printf("   get_motor_state()     %6.0f ns, ratio %.2f\n", state_ns, Ratio(state_ns, noop_ns));
  std::printf("   update_command(cmd)   %6.0f ns, ratio %.2f\n", command_ns, Ratio(command_ns, noop_ns));
}

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The peer: a C loop on the DDS library alone, writing one stamped sample per period.
class BareLoop {
 public:
  BareLoop() {
    participant_ = dds_create_participant(0, nullptr, nullptr);
    topic_ = dds_create_topic(participant_, &quorvel_kesh_msg_dds__LowCmd__desc, "rt/lowcmd", nullptr, nullptr);
    writer_ = dds_create_writer(participant_, topic_, nullptr, nullptr);
    quorvel::driver::InitCommandSample(sample_);
    quorvel::driver::WriteCommandSample(quorvel::containers::MotorCommand{}, sample_);
  }
  ~BareLoop() { dds_delete(participant_); }

  // Runs for `seconds`; the cycles it ran.
  uint64_t Run(uint32_t period_us, double seconds) {
    uint64_t cycles = 0;
    std::thread loop([&] {
      timespec deadline{};
      clock_gettime(CLOCK_MONOTONIC, &deadline);
      const double end = Seconds(deadline) + seconds;
      while (Seconds(deadline) < end) {
        dds_write(writer_, &sample_);
        ++cycles;
        deadline.tv_nsec += static_cast<long>(period_us) * 1000;
        while (deadline.tv_nsec >= 1000000000L) {
          deadline.tv_nsec -= 1000000000L;
          ++deadline.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
      }
    });
    loop.join();
    return cycles;
  }

 private:
  static double Seconds(const timespec& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
  }

  dds_entity_t participant_ = 0;
  dds_entity_t topic_ = 0;
  dds_entity_t writer_ = 0;
  LowCmd_ sample_;
};

// `driver_bench --reader`: plays the robot's reader until killed, so that the loops send
// every sample over "lo" as they would to a robot.
int RunRemoteReader() {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  quorvel::robot::ChannelFactory::Instance()->Init(0, "lo");
  quorvel::robot::ChannelSubscriber<LowCmd_> reader("rt/lowcmd");
  reader.InitChannel([](const void*) {}, 1);
  for (;;) pause();
}

// This program again, as the reader, in a process of its own.
pid_t StartRemoteReader() {
  const pid_t child = fork();
  if (child == 0) {
    execl("/proc/self/exe", "driver_bench", "--reader", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // discovery
  return child;
}

struct CpuFigure {
  double per_cycle_us;
  uint64_t cycles;
};

// CPU per cycle over `seconds` of `run` (which returns its cycles), less the CPU of the
// process while nothing runs (its DDS threads), measured just before over as long.
template <typename Run>
CpuFigure CpuPerCycle(double seconds, Run&& run) {
  const double idle_start = ProcessCpuSeconds();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double idle = ProcessCpuSeconds() - idle_start;
  const double start = ProcessCpuSeconds();
  const uint64_t cycles = run();
  const double busy = ProcessCpuSeconds() - start;
  return CpuFigure{cycles > 0 ? (busy - idle) * 1e6 / static_cast<double>(cycles) : 0.0, cycles};
}

void LoopCpu() {
  std::printf("\n5. the loop's CPU time per cycle (process CPU with the loop, less without) against a\n"
              "   bare C loop (dds_write, clock_nanosleep to absolute deadlines); a reader in another process\n");
  std::printf("   %-8s %12s %12s %8s\n", "period", "driver us", "bare C us", "ratio");
  constexpr double kSeconds = 3.0;
  const pid_t reader = StartRemoteReader();
  BareLoop bare;
  for (const uint32_t period_us : {1000u, 250u}) {
    QuorvelDriver driver("lo", period_us);
    driver.set_overrun_messages(false);
    (void)driver.initialize();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<double> ours;
    std::vector<double> peers;
    for (int round = 0; round < 3; ++round) {
      ours.push_back(CpuPerCycle(kSeconds, [&] {
        (void)driver.initialize_thread();
        std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
        (void)driver.stop_thread();
        return driver.loop_stats().cycles;
      }).per_cycle_us);
      peers.push_back(CpuPerCycle(kSeconds, [&] { return bare.Run(period_us, kSeconds); }).per_cycle_us);
    }
    std::sort(ours.begin(), ours.end());
    std::sort(peers.begin(), peers.end());
    const double ours_us = ours[ours.size() / 2];
    const double peer_us = peers[peers.size() / 2];
    std::printf("   %-8u %12.1f %12.1f %8.2f   (median of 3 rounds of %.0f s; goal: <= 1.2)\n", period_us,
                ours_us, peer_us, Ratio(ours_us, peer_us), kSeconds);
  }
  kill(reader, SIGKILL);
  waitpid(reader, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--reader") {
    return RunRemoteReader();
  }
  // driver_bench [SECTION...]: only those sections (1 to 5); all without.
  const auto wanted = [argc, argv](char section) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i) {
      if (argv[i][0] == section && argv[i][1] == '\0') return true;
    }
    return false;
  };
  quorvel::bench::ReexecInPrivateNamespace(argv);
  std::printf("driver_bench: %s\n", quorvel::bench::NetworkNamespace());
  quorvel::robot::ChannelFactory::Instance()->Init(0, "lo");
  if (wanted('1')) {
    LoopTiming(0);
    LoopTiming(80);
  }
  if (wanted('2')) CycleCosts();
  if (wanted('3')) CrcSpeed();
  if (wanted('4')) PythonCalls();
  if (wanted('5')) LoopCpu();
  quorvel::robot::ChannelFactory::Instance()->Release();
  return 0;
}

// chaos_soak_bench: a standing policy against the simulated robot for a long run with the
// driver's safety features on (command watchdog, state timeout, motion limits, soft start),
// while a seeded schedule of faults silences the robot's state, drops and delays it,
// restarts the simulated robot, and takes the interface down and up. It checks, from the
// wire (every command sample, as a robot sees it), the state's arrivals and the simulated
// trunk height (quorvel_sim --trace):
//   1. no stiff command goes out while the state is older than the state timeout plus one
//      period;
//   2. damping begins within the state timeout plus one period of every silence;
//   3. the robot never falls while state flows (once it stood up after a start or a
//      damping, its trunk stays above 0.2 m until state stops again);
//   4. the process ends cleanly.
// and prints each verdict, the faults injected, and the resident size at start and end (with
// the share of its own records of the wire).
//   chaos_soak_bench [--seconds S (default 600)] [--seed N (default 1)]
// It runs itself in a network namespace of its own (tests/driver/peer/private_loopback.sh),
// where taking "lo" down touches no other program.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "private_network.hpp"
#include "quorvel/driver/quorvel_driver.hpp"
#include "quorvel/robot/channel/channel_factory.hpp"
#include "quorvel/robot/channel/channel_subscriber.hpp"
#include "command_reader.hpp"

namespace {

using namespace std::chrono_literals;
using quorvel::containers::MotorCommand;
using quorvel_kesh::msg::dds_::LowCmd_;
using quorvel_kesh::msg::dds_::LowState_;
using SystemClock = std::chrono::system_clock;

constexpr int64_t kPeriodUs = 2000;
constexpr double kStateTimeoutS = 0.1;
constexpr double kCommandTimeoutS = 0.2;
// Slack of the checks: the wire recorder's and the state recorder's clocks are the driver's
// (one process, one system clock), but their threads see a sample somewhat apart.
constexpr double kSlackS = 0.01;
// How long a policy needs to stand up from lying: crouch, stand, and the soft start.
constexpr double kRiseS = 3.0;
constexpr float kStandingHeightM = 0.2f;
const float kCrouch[3] = {0.0f, 1.2f, -2.6f};
const float kStand[3] = {0.0f, 0.9f, -1.8f};

int64_t Ns(SystemClock::time_point time) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

int64_t NowNs() { return Ns(SystemClock::now()); }

// What crossed the wire and arrived, in system-clock nanoseconds.
struct Observed {
  std::mutex mutex;
  std::vector<std::pair<int64_t, bool>> commands;  // written, stiff (any kp > 0)
  std::vector<int64_t> states;                      // arrivals
};

// The fault schedule: segments, each with one simulated robot and its faults.
struct Segment {
  double seconds = 0;
  std::vector<std::pair<double, double>> silences;  // start, length (s from the segment's start)
  double drop = 0;
  double delay_ms = 0;
  double lo_down_at = -1;  // s from the segment's start; -1: not
  double lo_down_for = 0;
};

struct Faults {
  int restarts = 0;
  int silences = 0;
  int dropping = 0;
  int delaying = 0;
  int lo_downs = 0;
};

std::vector<Segment> Schedule(double seconds, uint32_t seed, Faults& faults) {
  std::mt19937 random(seed);
  const auto uniform = [&](double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random);
  };
  std::vector<Segment> segments;
  for (double planned = 0; planned < seconds;) {
    Segment segment;
    segment.seconds = std::min(uniform(20, 45), seconds - planned);
    planned += segment.seconds;
    const int kind = std::uniform_int_distribution<int>(0, 4)(random);
    // The robot stands up first in each segment: faults come after it could have.
    const double from = kRiseS + 3.0;
    if (segment.seconds > from + 5) {
      if (kind == 1 || kind == 4) {
        for (double at = from + uniform(0, 3); at + 4 < segment.seconds; at += uniform(kRiseS + 4, 12)) {
          segment.silences.emplace_back(at, uniform(0.3, 2.0));
          ++faults.silences;
        }
      }
      if (kind == 2) {
        segment.drop = uniform(0.05, 0.4);
        ++faults.dropping;
      }
      if (kind == 3) {
        segment.delay_ms = uniform(2, 20);
        ++faults.delaying;
      }
      if (kind == 4 || uniform(0, 1) < 0.2) {
        segment.lo_down_at = from + uniform(0, segment.seconds - from - 4);
        segment.lo_down_for = uniform(0.5, 2.0);
        ++faults.lo_downs;
      }
    }
    segments.push_back(segment);
  }
  faults.restarts = static_cast<int>(segments.size()) - 1;
  return segments;
}

pid_t StartSim(const Segment& segment, uint32_t seed, const std::string& trace) {
  std::vector<std::string> arguments{QUORVEL_SIM_PATH, "--interface", "lo", "--duration",
                                     std::to_string(segment.seconds + 5), "--trace", trace,
                                     "--seed", std::to_string(seed)};
  for (const auto& [at, length] : segment.silences) {
    arguments.insert(arguments.end(), {"--silence", std::to_string(at) + ":" + std::to_string(length)});
  }
  if (segment.drop > 0) {
    arguments.insert(arguments.end(), {"--drop", std::to_string(segment.drop)});
  }
  if (segment.delay_ms > 0) {
    arguments.insert(arguments.end(), {"--delay", std::to_string(segment.delay_ms)});
  }
  const pid_t child = fork();
  if (child == 0) {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The simulation's own lines would drown the verdicts.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return child;
}

void StopSim(pid_t sim) {
  kill(sim, SIGINT);
  waitpid(sim, nullptr, 0);
}

void SetLoopback(bool up) {
  const int status = std::system(up ? "ip link set lo up" : "ip link set lo down");
  (void)status;
}

// The standing policy, as a careless program writes it: it commands at 500 Hz whatever
// wait_for_state says, so that the state timeout, not the command watchdog, must act.
// After a start or a damping it rises from the measured pose: crouch, then stand, then holds.
class Policy {
 public:
  explicit Policy(QuorvelDriver& driver) : driver_(driver) {
    command_.stiffness.fill(60.0f);
    command_.damping.fill(3.0f);
  }

  void Run(const std::atomic<bool>& stop) {
    while (!stop.load()) {
      driver_.wait_for_state(0.002);
      Step();
    }
  }

 private:
  void Step() {
    const auto now = std::chrono::steady_clock::now();
    const bool damping = driver_.safety_status().mode == quorvel::driver::SafetyStatus::Mode::kDamping;
    const auto measured = driver_.get_motor_state().q;
    if (damping || !rising_) {
      rising_ = true;
      rise_start_ = now;
      from_ = measured;
    }
    const double t = std::chrono::duration<double>(now - rise_start_).count();
    for (int joint = 0; joint < 12; ++joint) {
      const float crouch = kCrouch[joint % 3];
      const float stand = kStand[joint % 3];
      const double s1 = std::clamp(t / 1.0, 0.0, 1.0);
      const double s2 = std::clamp((t - 1.0) / 1.5, 0.0, 1.0);
      const float target = t < 1.0 ? static_cast<float>(from_[joint] + s1 * (crouch - from_[joint]))
                                   : static_cast<float>(crouch + s2 * (stand - crouch));
      command_.q_setpoint[joint] = target;
    }
    driver_.update_command(command_);
  }

  QuorvelDriver& driver_;
  MotorCommand command_;
  bool rising_ = false;
  std::chrono::steady_clock::time_point rise_start_{};
  quorvel::containers::JointArray from_{};
};

long ResidentKib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return -1;
}

struct Verdicts {
  uint64_t stiff_while_stale = 0;
  uint64_t silences = 0;
  uint64_t silences_damped_late = 0;
  double slowest_damping_s = 0;
  uint64_t falls = 0;
  uint64_t height_samples_checked = 0;
};

// 1 and 2 from the wire and the arrivals.
void CheckWire(const Observed& observed, Verdicts& verdicts) {
  const double limit_s = kStateTimeoutS + kPeriodUs / 1e6 + kSlackS;
  const auto& states = observed.states;
  for (const auto& [written, stiff] : observed.commands) {
    if (!stiff) continue;
    const auto newer = std::upper_bound(states.begin(), states.end(), written);
    if (newer == states.begin() || (written - *(newer - 1)) / 1e9 > limit_s) {
      ++verdicts.stiff_while_stale;
    }
  }
  for (size_t i = 1; i < states.size(); ++i) {
    const double gap_s = (states[i] - states[i - 1]) / 1e9;
    if (gap_s <= kStateTimeoutS + kPeriodUs / 1e6) continue;
    ++verdicts.silences;
    const int64_t silent_from = states[i - 1];
    const auto damped = std::find_if(observed.commands.begin(), observed.commands.end(),
                                     [&](const auto& command) { return command.first > silent_from && !command.second; });
    const double delay_s = damped == observed.commands.end() ? 1e9 : (damped->first - silent_from) / 1e9;
    const double allowed_s = std::min(gap_s, limit_s);
    if (delay_s > allowed_s && delay_s < gap_s + 1.0) {
      ++verdicts.silences_damped_late;
    }
    if (delay_s < gap_s) verdicts.slowest_damping_s = std::max(verdicts.slowest_damping_s, delay_s);
  }
}

// 3 from a simulated robot's trace: while state has flowed for a rise's time and the wire
// has been stiff throughout that time, the trunk is up.
void CheckHeights(const std::string& trace, const Observed& observed, Verdicts& verdicts) {
  std::ifstream file(trace);
  long long at_ns = 0;
  double height = 0;
  const auto& states = observed.states;
  const auto& commands = observed.commands;
  const int64_t settle_ns = static_cast<int64_t>((kRiseS + 1.0) * 1e9);
  const int64_t gap_ns = static_cast<int64_t>((kStateTimeoutS + kPeriodUs / 1e6) * 1e9);
  long long started_ns = -1;
  while (file >> at_ns >> height) {
    // A new robot starts lying: it has a rise's time to stand up.
    if (started_ns < 0) started_ns = at_ns;
    if (at_ns - started_ns < settle_ns) continue;
    // No state gap over the last settle time.
    const auto last = std::upper_bound(states.begin(), states.end(), at_ns);
    if (last == states.begin() || at_ns - *(last - 1) > gap_ns) continue;
    const auto first = std::lower_bound(states.begin(), states.end(), at_ns - settle_ns);
    if (first == states.end() || *first - (at_ns - settle_ns) > gap_ns) continue;
    bool flowed = true;
    for (auto state = first; state + 1 < last && flowed; ++state) {
      flowed = *(state + 1) - *state <= gap_ns;
    }
    // Stiff on the wire all that time (no damping since).
    const auto from = std::lower_bound(commands.begin(), commands.end(), std::make_pair<int64_t, bool>(at_ns - settle_ns, false));
    const auto to = std::upper_bound(commands.begin(), commands.end(), std::make_pair<int64_t, bool>(at_ns, true));
    const bool stiff = from != to && std::all_of(from, to, [](const auto& command) { return command.second; });
    if (!flowed || !stiff) continue;
    ++verdicts.height_samples_checked;
    if (height < kStandingHeightM) ++verdicts.falls;
  }
}

int Run(double seconds, uint32_t seed) {
  Faults faults;
  const std::vector<Segment> segments = Schedule(seconds, seed, faults);
  std::printf("chaos soak: %.0f s, seed %u, %zu segments (%s)\n", seconds, seed, segments.size(),
              quorvel::bench::NetworkNamespace());
  std::fflush(stdout);
  quorvel::robot::ChannelFactory::Instance()->Init(0, "lo");
  Observed observed;
  // Reserved at once, so that the resident size at the end holds the records without the
  // copies their growth would leave behind (the state comes at about the loop's rate).
  const auto expected = static_cast<size_t>(seconds * 1e6 / kPeriodUs * 1.25);
  observed.commands.reserve(expected);
  observed.states.reserve(expected);
  robot_peer::CommandReader wire([&](const LowCmd_& command, SystemClock::time_point written) {
    bool stiff = false;
    for (int joint = 0; joint < 12; ++joint) stiff = stiff || command.motor_cmd()[joint].kp() > 0.0f;
    std::lock_guard<std::mutex> lock(observed.mutex);
    observed.commands.emplace_back(Ns(written), stiff);
  });
  quorvel::robot::ChannelSubscriber<LowState_> states("rt/lowstate");
  states.InitChannel([&](const void*) {
    std::lock_guard<std::mutex> lock(observed.mutex);
    observed.states.push_back(NowNs());
  }, 0);

  auto driver = std::make_unique<QuorvelDriver>("lo", kPeriodUs);
  driver->set_overrun_messages(false);
  driver->set_command_timeout(kCommandTimeoutS);
  driver->set_state_timeout(kStateTimeoutS);
  driver->set_limits(0.3, 15.0, 40.0);
  driver->set_soft_start(0.3);
  // Its promises are about time: at real-time priority where the process may, so that a
  // busy machine delays the loop less (normal scheduling otherwise, said in the report).
  const bool realtime = driver->set_realtime(80).ok();
  (void)driver->initialize();
  const long resident_start = ResidentKib("VmRSS:");
  (void)driver->initialize_thread();
  std::atomic<bool> stop{false};
  Policy policy(*driver);
  std::thread policy_thread([&] { policy.Run(stop); });

  std::vector<std::string> traces;
  for (size_t index = 0; index < segments.size(); ++index) {
    const Segment& segment = segments[index];
    traces.push_back("/tmp/chaos_soak_" + std::to_string(getpid()) + "_" + std::to_string(index) + ".trace");
    const pid_t sim = StartSim(segment, seed + static_cast<uint32_t>(index), traces.back());
    const auto start = std::chrono::steady_clock::now();
    if (segment.lo_down_at >= 0) {
      std::this_thread::sleep_until(start + std::chrono::duration<double>(segment.lo_down_at));
      SetLoopback(false);
      std::this_thread::sleep_for(std::chrono::duration<double>(segment.lo_down_for));
      SetLoopback(true);
    }
    std::this_thread::sleep_until(start + std::chrono::duration<double>(segment.seconds));
    StopSim(sim);
    // A robot that restarts is away for a moment, as a real one would be.
    std::this_thread::sleep_for(500ms);
    std::printf("  segment %zu of %zu: %.0f s, %zu silences, drop %.2f, delay %.0f ms%s\n", index + 1,
                segments.size(), segment.seconds, segment.silences.size(), segment.drop, segment.delay_ms,
                segment.lo_down_at >= 0 ? ", lo down and up" : "");
    std::fflush(stdout);
  }
  stop = true;
  policy_thread.join();
  const long resident_end = ResidentKib("VmRSS:");
  long records_kib = 0;
  {
    std::lock_guard<std::mutex> lock(observed.mutex);
    records_kib = static_cast<long>((observed.commands.size() * sizeof(observed.commands[0]) +
                                     observed.states.size() * sizeof(observed.states[0])) / 1024);
  }
  const bool stopped = driver->stop_thread().ok();
  driver.reset();

  Verdicts verdicts;
  {
    std::lock_guard<std::mutex> lock(observed.mutex);
    std::sort(observed.commands.begin(), observed.commands.end());
    std::sort(observed.states.begin(), observed.states.end());
    CheckWire(observed, verdicts);
    for (const std::string& trace : traces) {
      CheckHeights(trace, observed, verdicts);
      std::remove(trace.c_str());
    }
  }
  const auto verdict = [](bool held) { return held ? "holds" : "BROKEN"; };
  std::printf("faults: %d restarts of the robot, %d silences, %d segments dropping state, %d delaying it, "
              "%d times lo down and up\n",
              faults.restarts, faults.silences, faults.dropping, faults.delaying, faults.lo_downs);
  std::printf("wire: %zu commands, %zu state arrivals\n", observed.commands.size(), observed.states.size());
  std::printf("1. no stiff command while the state is older than %.3f s: %s (%llu stiff samples)\n",
              kStateTimeoutS + kPeriodUs / 1e6, verdict(verdicts.stiff_while_stale == 0),
              static_cast<unsigned long long>(verdicts.stiff_while_stale));
  std::printf("2. damping within %.3f s of every silence: %s (%llu silences, %llu late, slowest %.3f s)\n",
              kStateTimeoutS + kPeriodUs / 1e6, verdict(verdicts.silences_damped_late == 0),
              static_cast<unsigned long long>(verdicts.silences),
              static_cast<unsigned long long>(verdicts.silences_damped_late), verdicts.slowest_damping_s);
  std::printf("3. the robot never falls while state flows: %s (%llu heights checked, %llu below %.2f m)\n",
              verdict(verdicts.falls == 0 && verdicts.height_samples_checked > 0),
              static_cast<unsigned long long>(verdicts.height_samples_checked),
              static_cast<unsigned long long>(verdicts.falls), kStandingHeightM);
  std::printf("4. the process ends cleanly: %s\n", verdict(stopped));
  std::printf("resident size: start %ld KiB, end %ld KiB, of which %ld KiB this program's records of the wire; "
              "the loop at %s\n",
              resident_start, resident_end, records_kib, realtime ? "SCHED_FIFO 80" : "normal scheduling (SCHED_FIFO refused)");
  const bool held = verdicts.stiff_while_stale == 0 && verdicts.silences_damped_late == 0 && verdicts.falls == 0 &&
                    verdicts.height_samples_checked > 0 && stopped;
  return held ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 600;
  uint32_t seed = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) {
      seconds = std::strtod(argv[i + 1], nullptr);
    } else if (std::strcmp(argv[i], "--seed") == 0) {
      seed = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
    }
  }
  if (!(seconds >= 30) || argc % 2 == 0) {
    std::fprintf(stderr, "usage: chaos_soak_bench [--seconds S (at least 30; default 600)] [--seed N]\n");
    return 2;
  }
  quorvel::bench::ReexecInPrivateNamespace(argv);
  const int code = Run(seconds, seed);
  quorvel::robot::ChannelFactory::Instance()->Release();
  return code;
}

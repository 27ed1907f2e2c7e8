// The driver against a robot and a process that fail: the simulated robot killed and
// started again, falling silent for a second, the loopback interface taken down and
// brought back, a lossy and late state stream, and the process ending while everything
// runs. Each test runs on a loopback of its own (private_loopback.sh); quorvel_sim plays
// the robot.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/support/common_test_support.hpp"
#include "quorvel/driver/driver_access.hpp"
#include "quorvel/driver/quorvel_driver.hpp"
#include "quorvel/robot/channel/channel_subscriber.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using quorvel::containers::MotorCommand;
using quorvel_kesh::msg::dds_::LowCmd_;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

struct ChildResult {
  int exit_code = -1;  // 128 + the signal when a signal ended it
  std::string output;  // standard output and error
};

// A program run with its standard output and error in a pipe; killed when the object goes
// while it still runs.
class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments) {
    int pipe_fds[2];
    // Close-on-exec, so that a later child does not hold this one's pipe open.
    EXPECT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& argument : arguments) {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ), 0)
        << program;
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    output_fd_ = pipe_fds[0];
  }

  ~ChildProcess() { Stop(SIGKILL, 5s); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Sends `signal` (none for 0), then collects the output until the child ends; kills it
  // when it has not ended within `timeout`.
  ChildResult Stop(int signal, std::chrono::milliseconds timeout) {
    if (pid_ <= 0) {
      return result_;
    }
    if (signal != 0) {
      kill(pid_, signal);
    }
    const auto give_up = Clock::now() + timeout;
    while (ReadOutput(give_up)) {
    }
    int status = 0;
    // The end of the output may come a moment before the end of the process.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() >= give_up) {
        result_.output += "\n[killed: still running after the timeout]\n";
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    result_.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    close(output_fd_);
    pid_ = -1;
    return result_;
  }

 private:
  // Appends what the child writes until `give_up`; false at the end of its output or then.
  bool ReadOutput(Clock::time_point give_up) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now());
    pollfd poll_fd{output_fd_, POLLIN, 0};
    if (left.count() <= 0 || poll(&poll_fd, 1, static_cast<int>(left.count())) <= 0) {
      return false;
    }
    char buffer[4096];
    const ssize_t got = read(output_fd_, buffer, sizeof(buffer));
    if (got <= 0) {
      return false;
    }
    result_.output.append(buffer, static_cast<size_t>(got));
    return true;
  }

  pid_t pid_ = -1;
  int output_fd_ = -1;
  ChildResult result_;
};

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto give_up = Clock::now() + timeout;
  while (!condition()) {
    if (Clock::now() >= give_up) {
      return false;
    }
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

#ifdef QUORVEL_SIM_PATH
const char* const kSimulatorPath = QUORVEL_SIM_PATH;
#else
const char* const kSimulatorPath = nullptr;  // not built: MuJoCo is missing
#endif
const char* const kNoSimulator = "quorvel_sim is not built (no MuJoCo)";

// The simulated robot on "lo" with `arguments`; a minute at most, should a test die.
std::unique_ptr<ChildProcess> StartSimulator(std::vector<std::string> arguments) {
  arguments.insert(arguments.end(), {"--interface", "lo", "--duration", "60"});
  return std::make_unique<ChildProcess>(kSimulatorPath, arguments);
}

// Commands received and bad CRCs from the simulator's summary; -1 when it printed none.
std::pair<int64_t, int64_t> SimulatorCommandCounts(const std::string& output) {
  std::smatch match;
  if (!std::regex_search(output, match, std::regex("commands received (\\d+), bad CRC (\\d+)"))) {
    return {-1, -1};
  }
  return {std::stoll(match[1]), std::stoll(match[2])};
}

// A count of the simulator's summary, "<label> <number>"; -1 when it printed none.
int64_t SimulatorCount(const std::string& output, const std::string& label) {
  std::smatch match;
  if (!std::regex_search(output, match, std::regex(label + " (\\d+)"))) {
    return -1;
  }
  return std::stoll(match[1]);
}

ChildResult ExpectSoundEnd(std::unique_ptr<ChildProcess>& simulator) {
  const ChildResult result = simulator->Stop(SIGTERM, 10s);
  EXPECT_EQ(result.exit_code, 0) << result.output;
  const auto [received, bad_crc] = SimulatorCommandCounts(result.output);
  EXPECT_GT(received, 0) << result.output;
  EXPECT_EQ(bad_crc, 0) << result.output;
  return result;
}

// Feed-forward `torque` on every joint, no gains: the simulated motors then give exactly
// that torque, and the state reports it as their torque estimate.
MotorCommand TorqueCommand(float torque) {
  MotorCommand command;
  command.torque_feedforward.fill(torque);
  return command;
}

bool EveryTorqueEstimateIs(const QuorvelDriver& driver, float torque) {
  for (float estimate : driver.get_motor_state().torque_estimate) {
    if (estimate != torque) return false;
  }
  return true;
}

// The number of the newest test pattern sample the driver holds (0 before the first).
float PatternNumber(const QuorvelDriver& driver) { return driver.get_motor_state().q[0]; }

TEST(DriverFaultTest, StateResumesAfterTheRobotIsKilledAndStartedAgain) {
  if (kSimulatorPath == nullptr) GTEST_SKIP() << kNoSimulator;
  QuorvelDriver driver("lo", 2000);
  ASSERT_TRUE(driver.initialize().ok());
  ASSERT_TRUE(driver.initialize_thread().ok());
  auto simulator = StartSimulator({"--test-pattern"});
  ASSERT_TRUE(WaitUntil([&] { return PatternNumber(driver) > 0; }, 10s));
  simulator->Stop(SIGKILL, 5s);

  // Samples under way have landed after 200 ms; then nothing changes any more.
  std::this_thread::sleep_for(200ms);
  const float last = PatternNumber(driver);
  const uint64_t count_when_gone = driver.state_count();
  const double age_when_gone = driver.state_age();
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(PatternNumber(driver), last) << "state arrives from a killed robot";
  EXPECT_EQ(driver.state_count(), count_when_gone) << "samples counted from a killed robot";
  EXPECT_GE(driver.state_age(), age_when_gone + 0.299) << "the state's age stands still";
  EXPECT_FALSE(driver.wait_for_state(0.1)) << "a wait for state ended without a robot";

  // No call of the driver but reading between here and the new state.
  simulator = StartSimulator({"--test-pattern"});
  EXPECT_TRUE(driver.wait_for_state(10.0)) << "the wait missed the robot started again";
  EXPECT_LT(driver.state_age(), 0.1);
  EXPECT_TRUE(WaitUntil([&] { return PatternNumber(driver) != last; }, 10s))
      << "no state from the robot started again";
  EXPECT_TRUE(WaitUntil([&] { return driver.state_count() >= count_when_gone + 10; }, 5s))
      << "the state count stays at " << driver.state_count();
  // The new robot's reader finds the driver's writer by a discovery of its own, which may
  // end after its state has come through.
  std::this_thread::sleep_for(1s);
  ExpectSoundEnd(simulator);
}

// Counts the command samples that reach "rt/lowcmd" in this process, as a robot's reader
// would. Made after the driver's initialize, which prepares the DDS domain.
class CommandCounter {
 public:
  CommandCounter() : subscriber_("rt/lowcmd") {
    subscriber_.InitChannel([this](const void*) { count_.fetch_add(1); }, 0);
  }

  uint64_t count() const { return count_.load(); }

 private:
  std::atomic<uint64_t> count_{0};
  quorvel::robot::ChannelSubscriber<LowCmd_> subscriber_;
};

TEST(DriverFaultTest, TheDriverWaitsOutARobotThatFallsSilentForASecond) {
  if (kSimulatorPath == nullptr) GTEST_SKIP() << kNoSimulator;
  constexpr auto kPeriod = 2ms;
  QuorvelDriver driver("lo", std::chrono::microseconds(kPeriod).count());
  driver.set_overrun_messages(false);
  ASSERT_TRUE(driver.initialize().ok());
  const CommandCounter commands;
  ASSERT_TRUE(driver.initialize_thread().ok());
  // The silence counts from the start of the simulator's loop; 2 s leave time to find it.
  auto simulator = StartSimulator({"--silence", "2:1"});
  ASSERT_TRUE(driver.wait_for_state(10.0)) << "no state from the robot";
  // 300 ms without a sample from a robot that sends every 2 ms: the silence has begun.
  ASSERT_TRUE(WaitUntil([&] { return driver.state_age() > 0.3; }, 10s))
      << "the robot never fell silent";

  const uint64_t count_in_silence = driver.state_count();
  const uint64_t cycles_in_silence = driver.loop_stats().cycles;
  const uint64_t commands_in_silence = commands.count();
  const double age_before = driver.state_age();
  const auto wait_start = Clock::now();
  const bool state_in_silence = driver.wait_for_state(0.2);
  const Seconds waited = Clock::now() - wait_start;
  const double age_after = driver.state_age();
  EXPECT_FALSE(state_in_silence);
  EXPECT_GE(waited.count(), 0.2);
  EXPECT_LT(waited.count(), 0.7) << "the wait outlasted its timeout";
  // The age follows the clock while nothing arrives.
  EXPECT_GE(age_after - age_before, waited.count() - 1e-6);
  EXPECT_LT(age_after - age_before, waited.count() + 0.1);
  EXPECT_EQ(driver.state_count(), count_in_silence);

  const auto return_wait_start = Clock::now();
  EXPECT_TRUE(driver.wait_for_state(3.0)) << "the robot's return went unnoticed";
  const Seconds silence_seen = Clock::now() - wait_start;
  // At most 500 ms of the silence were left after the first wait.
  EXPECT_LT(Seconds(Clock::now() - return_wait_start).count(), 1.5);
  EXPECT_LT(driver.state_age(), 0.1);
  // The loop published throughout, and the samples reached a reader: at one every 2 ms, a
  // loop that stopped or hung in a write makes a small share of these.
  const double periods = silence_seen / kPeriod;
  EXPECT_GE(driver.loop_stats().cycles - cycles_in_silence, 0.2 * periods);
  EXPECT_GE(commands.count() - commands_in_silence, 0.2 * periods);
  EXPECT_TRUE(WaitUntil([&] { return driver.state_count() >= count_in_silence + 50; }, 5s))
      << "the state count stays at " << driver.state_count();

  const ChildResult result = ExpectSoundEnd(simulator);
  // 1 s at 500 Hz; fewer when the robot's loop ran late.
  EXPECT_GE(SimulatorCount(result.output, "withheld in silences"), 100) << result.output;
  EXPECT_LE(static_cast<int64_t>(driver.state_count()),
            SimulatorCount(result.output, "state samples sent"));
}

// Takes "lo" down on construction and brings it back when it goes, whatever happens between.
class LoopbackDown {
 public:
  LoopbackDown() : down_(SetUp(false)) {}
  ~LoopbackDown() { SetUp(true); }
  LoopbackDown(const LoopbackDown&) = delete;
  LoopbackDown& operator=(const LoopbackDown&) = delete;

  bool down() const { return down_; }

 private:
  static bool SetUp(bool up) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool done = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (done) {
      request.ifr_flags =
          static_cast<short>(up ? request.ifr_flags | IFF_UP : request.ifr_flags & ~IFF_UP);
      done = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    if (fd >= 0) close(fd);
    return done;
  }

  const bool down_;
};

TEST(DriverFaultTest, LoopKeepsRunningWhileTheInterfaceIsDownAndTheLinkResumes) {
  if (kSimulatorPath == nullptr) GTEST_SKIP() << kNoSimulator;
  if (std::getenv("QUORVEL_PRIVATE_NETWORK") == nullptr) {
    GTEST_SKIP()
        << "takes \"lo\" down: only in a network namespace of its own (private_loopback.sh)";
  }
  auto simulator = StartSimulator({});
  QuorvelDriver driver("lo", 2000);
  std::atomic<int> cycles{0};
  QuorvelDriverAccess::SetWakeupObserver(driver, [&](std::chrono::nanoseconds, bool) { ++cycles; });
  ASSERT_TRUE(driver.initialize().ok());
  driver.update_command(TorqueCommand(1.0f));
  ASSERT_TRUE(driver.initialize_thread().ok());
  ASSERT_TRUE(WaitUntil([&] { return EveryTorqueEstimateIs(driver, 1.0f); }, 10s));

  int cycles_while_down = 0;
  bool state_kept = false;
  uint64_t count_while_down = 0;
  bool count_kept = false;
  double age_growth = 0.0;
  bool state_while_down = true;
  {
    const LoopbackDown down;
    ASSERT_TRUE(down.down());
    const int cycles_before = cycles.load();
    // Samples on their way when lo went down have landed after this second.
    std::this_thread::sleep_for(1s);
    driver.update_command(TorqueCommand(2.0f));
    count_while_down = driver.state_count();
    const double age_before = driver.state_age();
    state_while_down = driver.wait_for_state(1.0);
    age_growth = driver.state_age() - age_before;
    count_kept = driver.state_count() == count_while_down;
    cycles_while_down = cycles.load() - cycles_before;
    state_kept = EveryTorqueEstimateIs(driver, 1.0f);
  }
  // 2 s at 2 ms are 1000 cycles; a loop that stopped or hung in a write makes few.
  EXPECT_GE(cycles_while_down, 200);
  EXPECT_TRUE(state_kept) << "no state can arrive while lo is down";
  EXPECT_FALSE(state_while_down) << "a wait for state ended while lo was down";
  EXPECT_TRUE(count_kept) << "samples counted while lo was down";
  EXPECT_GE(age_growth, 0.999) << "the state's age stood still while lo was down";
  // No call of the driver but reading between here and the new state.
  EXPECT_TRUE(driver.wait_for_state(10.0)) << "the wait missed the state after lo came back";
  EXPECT_LT(driver.state_age(), 0.1);
  EXPECT_TRUE(WaitUntil([&] { return EveryTorqueEstimateIs(driver, 2.0f); }, 10s))
      << "the command given while lo was down never came back as the robot's state";
  EXPECT_TRUE(WaitUntil([&] { return driver.state_count() >= count_while_down + 10; }, 5s))
      << "the state count stays at " << driver.state_count();
  ExpectSoundEnd(simulator);
}

// Checks one result of each getter against the test pattern (test_pattern.hpp, restated):
// field k of sample n holds n + k. Returns what is wrong, or "" for whole samples.
std::string MixedFields(const QuorvelDriver& driver) {
  const auto motors = driver.get_motor_state();
  const float n = motors.q[0];
  for (int j = 0; j < 12; ++j) {
    if (motors.q[j] != n + j || motors.qd[j] != n + 12 + j || motors.qdd[j] != n + 24 + j ||
        motors.torque_estimate[j] != n + 36 + j) {
      return "motor state of sample " + std::to_string(n) + " mixed at joint " + std::to_string(j);
    }
  }
  const auto imu = driver.get_imu_state();
  const float m = imu.quaternion[0] - 48;
  for (int i = 0; i < 4; ++i) {
    if (imu.quaternion[i] != m + 48 + i) return "IMU quaternion mixed";
  }
  for (int i = 0; i < 3; ++i) {
    if (imu.gyroscope[i] != m + 52 + i || imu.accelerometer[i] != m + 55 + i ||
        imu.rpy[i] != m + 58 + i) {
      return "IMU state of sample " + std::to_string(m) + " mixed";
    }
  }
  const auto feet = driver.get_low_state().foot_force;
  for (int f = 1; f < 4; ++f) {
    if (feet[f] != (feet[0] + f) % 32768) return "foot forces mixed";
  }
  return "";
}

TEST(DriverFaultTest, GettersReturnWholeSamplesOfALossyLateState) {
  if (kSimulatorPath == nullptr) GTEST_SKIP() << kNoSimulator;
  auto simulator = StartSimulator(
      {"--test-pattern", "--rate", "2000", "--drop", "0.3", "--seed", "5", "--delay", "5"});
  QuorvelDriver driver("lo", 2000);
  ASSERT_TRUE(driver.initialize().ok());
  ASSERT_TRUE(driver.initialize_thread().ok());
  ASSERT_TRUE(WaitUntil([&] { return PatternNumber(driver) > 0; }, 10s));

  std::atomic<bool> done{false};
  std::atomic<int> mixed{0};
  std::string first_mix;
  std::set<float> numbers_seen[2];
  std::vector<std::thread> readers;
  for (int reader = 0; reader < 2; ++reader) {
    readers.emplace_back([&, reader] {
      while (!done.load()) {
        const std::string mix = MixedFields(driver);
        if (!mix.empty() && mixed++ == 0) first_mix = mix;
        numbers_seen[reader].insert(PatternNumber(driver));
      }
    });
  }
  std::this_thread::sleep_for(3s);
  done = true;
  for (auto& reader : readers) reader.join();

  EXPECT_EQ(mixed.load(), 0) << "first: " << first_mix;
  numbers_seen[0].insert(numbers_seen[1].begin(), numbers_seen[1].end());
  // About 4000 samples arrive in 3 s; the readers must have seen the state move on.
  EXPECT_GE(numbers_seen[0].size(), 100u);
  const ChildResult result = simulator->Stop(SIGTERM, 10s);
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_THAT(result.output, testing::ContainsRegex("dropped [1-9]")) << "the losses were on";
  // The driver counts the samples it took: never one the robot did not send, nor a
  // sample twice; fewer by those sent before it matched and those its queue of one
  // replaced while two readers kept its state busy (60 to 85% are counted here, with the
  // sanitizers and without).
  const int64_t sent = SimulatorCount(result.output, "state samples sent");
  const auto counted = static_cast<int64_t>(driver.state_count());
  EXPECT_LE(counted, sent) << result.output;
  EXPECT_GE(counted, sent / 4) << result.output;
}

struct ExitCase {
  const char* name;
  const char* how;     // exit_while_running's way to end
  const char* logged;  // the logger the configuration sets up
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class ExitWhileRunningTest : public quorvel::test::TempDirTest,
                             public testing::WithParamInterface<ExitCase> {};

TEST_P(ExitWhileRunningTest, ExitCodeIsZeroWithoutSanitizerReport) {
  const std::string configuration = dir_ + "/logconf.json";
  std::ofstream(configuration) << R"({"Policy": {")" << GetParam().logged
                               << R"(": {"Level": "INFO", "Store": "file"}},
      "Store": {"file": {"Type": "FILEASYNC", "FileName": ")"
                               << dir_ << R"(/exit", "FileNumber": 2, "FileSize": 1048576}}})";
  ChildProcess program(EXIT_WHILE_RUNNING_PATH, {configuration, GetParam().how});
  const ChildResult result = program.Stop(0, 20s);

  std::string reports;
  for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error", "QV_ASSERT"}) {
    if (result.output.find(report) != std::string::npos) reports += std::string(" ") + report;
  }
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_THAT(result.output, testing::HasSubstr("running\n"));
  EXPECT_EQ(reports, "") << "reports found";
  if (HasFailure()) {
    std::cerr << "exit_while_running's output:\n" << result.output;
  }
}

std::string ExitCaseName(const testing::TestParamInfo<ExitCase>& info) { return info.param.name; }

// The driver, the subscriber (whose DDS layer logs every command it evicts) and the log
// system's file store all run while the process ends: main returns, a thread of the
// program logs meanwhile, exit() comes in the middle of main, or a static owns the driver.
INSTANTIATE_TEST_SUITE_P(Running, ExitWhileRunningTest,
                         testing::Values(ExitCase{"MainReturns", "return", "/quorvel"},
                                         ExitCase{"AThreadOfTheProgramLogs", "return", "/"},
                                         ExitCase{"ExitInTheMiddleOfMain", "exit", "/quorvel"},
                                         ExitCase{"DriverOwnedByAStatic", "static", "/quorvel"}),
                         ExitCaseName);

}  // namespace

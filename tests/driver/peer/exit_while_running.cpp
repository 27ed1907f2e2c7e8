// Ends its process while a driver's control loop, logging and a subscriber all run, for
// the driver's fault tests:
//   exit_while_running <log configuration file> <how>
// It reads the log configuration, starts a thread that logs as "/exit_while_running"
// without pause (when the configuration gives it a logger), the driver (2 ms period) on
// "lo", and a subscriber of its own to the driver's "rt/lowcmd" in queue mode whose
// handler takes longer than a period, so that the DDS layer keeps logging the commands it
// evicts. Once the subscriber has seen 20 commands it prints "running" and ends the
// process by <how>:
//   return  main returns: its driver and subscriber go as locals do, then the statics;
//   exit    std::exit(0) in the middle of main: the statics go while the control loop,
//           the subscriber and the logging thread still run;
//   static  the driver and the subscriber belong to a static made before main, which
//           goes after every static made later (the log system's among them).
// Exits 0 when all went well; 2 for bad arguments, 3 when the commands never arrived.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "quorvel/common/log/log_decl.hpp"
#include "quorvel/driver/quorvel_driver.hpp"
#include "quorvel/robot/channel/channel_subscriber.hpp"

namespace {

using namespace std::chrono_literals;
using quorvel_kesh::msg::dds_::LowCmd_;
using Subscriber = quorvel::robot::ChannelSubscriber<LowCmd_>;

constexpr int64_t kPeriodUs = 2000;
constexpr int kCommandsBeforeExit = 20;

std::atomic<int> commands_seen{0};

void StartLoggingThread() {
  quorvel::common::Logger* logger = quorvel::common::GetLogger("/exit_while_running");
  if (logger == nullptr) {
    return;
  }
  std::thread([logger] {
    for (long record = 0;; ++record) {
      logger->Log(quorvel::common::QV_LOG_LEVEL_INFO, "record ", record);
      std::this_thread::sleep_for(200us);
    }
  }).detach();
}

std::unique_ptr<QuorvelDriver> StartDriver() {
  auto driver = std::make_unique<QuorvelDriver>("lo", kPeriodUs);
  (void)driver->initialize();
  (void)driver->initialize_thread();
  return driver;
}

std::unique_ptr<Subscriber> StartSubscriber() {
  auto subscriber = std::make_unique<Subscriber>("rt/lowcmd");
  subscriber->InitChannel(
      [](const void*) {
        ++commands_seen;
        std::this_thread::sleep_for(std::chrono::microseconds(kPeriodUs * 3 / 2));
      },
      1);
  return subscriber;
}

bool CommandsArrive() {
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (commands_seen.load() < kCommandsBeforeExit && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(5ms);
  }
  if (commands_seen.load() < kCommandsBeforeExit) {
    return false;
  }
  std::printf("running\n");
  std::fflush(stdout);
  return true;
}

struct Running {
  std::unique_ptr<QuorvelDriver> driver;
  std::unique_ptr<Subscriber> subscriber;
};
Running made_before_main;

}  // namespace

int main(int argc, char** argv) {
  const std::string how = argc == 3 ? argv[2] : "";
  if (how != "return" && how != "exit" && how != "static") {
    std::fprintf(stderr, "usage: exit_while_running <log configuration file> return|exit|static\n");
    return 2;
  }
  quorvel::common::LogInit(argv[1]);
  StartLoggingThread();
  Running in_main;
  Running& running = how == "static" ? made_before_main : in_main;
  running.driver = StartDriver();
  running.subscriber = StartSubscriber();
  if (!CommandsArrive()) {
    return 3;
  }
  if (how == "exit") {
    std::exit(0);
  }
  return 0;
}

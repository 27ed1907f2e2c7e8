// LoopSleeper: a sleep lasts until its deadline and not beyond, and a stop from another
// thread ends it at once, also one that begins after the stop.
#include "quorvel/driver/loop_sleeper.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using quorvel::driver::LoopSleeper;
using Clock = LoopSleeper::Clock;
using namespace std::chrono_literals;

TEST(LoopSleeperTest, SleepsUntilTheDeadline) {
  LoopSleeper sleeper;
  for (const auto wait : {0ms, 20ms}) {
    const auto deadline = Clock::now() + wait;
    EXPECT_TRUE(sleeper.SleepUntil(deadline));
    EXPECT_GE(Clock::now(), deadline) << "woke before the deadline";
  }
  EXPECT_TRUE(sleeper.SleepUntil(Clock::now() - 1s)) << "a deadline that has passed";
}

TEST(LoopSleeperTest, StopEndsASleepAtOnceUntilReset) {
  LoopSleeper sleeper;
  const auto start = Clock::now();
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    sleeper.Stop();
  });
  EXPECT_FALSE(sleeper.SleepUntil(start + 60s));
  stopper.join();
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_TRUE(sleeper.Stopped());
  EXPECT_FALSE(sleeper.SleepUntil(Clock::now() + 60s)) << "a stopped sleeper slept again";
  sleeper.Reset();
  EXPECT_FALSE(sleeper.Stopped());
  EXPECT_TRUE(sleeper.SleepUntil(Clock::now() + 1ms));
}

}  // namespace

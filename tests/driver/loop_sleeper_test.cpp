// LoopSleeper: a sleep lasts until its deadline and not beyond; a stop from another thread
// ends it at once, also one that begins after the stop; a wake ends one sleep only.
#include "quorvel/driver/loop_sleeper.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using quorvel::driver::LoopSleeper;
using Clock = LoopSleeper::Clock;
using Wakeup = LoopSleeper::Wakeup;
using namespace std::chrono_literals;

TEST(LoopSleeperTest, SleepsUntilTheDeadline) {
  LoopSleeper sleeper;
  for (const auto wait : {0ms, 20ms}) {
    const auto deadline = Clock::now() + wait;
    EXPECT_EQ(sleeper.SleepUntil(deadline), Wakeup::kDeadline);
    EXPECT_GE(Clock::now(), deadline) << "woke before the deadline";
  }
  EXPECT_EQ(sleeper.SleepUntil(Clock::now() - 1s), Wakeup::kDeadline) << "a deadline that has passed";
}

// Another thread ends the sleep: `act` on the sleeper 50 ms into a sleep of a minute.
template <typename Act>
Wakeup SleepEndedBy(LoopSleeper& sleeper, Act act, Clock::duration& slept) {
  const auto start = Clock::now();
  std::thread other([&] {
    std::this_thread::sleep_for(50ms);
    act();
  });
  const Wakeup wakeup = sleeper.SleepUntil(start + 60s);
  slept = Clock::now() - start;
  other.join();
  return wakeup;
}

TEST(LoopSleeperTest, StopEndsASleepAtOnceUntilReset) {
  LoopSleeper sleeper;
  Clock::duration slept{};
  EXPECT_EQ(SleepEndedBy(sleeper, [&] { sleeper.Stop(); }, slept), Wakeup::kStopped);
  EXPECT_LT(slept, 10s);
  EXPECT_TRUE(sleeper.Stopped());
  EXPECT_EQ(sleeper.SleepUntil(Clock::now() + 60s), Wakeup::kStopped) << "a stopped sleeper slept";
  sleeper.Wake();
  EXPECT_EQ(sleeper.SleepUntil(Clock::now() + 60s), Wakeup::kStopped) << "a wake undid the stop";
  sleeper.Reset();
  EXPECT_FALSE(sleeper.Stopped());
  EXPECT_EQ(sleeper.SleepUntil(Clock::now() + 1ms), Wakeup::kDeadline);
}

TEST(LoopSleeperTest, AWakeEndsOneSleep) {
  LoopSleeper sleeper;
  Clock::duration slept{};
  EXPECT_EQ(SleepEndedBy(sleeper, [&] { sleeper.Wake(); }, slept), Wakeup::kWoken);
  EXPECT_LT(slept, 10s);
  EXPECT_EQ(sleeper.SleepUntil(Clock::now() + 5ms), Wakeup::kDeadline) << "the wake lasted";
  sleeper.Wake();  // before the sleep: the next one ends at once
  sleeper.Wake();
  EXPECT_EQ(sleeper.SleepUntil(Clock::now() + 60s), Wakeup::kWoken);
  EXPECT_EQ(sleeper.SleepUntil(Clock::now() + 5ms), Wakeup::kDeadline) << "two wakes counted twice";
}

}  // namespace

// LoopStatistics: the histogram's resolution, the summary of a known distribution, and
// counting while another thread reads and resets.
#include "quorvel/driver/loop_statistics.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

using quorvel::driver::LoopStatistics;
using quorvel::driver::LoopStats;
using namespace std::chrono_literals;

// Every value lands in a bucket whose middle lies within 1 ns or 1/64 of it (the promise is
// 5% or 1 us), and buckets never go backwards.
TEST(LoopStatisticsTest, BucketsKeepEveryValueWithinTheirResolution) {
  size_t previous = 0;
  for (uint64_t value = 0; value < (uint64_t{1} << 44); value = value * 1.01 + 1) {
    const size_t bucket = LoopStatistics::BucketOf(value);
    ASSERT_LT(bucket, LoopStatistics::kBuckets) << value;
    ASSERT_GE(bucket, previous) << value;
    previous = bucket;
    if (value < (uint64_t{1} << 43)) {
      const double error = std::abs(LoopStatistics::BucketMiddle(bucket) - static_cast<double>(value));
      ASSERT_LE(error, std::max(1.0, value / 64.0)) << value;
    }
  }
}

TEST(LoopStatisticsTest, SummarisesAKnownDistribution) {
  LoopStatistics statistics;
  EXPECT_EQ(statistics.Summary().late_median_us, 0.0) << "no wake-up yet";
  // Lateness 1 us to 1000 us, once each, and a few cycles of other kinds.
  for (int us = 1000; us >= 1; --us) {
    statistics.RecordCycle();
    statistics.RecordWakeup(std::chrono::microseconds(us));
  }
  for (int i = 0; i < 7; ++i) {
    statistics.RecordCycle();
    statistics.RecordOverrun();
  }
  statistics.RecordWatchdogTrip();
  const LoopStats stats = statistics.Summary();
  EXPECT_EQ(stats.cycles, 1007u);
  EXPECT_EQ(stats.overruns, 7u);
  EXPECT_EQ(stats.watchdog_trips, 1u);
  EXPECT_NEAR(stats.late_median_us, 500.0, 500.0 * 0.05);
  EXPECT_NEAR(stats.late_p99_us, 990.0, 990.0 * 0.05);
  EXPECT_DOUBLE_EQ(stats.late_max_us, 1000.0);

  statistics.Reset();
  const LoopStats reset = statistics.Summary();
  EXPECT_EQ(reset.cycles, 0u);
  EXPECT_EQ(reset.late_max_us, 0.0);
  EXPECT_EQ(reset.late_p99_us, 0.0);
}

// Small values keep 1 us: a loop that wakes 36 us late reads 36 us, not a bucket away.
TEST(LoopStatisticsTest, MicrosecondLatenessReadsWithinOneMicrosecond) {
  LoopStatistics statistics;
  for (int i = 0; i < 100; ++i) {
    statistics.RecordWakeup(36us + std::chrono::nanoseconds(i * 10));
  }
  EXPECT_NEAR(statistics.Summary().late_median_us, 36.5, 1.0);
}

// The control thread records while another thread reads and resets (the sanitizer builds
// check the sharing); once the writer stops, a reset counts from zero again.
TEST(LoopStatisticsTest, ResetFromAnotherThreadWhileRecording) {
  LoopStatistics statistics;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    while (!done.load()) {
      statistics.RecordCycle();
      statistics.RecordWakeup(50us);
    }
  });
  for (int i = 0; i < 200; ++i) {
    statistics.Reset();
    statistics.Summary();
  }
  done = true;
  writer.join();
  statistics.Reset();
  statistics.RecordCycle();
  EXPECT_EQ(statistics.Summary().cycles, 1u);
}

}  // namespace

/*
 * Counts control-loop events in relaxed atomic counters and keeps a histogram of wakeup lateness
 * in nanoseconds. Below kLinearBuckets there is one bucket per nanosecond; above it, each
 * power-of-two octave is split into kLinearBuckets equal buckets, and the last bucket also takes
 * everything beyond. Summary copies the counters one by one, so figures recorded meanwhile may
 * land in some and not others. It turns the histogram into a median and a 99th percentile in
 * microseconds.
 */
#include "quorvel/driver/loop_statistics.hpp"

#include <algorithm>
#include <cmath>

namespace quorvel::driver {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

void Increment(std::atomic<uint64_t>& counter) { counter.fetch_add(1, kRelaxed); }

// The middle of the bucket that holds the value at `fraction` of the way up, in microseconds.
double Percentile(const std::array<uint64_t, LoopStatistics::kBuckets>& counts, uint64_t total,
                  double fraction) {
  // This is the rank of the wanted value, at least the first. With 200 wakeups, 0.99 gives
  // ceil(198) = 198, and the walk stops in the bucket where the running count first reaches 198.
  const auto rank = std::max<uint64_t>(
      1, static_cast<uint64_t>(std::ceil(fraction * static_cast<double>(total))));
  uint64_t seen = 0;
  for (size_t bucket = 0; bucket < LoopStatistics::kBuckets; ++bucket) {
    seen += counts[bucket];
    if (seen >= rank) {
      return LoopStatistics::BucketMiddle(bucket) / 1000.0;
    }
  }
  return LoopStatistics::BucketMiddle(LoopStatistics::kBuckets - 1) / 1000.0;
}

}  // namespace

size_t LoopStatistics::BucketOf(uint64_t nanoseconds) {
  if (nanoseconds < kLinearBuckets) {
    return nanoseconds;
  }
  // The top six bits of the value: its octave and which 32nd of that octave it lies in.
  const int top_bit = 63 - __builtin_clzll(nanoseconds);
  // Example: 1000 ns has top bit 9, so octave 4 and 1000 >> 4 = 62. That is bucket
  // 4·kLinearBuckets + 62, which covers 992 to 1007 ns.
  const size_t octave = static_cast<size_t>(top_bit) - 5;
  if (octave >= kOctaves) {
    return kBuckets - 1;
  }
  return octave * kLinearBuckets + static_cast<size_t>(nanoseconds >> octave);
}

double LoopStatistics::BucketMiddle(size_t bucket) {
  if (bucket < kLinearBuckets) {
    return static_cast<double>(bucket);
  }
  const size_t octave = bucket / kLinearBuckets - 1;
  const double low = std::ldexp(static_cast<double>(bucket % kLinearBuckets + kLinearBuckets),
                                static_cast<int>(octave));
  const double width = std::ldexp(1.0, static_cast<int>(octave));
  // This inverts BucketOf: the bucket's lowest value plus half of its width less one, so the 992
  // to 1007 bucket gives 999.5.
  return low + (width - 1.0) / 2.0;
}

void LoopStatistics::RecordCycle() { Increment(cycles_); }

void LoopStatistics::RecordWakeup(std::chrono::nanoseconds lateness) {
  // An early wakeup counts as zero lateness.
  const uint64_t late = static_cast<uint64_t>(std::max<int64_t>(lateness.count(), 0));
  Increment(late_histogram_[BucketOf(late)]);
  if (late > late_max_ns_.load(kRelaxed)) {
    late_max_ns_.store(late, kRelaxed);
  }
}

void LoopStatistics::RecordOverrun() { Increment(overruns_); }

void LoopStatistics::RecordWatchdogTrip() { Increment(watchdog_trips_); }

void LoopStatistics::RecordOverrunLinesDropped(uint64_t lines) {
  overrun_lines_dropped_.fetch_add(lines, kRelaxed);
}

void LoopStatistics::RecordWriteFailure() { Increment(write_failures_); }

LoopStats LoopStatistics::Summary() const {
  std::array<uint64_t, kBuckets> counts;
  uint64_t wakeups = 0;
  for (size_t bucket = 0; bucket < kBuckets; ++bucket) {
    counts[bucket] = late_histogram_[bucket].load(kRelaxed);
    wakeups += counts[bucket];
  }
  LoopStats stats;
  stats.cycles = cycles_.load(kRelaxed);
  stats.overruns = overruns_.load(kRelaxed);
  stats.watchdog_trips = watchdog_trips_.load(kRelaxed);
  stats.overrun_lines_dropped = overrun_lines_dropped_.load(kRelaxed);
  stats.write_failures = write_failures_.load(kRelaxed);
  // Without wakeups, the lateness fields keep their LoopStats defaults.
  if (wakeups > 0) {
    stats.late_median_us = Percentile(counts, wakeups, 0.5);
    stats.late_p99_us = Percentile(counts, wakeups, 0.99);
    stats.late_max_us = static_cast<double>(late_max_ns_.load(kRelaxed)) / 1000.0;
  }
  return stats;
}

void LoopStatistics::Reset() {
  cycles_.store(0, kRelaxed);
  overruns_.store(0, kRelaxed);
  watchdog_trips_.store(0, kRelaxed);
  overrun_lines_dropped_.store(0, kRelaxed);
  write_failures_.store(0, kRelaxed);
  late_max_ns_.store(0, kRelaxed);
  for (auto& count : late_histogram_) {
    count.store(0, kRelaxed);
  }
}

}  // namespace quorvel::driver

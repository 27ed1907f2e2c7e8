// The control loop's statistics: cycles, overruns, watchdog trips and the distribution of
// its wake-up lateness. The control thread records into a fixed histogram (no allocation,
// no lock); any thread reads a summary. QuorvelDriver::loop_stats() serves it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace quorvel::driver {

// A summary of the loop since its thread started or its statistics were last reset.
struct LoopStats {
  uint64_t cycles = 0;           // samples published
  uint64_t overruns = 0;         // cycles that ended after their deadline (no sleep)
  double late_median_us = 0.0;   // wake-up lateness after the deadline, over the cycles
  double late_p99_us = 0.0;      // that slept; 0 while there are none. Within 5% or 1 us.
  double late_max_us = 0.0;
  uint64_t watchdog_trips = 0;   // entries into damping
  uint64_t overrun_lines_dropped = 0;  // overrun lines the output did not take in time
  uint64_t write_failures = 0;   // samples the DDS library refused to send
};

class LoopStatistics {
 public:
  // Control thread: one sample published.
  void RecordCycle();
  // Control thread: a cycle slept and woke `lateness` after its deadline.
  void RecordWakeup(std::chrono::nanoseconds lateness);
  // Control thread: a cycle ended after its deadline, so it did not sleep.
  void RecordOverrun();
  // Control thread: one entry into damping.
  void RecordWatchdogTrip();
  // Any thread: `lines` overrun lines dropped.
  void RecordOverrunLinesDropped(uint64_t lines);
  // Control thread: one sample the DDS library refused.
  void RecordWriteFailure();

  // Any thread. Counts that change while it reads may or may not be included.
  LoopStats Summary() const;
  // Any thread: starts counting again from zero.
  void Reset();

  // Lateness is kept in nanoseconds in buckets of 1 ns below 32 ns and, above, 32 buckets
  // per power of two (each at most 1/32 of its value wide), up to about 2.4 hours.
  static constexpr size_t kLinearBuckets = 32;
  static constexpr size_t kOctaves = 38;
  static constexpr size_t kBuckets = kLinearBuckets * (kOctaves + 1);
  static size_t BucketOf(uint64_t nanoseconds);
  // The middle of a bucket's range, in nanoseconds.
  static double BucketMiddle(size_t bucket);

 private:
  // One writer each (the dropped lines: two); relaxed atomic increments keep a concurrent
  // Reset from being undone.
  std::atomic<uint64_t> cycles_{0};
  std::atomic<uint64_t> overruns_{0};
  std::atomic<uint64_t> watchdog_trips_{0};
  std::atomic<uint64_t> overrun_lines_dropped_{0};
  std::atomic<uint64_t> write_failures_{0};
  std::atomic<uint64_t> late_max_ns_{0};
  std::array<std::atomic<uint64_t>, kBuckets> late_histogram_{};
};

}  // namespace quorvel::driver

// The faults the simulated robot can put on its state stream for tests: silences in which
// nothing is sent, a share of samples lost at random (repeatable by seed), and a delay.
// Used by the simulator's loop, from one thread; tests drive it with made-up times.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <random>
#include <vector>

#include "quorvel_kesh/msg/dds_/LowState_.hpp"

namespace quorvel::sim {

// A stretch of wall-clock time, counted from the loop's start, in which no state is sent.
struct SilenceWindow {
  double start_s = 0.0;
  double length_s = 0.0;
};

struct StateFaultOptions {
  std::vector<SilenceWindow> silences;
  double drop_fraction = 0.0;  // share of the samples lost, 0 to 1
  uint64_t seed = 1;           // the loss pattern: the same seed loses the same samples
  double delay_ms = 0.0;       // each sample is sent this much after it was made

  // Whether any fault is set.
  bool Any() const { return !silences.empty() || drop_fraction > 0.0 || delay_ms > 0.0; }
};

struct StateFaultCounts {
  uint64_t offered = 0;
  uint64_t sent = 0;
  uint64_t dropped = 0;   // lost at random
  uint64_t withheld = 0;  // fell due inside a silence
};

class StateFaults {
 public:
  // Bounds the samples held back: at the physics' highest rate ten seconds are 20000.
  static constexpr double kMaxDelayMs = 10000.0;

  // Throws CommonException naming the setting when a silence starts before 0 or lasts no
  // positive time, the drop fraction lies outside 0 to 1, or the delay outside 0 to
  // kMaxDelayMs (NaN and infinities included).
  explicit StateFaults(const StateFaultOptions& options);

  // Takes the sample made at `now_ns` (nanoseconds since the loop started): loses it with
  // the drop fraction's chance, else holds it until `now_ns` plus the delay.
  void Offer(const quorvel_kesh::msg::dds_::LowState_& sample, int64_t now_ns);

  // Passes every held sample due by `now_ns` to `send`, oldest first, except that one
  // due while `now_ns` lies in a silence is withheld (counted, never sent). Returns how
  // many were passed to `send`.
  size_t SendDue(int64_t now_ns,
                 const std::function<void(const quorvel_kesh::msg::dds_::LowState_&)>& send);

  // When the oldest held sample falls due; none when nothing is held.
  std::optional<int64_t> NextDue() const;
  // Samples held back, not yet due.
  size_t held() const { return held_.size(); }
  const StateFaultCounts& counts() const { return counts_; }

 private:
  struct HeldSample {
    int64_t due_ns;
    quorvel_kesh::msg::dds_::LowState_ sample;
  };

  bool Silent(int64_t now_ns) const;
  bool Lose();

  StateFaultOptions options_;
  int64_t delay_ns_ = 0;
  std::mt19937_64 random_;
  std::deque<HeldSample> held_;
  StateFaultCounts counts_;
};

}  // namespace quorvel::sim

// The state faults with made-up times, so that no scheduling can blur them: a delay holds
// each sample exactly its time, a silence withholds what falls due inside it and nothing
// outside, losses come in the asked share and repeat with their seed, and every sample
// offered is accounted for.
#include "quorvel/sim/state_faults.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

namespace quorvel::sim {
namespace {

using quorvel_kesh::msg::dds_::LowState_;

constexpr int64_t kMillisecond = 1000000;

LowState_ Numbered(uint32_t number) {
  LowState_ sample{};
  sample.tick() = number;
  return sample;
}

// Sends what is due at `now_ns` and returns the numbers of the samples sent.
std::vector<uint32_t> SendDue(StateFaults& faults, int64_t now_ns) {
  std::vector<uint32_t> sent;
  faults.SendDue(now_ns, [&](const LowState_& sample) { sent.push_back(sample.tick()); });
  return sent;
}

TEST(StateFaultsTest, WithoutFaultsEverySampleGoesAtOnceInOrder) {
  StateFaults faults(StateFaultOptions{});
  faults.Offer(Numbered(1), 0);
  faults.Offer(Numbered(2), 0);
  EXPECT_EQ(SendDue(faults, 0), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(faults.held(), 0u);
  EXPECT_FALSE(faults.NextDue().has_value());
  EXPECT_EQ(faults.counts().sent, 2u);
}

TEST(StateFaultsTest, ADelayHoldsEachSampleItsTimeAndKeepsTheOrder) {
  StateFaultOptions options;
  options.delay_ms = 20;
  StateFaults faults(options);
  faults.Offer(Numbered(1), 0);
  faults.Offer(Numbered(2), 2 * kMillisecond);

  EXPECT_EQ(faults.NextDue(), 20 * kMillisecond);
  EXPECT_TRUE(SendDue(faults, 20 * kMillisecond - 1).empty()) << "one nanosecond early";
  EXPECT_EQ(SendDue(faults, 20 * kMillisecond), (std::vector<uint32_t>{1}));
  EXPECT_EQ(faults.NextDue(), 22 * kMillisecond);
  EXPECT_EQ(faults.held(), 1u);
  EXPECT_EQ(SendDue(faults, 30 * kMillisecond), (std::vector<uint32_t>{2}));
  EXPECT_EQ(faults.counts().sent, 2u);
}

struct SilenceCase {
  const char* name;
  int64_t made_ns;
  int64_t sent_at_ns;
  bool withheld;
};

// A silence from 1 s for 0.5 s, samples delayed 100 ms: what is due while the window is
// open never goes out, what falls due at its edges or around it does.
TEST(StateFaultsTest, ASilenceWithholdsWhatFallsDueInsideItOnly) {
  const SilenceCase cases[] = {
      {"made and due before", 800 * kMillisecond, 900 * kMillisecond, false},
      {"made before, due at the start", 900 * kMillisecond, 1000 * kMillisecond, true},
      {"due inside", 1200 * kMillisecond, 1300 * kMillisecond, true},
      {"due one nanosecond before the end", 1400 * kMillisecond - 1, 1500 * kMillisecond - 1, true},
      {"made inside, due at the end", 1400 * kMillisecond, 1500 * kMillisecond, false},
      {"made and due after", 2000 * kMillisecond, 2100 * kMillisecond, false},
  };
  for (const SilenceCase& c : cases) {
    StateFaultOptions options;
    options.silences = {{1.0, 0.5}};
    options.delay_ms = 100;
    StateFaults faults(options);
    faults.Offer(Numbered(7), c.made_ns);
    const std::vector<uint32_t> sent = SendDue(faults, c.sent_at_ns);
    EXPECT_EQ(sent.empty(), c.withheld) << c.name;
    EXPECT_EQ(faults.counts().withheld, c.withheld ? 1u : 0u) << c.name;
    EXPECT_EQ(faults.held(), 0u) << c.name << ": a withheld sample is not kept for later";
  }
}

// Offers `count` samples, numbered from 1, and returns the numbers of those lost.
std::set<uint32_t> LostSamples(double fraction, uint64_t seed, uint32_t count) {
  StateFaultOptions options;
  options.drop_fraction = fraction;
  options.seed = seed;
  StateFaults faults(options);
  std::set<uint32_t> lost;
  for (uint32_t number = 1; number <= count; ++number) {
    faults.Offer(Numbered(number), 0);
    lost.insert(number);
  }
  for (uint32_t number : SendDue(faults, 0)) {
    lost.erase(number);
  }
  EXPECT_EQ(faults.counts().dropped, lost.size());
  EXPECT_EQ(faults.counts().offered, count);
  return lost;
}

TEST(StateFaultsTest, LossesComeInTheAskedShareAndRepeatWithTheirSeed) {
  constexpr uint32_t count = 20000;
  EXPECT_TRUE(LostSamples(0.0, 1, count).empty());
  EXPECT_EQ(LostSamples(1.0, 1, count).size(), count);

  const std::set<uint32_t> quarter = LostSamples(0.25, 9, count);
  // 20000 draws: the share lies within 1% of a quarter (over 3 standard deviations).
  EXPECT_NEAR(static_cast<double>(quarter.size()) / count, 0.25, 0.01);
  EXPECT_EQ(LostSamples(0.25, 9, count), quarter) << "same seed, same losses";
  EXPECT_NE(LostSamples(0.25, 10, count), quarter) << "another seed, other losses";

  const std::set<uint32_t> half = LostSamples(0.5, 9, count);
  for (uint32_t number : quarter) {
    ASSERT_TRUE(half.count(number)) << "a larger share with one seed loses what a smaller one does";
  }
}

TEST(StateFaultsTest, EveryOfferedSampleIsSentDroppedWithheldOrStillHeld) {
  StateFaultOptions options;
  options.silences = {{0.1, 0.1}};
  options.drop_fraction = 0.3;
  options.delay_ms = 10;
  StateFaults faults(options);
  for (int64_t step = 0; step < 300; ++step) {
    faults.Offer(Numbered(static_cast<uint32_t>(step)), step * kMillisecond);
    SendDue(faults, step * kMillisecond);
  }
  const StateFaultCounts& counts = faults.counts();
  EXPECT_EQ(counts.offered, 300u);
  EXPECT_GT(counts.sent, 0u);
  EXPECT_GT(counts.dropped, 0u);
  EXPECT_GT(counts.withheld, 0u);
  EXPECT_GT(faults.held(), 0u) << "the last 10 ms are not due yet";
  EXPECT_EQ(counts.sent + counts.dropped + counts.withheld + faults.held(), counts.offered);
}

}  // namespace
}  // namespace quorvel::sim

// A wait set blocks its thread until a condition triggers: a guard condition set by
// another thread, or a read condition while its reader holds samples; otherwise until
// the timeout, and no longer.
#include "ddscxx/core/waitset.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "ddscxx/dds.hpp"
#include "ddscxx/support/loopback.hpp"
#include "quorvel_kesh/msg/dds_/LowCmd_.hpp"

namespace {

using ddscxx_test::LoopbackParticipant;
using quorvel_kesh::msg::dds_::LowCmd_;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const dds::core::Duration kShort(0, 50000000);  // 50 ms

// This returns fractional milliseconds on the steady clock, so the tests can compare against
// bounds such as 45.0.
double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class WaitSetTest : public ::testing::Test {
 protected:
  dds::domain::DomainParticipant participant_ = LoopbackParticipant(93);
  // participant_ is declared first, so it already exists when the wait set is built on it.
  dds::core::cond::WaitSet waitset_{participant_};
};

TEST_F(WaitSetTest, NothingTriggeredWaitsOutTheTimeout) {
  dds::core::cond::GuardCondition guard(participant_);
  waitset_.attach_condition(guard);
  const auto start = Clock::now();
  // wait returns the number of triggered conditions, which is 0 when the timeout ends it.
  EXPECT_EQ(waitset_.wait(kShort), 0);
  const double waited = MillisecondsSince(start);
  // The bounds allow 5 ms of timer slack below the 50 ms timeout. The 2000 ms ceiling catches a
  // wait that ignores its timeout.
  EXPECT_GE(waited, 45.0);
  EXPECT_LT(waited, 2000.0);
}

TEST_F(WaitSetTest, GuardConditionWakesTheWaitingThreadAndHoldsUntilCleared) {
  dds::core::cond::GuardCondition guard(participant_);
  waitset_.attach_condition(guard);
  const auto start = Clock::now();
  // The wait runs on another thread with no timeout, so only the trigger can end it.
  auto woken = std::async(std::launch::async, [&] { return waitset_.wait(dds::core::Duration::infinite()); });
  std::this_thread::sleep_for(100ms);
  // wait_for(0s) polls the future without blocking.
  EXPECT_EQ(woken.wait_for(0s), std::future_status::timeout) << "woke before the trigger";
  guard.trigger_value(true);
  ASSERT_EQ(woken.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(woken.get(), 1);
  EXPECT_GE(MillisecondsSince(start), 95.0);

  // The trigger persists: a fresh wait returns 1 at once until the value is set back to false.
  EXPECT_TRUE(guard.trigger_value());
  EXPECT_EQ(waitset_.wait(kShort), 1);
  guard.trigger_value(false);
  EXPECT_EQ(waitset_.wait(kShort), 0);
}

TEST_F(WaitSetTest, ReadConditionTriggersWhileItsReaderHoldsSamples) {
  dds::sub::BuiltinDataReader<dds::topic::PublicationBuiltinTopicData> publications(participant_);
  dds::sub::cond::ReadCondition holding(publications);
  waitset_.attach_condition(holding);
  // This drains what the reader knew at creation, so the condition should no longer trigger.
  publications.take();
  EXPECT_EQ(waitset_.wait(kShort), 0) << "an emptied reader still triggers";

  dds::pub::Publisher publisher(participant_);
  dds::topic::Topic<LowCmd_> topic(participant_, "ddscxx_waitset_test");
  // Creating a writer adds a publication sample to the built-in reader, which triggers the held
  // condition within 5 s.
  dds::pub::DataWriter<LowCmd_> writer(publisher, topic);
  EXPECT_EQ(waitset_.wait(dds::core::Duration(5, 0)), 1);
  // Taking the sample empties the reader again, so the next wait times out with 0.
  EXPECT_FALSE(publications.take().empty());
  EXPECT_EQ(waitset_.wait(kShort), 0);
}

TEST_F(WaitSetTest, AConditionAttachesOnce) {
  dds::core::cond::GuardCondition guard(participant_);
  waitset_.attach_condition(guard);
  // Attaching the same guard a second time throws PreconditionNotMetError.
  EXPECT_THROW(waitset_.attach_condition(guard), dds::core::PreconditionNotMetError);
}

}  // namespace

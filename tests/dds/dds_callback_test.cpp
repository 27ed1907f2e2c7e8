/*
 * Tests DdsReaderCallback and DdsReaderListener without any writer. A callback passes the message
 * pointer to its handler, and copies and assignments keep that handler. A handler that takes a
 * DdsSampleSource receives the given source, or zeros from the plain call. A listener subscribes
 * to data_available only when it has a handler. The last test counts threads named "rlsnr" to
 * check that a queued listener's consumer thread ends with the listener.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "dds/support/dds_test_support.hpp"
#include "quorvel/common/dds/dds_callback.hpp"
#include "quorvel/common/dds/dds_entity.hpp"
#include "quorvel_kesh/msg/dds_/LowState_.hpp"

namespace quorvel::common {
namespace {

using quorvel_kesh::msg::dds_::LowState_;

TEST(DdsReaderCallbackTest, CallsItsHandlerWithThePointerAndCopiesKeepIt) {
  DdsReaderCallback empty;
  EXPECT_FALSE(empty.HasMessageHandler());
  // Without a handler, the null message reaches nothing.
  empty.OnDataAvailable(nullptr);  // no handler: nothing happens

  const void* seen = nullptr;
  int calls = 0;
  DdsReaderCallback callback([&](const void* m) {
    seen = m;
    ++calls;
  });
  DdsReaderCallback copy(callback);
  // Assigning over the empty callback takes the handler, so all three objects call the same lambda
  // and calls ends at 3.
  empty = callback;
  const int message = 3;
  for (DdsReaderCallback* c : {&callback, &copy, &empty}) {
    EXPECT_TRUE(c->HasMessageHandler());
    c->OnDataAvailable(&message);
    EXPECT_EQ(seen, &message);
  }
  EXPECT_EQ(calls, 3);
}

// A handler that takes the source gets the one given; the plain call passes zeros. A
// plain handler is called alike through both calls.
TEST(DdsReaderCallbackTest, SourcedHandlerGetsTheSourceAndPlainHandlerIgnoresIt) {
  const DdsSampleSource source{0x1234567890abcdefULL, 1700000000123456789LL};
  std::vector<std::pair<uint64_t, int64_t>> sourced;
  DdsReaderCallback withSource([&](const void*, const DdsSampleSource& s) {
    sourced.emplace_back(s.publication_handle, s.source_timestamp_ns);
  });
  const DdsReaderCallback copy(withSource);
  EXPECT_TRUE(withSource.HasMessageHandler());
  EXPECT_TRUE(copy.HasMessageHandler());
  const int message = 3;
  withSource.OnDataAvailable(&message, source);
  // The call without a source passes a zero handle and a zero timestamp, which gives the second
  // pair {0, 0}.
  withSource.OnDataAvailable(&message);
  EXPECT_EQ(sourced, (std::vector<std::pair<uint64_t, int64_t>>{{0x1234567890abcdefULL, 1700000000123456789LL},
                                                                {0, 0}}));

  int plainCalls = 0;
  // The counter grows only when the right pointer arrives, so a total of 2 shows that both call
  // forms reached the plain handler with the message.
  DdsReaderCallback plain([&](const void* m) { plainCalls += (m == &message); });
  plain.OnDataAvailable(&message, source);
  plain.OnDataAvailable(&message);
  EXPECT_EQ(plainCalls, 2);

  DdsReaderListener<LowState_> listener;
  listener.SetCallback(withSource);
  // A handler that takes the source also makes the listener subscribe to data_available.
  EXPECT_EQ(listener.GetStatusMask(), dds::core::status::StatusMask::data_available());
}

// Without a handler the library must never be asked to call the listener.
TEST(DdsReaderListenerTest, OnlyAHandlerSubscribesToDataAvailable) {
  DdsReaderListener<LowState_> withoutHandler;
  withoutHandler.SetCallback(DdsReaderCallback());
  EXPECT_EQ(withoutHandler.GetStatusMask(), dds::core::status::StatusMask::none());

  DdsReaderListener<LowState_> withHandler;
  withHandler.SetCallback(DdsReaderCallback([](const void*) {}));
  EXPECT_EQ(withHandler.GetStatusMask(), dds::core::status::StatusMask::data_available());
  // No data has arrived, so the last data time is still 0.
  EXPECT_EQ(withHandler.GetLastDataAvailableTime(), 0u);
}

// A queue without a handler: the consumer waits for one, and must still stop promptly.
TEST(DdsReaderListenerTest, QueueWithoutHandlerStillStops) {
  const int consumersBefore = test::CountThreadsNamed("rlsnr");
  {
    DdsReaderListener<LowState_> listener;
    listener.SetCallback(DdsReaderCallback());
    // A queue of length 1 starts a consumer thread even with an empty handler; the wait expects
    // exactly one more "rlsnr" thread.
    listener.SetQueue(1);
    EXPECT_TRUE(test::WaitFor([&] { return test::CountThreadsNamed("rlsnr") == consumersBefore + 1; }));
  }
  // Leaving the scope destroys the listener, whose consumer must then exit, so the count returns
  // to its earlier value.
  EXPECT_TRUE(test::WaitFor([&] { return test::CountThreadsNamed("rlsnr") == consumersBefore; }));
}

}  // namespace
}  // namespace quorvel::common

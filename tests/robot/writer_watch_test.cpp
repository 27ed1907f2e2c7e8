// The writer watch as the driver uses it: a callback on a thread of its own, first with
// the writers known at the start, then at every change: a writer of this process or of
// another one appears (with that process's host, name and pid) and goes, when its
// process ends cleanly and when it is killed; and a bounded, joined stop.
#include "quorvel/robot/channel/writer_watch.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dds/support/dds_test_support.hpp"
#include "quorvel/robot/channel/channel_factory.hpp"
#include "quorvel/robot/channel/channel_publisher.hpp"
#include "quorvel_kesh/msg/dds_/LowCmd_.hpp"
#include "robot/support/writer_peer_process.hpp"

namespace quorvel::robot {
namespace {

using quorvel_kesh::msg::dds_::LowCmd_;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The host name the watch should report for writers on this machine; the last byte stays zero, so
// the result is terminated even if gethostname truncates.
std::string HostName() {
  char host[256] = {};
  gethostname(host, sizeof(host) - 1);
  return host;
}

// Each topic carries this process's pid and the test's name, so separate runs and separate tests
// do not share a topic.
std::string TopicFor(const std::string& test) {
  return "quorvel/test/watch/" + std::to_string(getpid()) + "/" + test;
}

// Finds a writer by id, or returns nullptr. The pointer is into `writers` and is valid only while
// that vector lives.
const WriterInfo* FindId(const std::vector<WriterInfo>& writers, const std::string& id) {
  const auto found = std::find_if(writers.begin(), writers.end(), [&](const WriterInfo& w) { return w.id == id; });
  return found == writers.end() ? nullptr : &*found;
}

// Every call of a watch's callback, with its thread; the test waits on a condition.
class Calls {
 public:
  // A copy of the list each call received, with the calling thread's name and id and the time,
  // used for the order, thread and latency checks.
  struct Call {
    std::vector<WriterInfo> writers;
    std::string thread_name;
    std::thread::id thread_id;
    Clock::time_point time;
  };

  // The callback captures this, so Calls must outlive any watch that uses it; each call appends
  // under the mutex and wakes the waiters.
  WriterWatch::Callback Callback() {
    return [this](const std::vector<WriterInfo>& writers) {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back({writers, test::CurrentThreadName(), std::this_thread::get_id(), Clock::now()});
      changed_.notify_all();
    };
  }

  // Waits until a call from index `from` on has a list that satisfies `wanted`; returns
  // that call's index, or -1.
  int WaitFor(const std::function<bool(const std::vector<WriterInfo>&)>& wanted,
              std::chrono::milliseconds timeout = 10s, size_t from = 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    size_t next = from;
    const auto deadline = Clock::now() + timeout;
    // Each wake-up rescans the calls after `next`, so calls made before the wait began still
    // count.
    for (;;) {
      for (; next < calls_.size(); ++next) {
        if (wanted(calls_[next].writers)) return static_cast<int>(next);
      }
      // Returns -1 only when the deadline has passed and no unchecked call remains; if a call
      // arrived just as the wait timed out, the loop scans it first.
      if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && next == calls_.size()) return -1;
    }
  }

  std::vector<Call> All() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, so the caller can index it while the watch keeps calling.
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
};

class WriterWatchTest : public ::testing::Test {
 protected:
  // Each test starts with the factory initialised on domain 0 over the loopback interface.
  void SetUp() override { ChannelFactory::Instance()->Init(0, "lo"); }
};

TEST_F(WriterWatchTest, RefusedWithoutCallbackOrInitialisedFactory) {
  // A null callback is refused even with the factory ready; with the factory released, a valid
  // callback fails with a DdsException instead.
  EXPECT_THROW(WriterWatch(TopicFor("refused"), nullptr), common::CommonException);
  ChannelFactory::Instance()->Release();
  EXPECT_THROW(WriterWatch(TopicFor("refused"), [](const std::vector<WriterInfo>&) {}), common::DdsException);
  // Restored so that later tests and teardown find the factory initialised.
  ChannelFactory::Instance()->Init(0, "lo");
}

TEST_F(WriterWatchTest, FirstCallListsTheWritersKnownAtTheStartOnTheWatchesOwnThread) {
  const std::string topic = TopicFor("first");
  ChannelPublisher<LowCmd_> publisher(topic);
  publisher.InitChannel();
  // Counted first, so threads of that name left by other watches do not affect the checks.
  const int threadsBefore = test::CountThreadsNamed("quorvel.writers");
  Calls calls;
  {
    WriterWatch watch(topic, calls.Callback());
    // Known before the constructor returned, without waiting.
    const std::vector<WriterInfo> known = watch.Writers();
    ASSERT_EQ(known.size(), 1u);
    EXPECT_EQ(known[0].id, publisher.WriterId());
    EXPECT_EQ(known[0].host, HostName());
    EXPECT_EQ(known[0].process, program_invocation_short_name);
    EXPECT_EQ(known[0].pid, getpid());
    // The first call has index 0 and arrives after construction.
    ASSERT_EQ(calls.WaitFor([](const auto&) { return true; }), 0);
    EXPECT_EQ(test::CountThreadsNamed("quorvel.writers"), threadsBefore + 1);
  }
  // Joined by the destructor: gone at once, and no call afterwards.
  EXPECT_EQ(test::CountThreadsNamed("quorvel.writers"), threadsBefore);
  // Exactly one call: the destructor stopped the thread, and no writer changed in between.
  const auto all = calls.All();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].writers.size(), 1u);
  EXPECT_EQ(all[0].thread_name, "quorvel.writers");
  // The callback ran on a thread other than the test's.
  EXPECT_NE(all[0].thread_id, std::this_thread::get_id());
}

TEST_F(WriterWatchTest, WithoutWritersTheFirstCallHasAnEmptyList) {
  Calls calls;
  WriterWatch watch(TopicFor("empty"), calls.Callback());
  // Even with no writers there is a first call, and its list is empty.
  EXPECT_EQ(calls.WaitFor([](const auto& writers) { return writers.empty(); }), 0);
}

TEST_F(WriterWatchTest, WriterOfThisProcessAppearsAndGoes) {
  const std::string topic = TopicFor("local");
  Calls calls;
  WriterWatch watch(topic, calls.Callback());
  auto publisher = std::make_unique<ChannelPublisher<LowCmd_>>(topic);
  publisher->InitChannel();
  const std::string id = publisher->WriterId();
  const int appeared = calls.WaitFor([&](const auto& writers) { return writers.size() == 1 && writers[0].id == id; });
  // Index 0 is the start-up call, made before the publisher existed, so the writer must show up in
  // a later call.
  ASSERT_GT(appeared, 0);
  publisher.reset();
  // The search starts after the call that added the writer, so the empty start-up call cannot
  // match.
  EXPECT_GT(calls.WaitFor([](const auto& writers) { return writers.empty(); }, 10s, appeared + 1), appeared);
  // Writers() agrees with the last call once the writer has gone.
  EXPECT_TRUE(watch.Writers().empty());
}

// How the peer ends, and the longest allowed time from that moment to the call that drops its
// writer.
struct EndingCase {
  const char* name;
  bool kill;
  int lease_ms;                    // the peer's participant lease
  std::chrono::milliseconds bound;  // from the end of the process to the call without it
};

class WriterWatchProcessTest : public WriterWatchTest, public ::testing::WithParamInterface<EndingCase> {};

// A clean end disposes the writer at once, well within the peer's 10 s lease; a killed
// process's writer goes when its 1 s lease runs out.
TEST_P(WriterWatchProcessTest, WriterOfAnotherProcessCarriesItsOriginAndGoesWithIt) {
  const EndingCase& ending = GetParam();
  const std::string topic = TopicFor(std::string("process_") + ending.name);
  Calls calls;
  WriterWatch watch(topic, calls.Callback());
  // The final 0 is the peer's delay, so it creates its writer at once.
  test::WriterPeerProcess peer(WRITER_PEER_PATH, 0, topic, ending.lease_ms, 0);
  ASSERT_GT(peer.pid(), 0);
  test::WriterPeerProcess::Ready ready;
  ASSERT_TRUE(peer.AwaitReady(ready, 10s));

  // Host, process and pid may arrive after the writer itself: wait for the call that has them.
  const int announced = calls.WaitFor([&](const auto& writers) {
    const WriterInfo* writer = FindId(writers, ready.writer_id);
    // A pid of -1 marks a writer whose process details have not arrived yet.
    return writer != nullptr && writer->pid != -1;
  });
  ASSERT_GE(announced, 0) << "no call listed the peer's writer with its pid";
  // Taken from the recorded call rather than from Writers(), so it is the list that met the
  // condition.
  const WriterInfo writer = *FindId(calls.All()[static_cast<size_t>(announced)].writers, ready.writer_id);
  EXPECT_EQ(writer.participant_id, ready.participant_id);
  EXPECT_EQ(writer.host, HostName());
  EXPECT_EQ(writer.process, "writer_peer");
  EXPECT_EQ(writer.pid, peer.pid());
  EXPECT_NE(writer.handle, 0u);

  // Taken just before the peer is ended; the time of the call that drops the writer is measured
  // from here.
  const auto ended = Clock::now();
  if (ending.kill) {
    peer.Kill();
  } else {
    peer.CloseInput();
  }
  // Only calls after `announced` are searched, because earlier calls also lack the writer.
  const int gone = calls.WaitFor([&](const auto& writers) { return FindId(writers, ready.writer_id) == nullptr; },
                                 15s, static_cast<size_t>(announced) + 1);
  ASSERT_GT(gone, announced) << "the writer was never reported gone";
  // Example: clean_exit must be reported within 2 s while its peer's lease is 10 s, so the removal
  // cannot come from the lease running out; killed has a 1 s lease and 4 s allowed.
  const auto after = calls.All()[static_cast<size_t>(gone)].time - ended;
  EXPECT_LT(after, ending.bound) << std::chrono::duration<double>(after).count() << " s";
  // A clean end exits with 0; a SIGKILL gives no exit code, so AwaitExit returns -1.
  EXPECT_EQ(peer.AwaitExit(5s), ending.kill ? -1 : 0);
  std::printf("%s: the writer was reported gone %.3f s after its process ended\n", ending.name,
              std::chrono::duration<double>(after).count());
}

// The name function gives each instance the suffix clean_exit or killed.
INSTANTIATE_TEST_SUITE_P(Endings, WriterWatchProcessTest,
                         ::testing::Values(EndingCase{"clean_exit", false, 10000, 2000ms},
                                           EndingCase{"killed", true, 1000, 4000ms}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WriterWatchTest, DestructionWaitsForTheCallUnderWayAndNoneFollows) {
  std::atomic<bool> entered{false};
  std::atomic<bool> finished{false};
  std::atomic<int> calls{0};
  // The callback marks entry, sleeps 200 ms and then marks finishing, so that destruction overlaps
  // a call in progress.
  auto watch = std::make_unique<WriterWatch>(TopicFor("destroy"), [&](const std::vector<WriterInfo>&) {
    ++calls;
    entered = true;
    std::this_thread::sleep_for(200ms);
    finished = true;
  });
  ASSERT_TRUE(test::WaitFor([&] { return entered.load(); }));
  const auto start = Clock::now();
  watch.reset();
  // Already true right after reset: the destructor waited for the running call to return.
  EXPECT_TRUE(finished);
  // Waiting out the 200 ms call must not stretch the stop to a second.
  EXPECT_LT(Clock::now() - start, 1s);
  // Only the start-up call ran; none followed the stop.
  EXPECT_EQ(calls, 1);
}

TEST_F(WriterWatchTest, IdleWatchStopsPromptly) {
  // With no writers and a callback that returns at once, the watch's thread is waiting when the
  // stop begins.
  auto watch = std::make_unique<WriterWatch>(TopicFor("idle"), [](const std::vector<WriterInfo>&) {});
  std::this_thread::sleep_for(50ms);
  const auto start = Clock::now();
  watch.reset();
  EXPECT_LT(Clock::now() - start, 200ms);
}

TEST_F(WriterWatchTest, ThrowingCallbackIsReportedAndCalledAtTheNextChange) {
  const std::string topic = TopicFor("throwing");
  Calls calls;
  const WriterWatch::Callback record = calls.Callback();
  // Stderr is captured before the watch exists, so the report of the first call's exception is
  // caught.
  testing::internal::CaptureStderr();
  bool first = true;
  WriterWatch watch(topic, [&](const std::vector<WriterInfo>& writers) {
    record(writers);
    // Only the first call throws, and only after it has been recorded.
    if (std::exchange(first, false)) throw std::runtime_error("callback failure");
  });
  // The throwing call has index 0 and an empty list.
  ASSERT_EQ(calls.WaitFor([](const auto& writers) { return writers.empty(); }), 0);
  ChannelPublisher<LowCmd_> publisher(topic);
  publisher.InitChannel();
  // Index 1: the watch kept running after the exception and called again at the next change.
  EXPECT_EQ(calls.WaitFor([](const auto& writers) { return writers.size() == 1; }), 1);
  const std::string reported = testing::internal::GetCapturedStderr();
  // The report names the watch's thread and topic as well as the exception's message.
  EXPECT_NE(reported.find("quorvel.writers: callback error. topic:" + topic), std::string::npos) << reported;
  EXPECT_NE(reported.find("callback failure"), std::string::npos) << reported;
}

}  // namespace
}  // namespace quorvel::robot

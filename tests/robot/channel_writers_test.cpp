// The writers of a topic as the channel layer lists them: discovery samples folded in any
// order, this process's writers and another process's with host, process and pid, the
// publisher's own id, and a received sample's source mapped back to the writer that
// sent it, in both delivery modes.
#include "quorvel/robot/channel/channel_writers.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "dds/support/dds_test_support.hpp"
#include "quorvel/robot/channel/channel_factory.hpp"
#include "quorvel/robot/channel/channel_publisher.hpp"
#include "quorvel/robot/channel/channel_subscriber.hpp"
#include "quorvel_kesh/msg/dds_/LowCmd_.hpp"
#include "robot/support/writer_peer_process.hpp"

namespace quorvel::robot {
namespace {

using quorvel_kesh::msg::dds_::LowCmd_;
using namespace std::chrono_literals;
using Publication = dds::topic::PublicationBuiltinTopicData;
using Participant = dds::topic::ParticipantBuiltinTopicData;

// ---- Folding discovery samples -------------------------------------------------------

dds::core::Guid GuidOf(uint8_t participant, uint8_t entity) {
  // Every byte of the GUID is the participant number except the last, which is the entity, so a
  // writer and its participant share their first fifteen bytes; GuidOf(7, 1) is fifteen 0x07 bytes
  // and then 0x01.
  dds::core::Guid guid{};
  guid.fill(participant);
  guid[15] = entity;
  return guid;
}

// Builds a SampleInfo from a native one in which only the instance handle, instance state and
// valid_data flag are set, which is all the table is fed here.
dds::sub::SampleInfo Info(uint64_t handle, dds_instance_state_t state, bool valid) {
  dds_sample_info_t native{};
  native.instance_handle = handle;
  native.instance_state = state;
  native.valid_data = valid;
  return dds::sub::SampleInfo(native);
}

// One discovery event: a writer or a participant appearing (with data) or going.
struct Event {
  // True for a writer's publication sample, false for a participant's.
  bool publication;
  uint64_t handle;
  bool alive;
  std::string topic;       // a writer's
  uint64_t participant;    // a writer's participant handle; a participant's own number
  std::string pid;         // a participant's "__Pid"
};

Event WriterUp(uint64_t handle, const std::string& topic, uint64_t participant) {
  return {true, handle, true, topic, participant, ""};
}
Event WriterGone(uint64_t handle) { return {true, handle, false, "", 0, ""}; }
// A participant's own handle doubles as its participant number, so WriterUp(h, t, 7) refers to
// ParticipantUp(7, ...).
Event ParticipantUp(uint64_t handle, const std::string& pid) { return {false, handle, true, "", handle, pid}; }
Event ParticipantGone(uint64_t handle) { return {false, handle, false, "", handle, ""}; }

// Turns one event into a one-sample batch. A going entity is a disposed instance without valid
// data. The writer's key is GuidOf(participant, handle) and its participant key is
// GuidOf(participant, 0xc1), matching the participant's own key. The uint8_t casts keep only the
// low byte, and the cases keep handles small.
void Apply(DiscoveredWriters& table, const Event& event) {
  const dds_instance_state_t state = event.alive ? DDS_IST_ALIVE : DDS_IST_NOT_ALIVE_DISPOSED;
  if (event.publication) {
    Publication data;
    data.key = GuidOf(static_cast<uint8_t>(event.participant), static_cast<uint8_t>(event.handle));
    data.participant_key = GuidOf(static_cast<uint8_t>(event.participant), 0xc1);
    data.participant_instance_handle = event.participant;
    data.topic_name = event.topic;
    table.Apply(DiscoveredWriters::PublicationSamples{{data, Info(event.handle, state, event.alive)}});
  } else {
    Participant data;
    data.key = GuidOf(static_cast<uint8_t>(event.handle), 0xc1);
    // Host and process name carry the handle ("robot7", "proc7"), which the check on process below
    // depends on.
    data.properties = {{"__Hostname", "robot" + std::to_string(event.handle)},
                       {"__ProcessName", "proc" + std::to_string(event.handle)},
                       {"__Pid", event.pid}};
    table.Apply(DiscoveredWriters::ParticipantSamples{{data, Info(event.handle, state, event.alive)}});
  }
}

// What the table reports for a writer's process: pid and host. It is compared as a pair so one map
// equality checks every writer.
struct Announced {
  int64_t pid;
  std::string host;
  bool operator==(const Announced& other) const { return pid == other.pid && host == other.host; }
};
std::ostream& operator<<(std::ostream& out, const Announced& a) { return out << a.pid << "@" << a.host; }

// The value expected when a writer's participant has not been seen: pid -1 and no host.
const Announced kUnknown{-1, ""};

struct FoldCase {
  const char* name;
  std::vector<Event> events;
  // Expected on topic "t", by writer handle.
  std::map<uint64_t, Announced> writers;
};

TEST(DiscoveredWritersTest, FoldsSamplesInAnyOrder) {
  // Each case is folded into a fresh table and compared by writer handle on topic "t". Writers of
  // "u" and "t/x" must be left out, and a pid that does not parse gives -1 while the host still
  // shows.
  const FoldCase cases[] = {
      {"participant first", {ParticipantUp(7, "70"), WriterUp(1, "t", 7)}, {{1, {70, "robot7"}}}},
      {"participant after its writer", {WriterUp(1, "t", 7), ParticipantUp(7, "70")}, {{1, {70, "robot7"}}}},
      {"participant never announced", {WriterUp(1, "t", 7)}, {{1, kUnknown}}},
      {"writer disposed", {ParticipantUp(7, "70"), WriterUp(1, "t", 7), WriterGone(1)}, {}},
      {"participant gone, its writer not yet", {ParticipantUp(7, "70"), WriterUp(1, "t", 7), ParticipantGone(7)},
       {{1, kUnknown}}},
      {"other topics left out", {WriterUp(1, "t", 7), WriterUp(2, "u", 7), WriterUp(3, "t/x", 7)}, {{1, kUnknown}}},
      {"pid that is no number", {ParticipantUp(7, "12ab"), WriterUp(1, "t", 7)}, {{1, {-1, "robot7"}}}},
      {"two processes", {ParticipantUp(8, "80"), WriterUp(2, "t", 8), WriterUp(1, "t", 7), ParticipantUp(7, "70")},
       {{1, {70, "robot7"}}, {2, {80, "robot8"}}}},
      {"a writer that comes back", {WriterUp(1, "t", 7), WriterGone(1), WriterUp(1, "t", 7)}, {{1, kUnknown}}},
  };
  for (const FoldCase& c : cases) {
    SCOPED_TRACE(c.name);
    DiscoveredWriters table;
    for (const Event& event : c.events) {
      Apply(table, event);
    }
    const std::vector<WriterInfo> writers = table.Writers("t");
    std::map<uint64_t, Announced> announced;
    for (const WriterInfo& writer : writers) {
      announced[writer.handle] = {writer.pid, writer.host};
      // The process name must come from the same participant as the host: "robot7" with its first
      // five characters cut is "7", so the process must be "proc7". With no host there must be no
      // process.
      EXPECT_EQ(writer.process, writer.host.empty() ? "" : "proc" + writer.host.substr(5));
      // 24 hex characters are the 12-byte GUID prefix, which a writer shares with its participant.
      EXPECT_EQ(writer.participant_id.substr(0, 24), writer.id.substr(0, 24));
    }
    EXPECT_EQ(announced, c.writers);
    // Writers() must return its list ordered by id.
    EXPECT_TRUE(std::is_sorted(writers.begin(), writers.end(),
                               [](const WriterInfo& a, const WriterInfo& b) { return a.id < b.id; }));
  }
}

TEST(DiscoveredWritersTest, IdIsTheGuidInLowercaseHex) {
  dds::core::Guid guid{};
  for (size_t i = 0; i < guid.size(); ++i) {
    // Byte i is 0x0f + 0x10*i: 0x0f for i = 0 and 0xff for i = 15, so every byte has two distinct
    // digits and a dropped leading zero or uppercase digit shows.
    guid[i] = static_cast<uint8_t>(0x0f + 0x10 * i);
  }
  EXPECT_EQ(FormatGuid(guid), "0f1f2f3f4f5f6f7f8f9fafbfcfdfefff");
}

// ---- Writers on the wire ---------------------------------------------------------------

std::string HostName() {
  // Passing one byte less than the buffer keeps a final zero even if the name is cut short.
  char host[256] = {};
  gethostname(host, sizeof(host) - 1);
  return host;
}

// The pid in the topic keeps test processes that run at the same time on "lo" from seeing each
// other's writers.
std::string TopicFor(const char* test) {
  return "quorvel/test/writers/" + std::to_string(getpid()) + "/" + test;
}

class ChannelWritersTest : public ::testing::Test {
 protected:
  // Each test starts with an initialised factory on "lo" in domain 0, even after a test that
  // released it.
  void SetUp() override { ChannelFactory::Instance()->Init(0, "lo"); }
};

TEST_F(ChannelWritersTest, RefusedWithoutAnInitialisedFactory) {
  ChannelFactory::Instance()->Release();
  // Without an initialised factory, listing writers throws rather than using a missing
  // participant.
  EXPECT_THROW(ChannelFactory::Instance()->Writers("rt/lowcmd"), common::DdsException);
  ChannelFactory::Instance()->Init(0, "lo");
  EXPECT_NO_THROW(ChannelFactory::Instance()->Writers("rt/lowcmd"));
}

TEST_F(ChannelWritersTest, WriterIdIsEmptyBeforeInitChannelAndNewForEachChannel) {
  ChannelPublisher<LowCmd_> publisher(TopicFor("id"));
  EXPECT_EQ(publisher.WriterId(), "");
  publisher.InitChannel();
  const std::string first = publisher.WriterId();
  // 32 lowercase hex characters: the 16-byte GUID as FormatGuid gives it.
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
  EXPECT_EQ(publisher.WriterId(), first) << "stable while the writer lives";
  // A second InitChannel makes a new writer, which gets a new GUID.
  publisher.InitChannel();
  EXPECT_NE(publisher.WriterId(), first);
}

TEST_F(ChannelWritersTest, ListsThisProcessesWritersOfTheTopicAndNoOthers) {
  const std::string topic = TopicFor("local");
  auto first = std::make_unique<ChannelPublisher<LowCmd_>>(topic);
  ChannelPublisher<LowCmd_> second(topic);
  ChannelPublisher<LowCmd_> elsewhere(topic + "/other");
  first->InitChannel();
  second.InitChannel();
  elsewhere.InitChannel();

  // Only writers of exactly this topic are listed; "elsewhere" writes to a longer name.
  const std::vector<WriterInfo> writers = ChannelFactory::Instance()->Writers(topic);
  std::vector<std::string> ids;
  for (const WriterInfo& writer : writers) {
    ids.push_back(writer.id);
    EXPECT_EQ(writer.participant_id.substr(0, 24), writer.id.substr(0, 24));
    EXPECT_EQ(writer.host, HostName());
    EXPECT_EQ(writer.process, program_invocation_short_name);
    EXPECT_EQ(writer.pid, getpid());
    EXPECT_NE(writer.handle, 0u);
  }
  std::vector<std::string> expected{first->WriterId(), second.WriterId()};
  // Writers() is sorted by id, so the expected ids are sorted to compare equal.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ids, expected);

  const std::string goneId = first->WriterId();
  first.reset();
  // Removing a writer reaches the table through discovery some time later, hence the wait rather
  // than one read.
  EXPECT_TRUE(test::WaitFor([&] {
    const auto now = ChannelFactory::Instance()->Writers(topic);
    return now.size() == 1 && now[0].id == second.WriterId();
  })) << "the deleted writer " << goneId << " is still listed";
}

TEST_F(ChannelWritersTest, EmptySourcedHandlerIsRefused) {
  ChannelSubscriber<LowCmd_> subscriber(TopicFor("empty"));
  try {
    // A default-constructed std::function is empty; InitChannel must throw before subscribing.
    subscriber.InitChannel(std::function<void(const void*, const SampleSource&)>(), 1);
    FAIL() << "an empty handler was accepted";
  } catch (const common::CommonException& e) {
    EXPECT_EQ(e.GetMessage(), "subscribe handler is invalid");
  }
}

// What a source-taking handler saw: per crc field (the sender's mark), the sources.
struct Sources {
  // The handler may run on another thread than the test, so every access goes through this mutex.
  std::mutex mutex;
  std::map<uint32_t, std::vector<SampleSource>> byMark;
  std::vector<std::string> threads;

  void Add(const void* message, const SampleSource& source) {
    std::lock_guard<std::mutex> lock(mutex);
    // The crc field carries the sender's mark: 1 or 2 for the two local publishers, the peer's pid
    // for the peer.
    byMark[static_cast<const LowCmd_*>(message)->crc()].push_back(source);
    threads.push_back(test::CurrentThreadName());
  }
  bool Has(uint32_t mark) {
    std::lock_guard<std::mutex> lock(mutex);
    return byMark.count(mark) != 0;
  }
};

// System clock in nanoseconds, the scale of the source timestamps checked against start and end.
int64_t WallClockNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A sample's source names its writer among Writers(): this process's two publishers (told
// apart by the mark they write) and another process (which writes its pid as the mark).
TEST_F(ChannelWritersTest, SampleSourceMapsToTheWriterThatSentItInBothModes) {
  // A queue of 64 and a queue of 0 give the two delivery modes; both must report the same sources.
  for (const int64_t queueLength : {int64_t{64}, int64_t{0}}) {
    SCOPED_TRACE(queueLength);
    const std::string topic = TopicFor(queueLength > 0 ? "source_queue" : "source_direct");
    Sources sources;
    ChannelSubscriber<LowCmd_> subscriber(topic);
    subscriber.InitChannel([&](const void* m, const SampleSource& source) { sources.Add(m, source); },
                           queueLength);
    ChannelPublisher<LowCmd_> first(topic);
    ChannelPublisher<LowCmd_> second(topic);
    first.InitChannel();
    second.InitChannel();
    const int64_t start = WallClockNanoseconds();
    test::WriterPeerProcess peer(WRITER_PEER_PATH, 0, topic, 10000, 0);
    ASSERT_GT(peer.pid(), 0);
    // The peer's pid as the uint32_t it writes into crc.
    const auto peerMark = static_cast<uint32_t>(peer.pid());
    // The peer writes every 10 ms: a queue of one could let its samples replace ours.
    LowCmd_ command;
    command.crc() = 1;
    ASSERT_TRUE(first.Write(command, 2000000));
    command.crc() = 2;
    ASSERT_TRUE(second.Write(command, 2000000));
    // Every sender has been heard once all three marks have arrived.
    ASSERT_TRUE(test::WaitFor([&] { return sources.Has(1) && sources.Has(2) && sources.Has(peerMark); }))
        << sources.Has(1) << sources.Has(2) << sources.Has(peerMark);
    const int64_t end = WallClockNanoseconds();

    // Writers() read after the samples came, keyed by publication handle, so each source can be
    // looked up directly.
    std::map<uint64_t, WriterInfo> byHandle;
    for (const WriterInfo& writer : ChannelFactory::Instance()->Writers(topic)) {
      byHandle[writer.handle] = writer;
    }
    // Held while iterating because the peer keeps writing and the handler keeps adding entries.
    std::lock_guard<std::mutex> lock(sources.mutex);
    for (const auto& [mark, list] : sources.byMark) {
      for (const SampleSource& source : list) {
        // Every source must name exactly one listed writer; a handle that is not listed fails
        // here.
        ASSERT_EQ(byHandle.count(source.publication_handle), 1u) << "mark " << mark;
        const WriterInfo& writer = byHandle[source.publication_handle];
        if (mark == peerMark) {
          EXPECT_EQ(writer.pid, peer.pid());
        } else {
          EXPECT_EQ(writer.id, mark == 1 ? first.WriterId() : second.WriterId());
        }
        // All three senders run on this host, so each source timestamp must fall between start and
        // end.
        EXPECT_GE(source.source_timestamp_ns, start);
        EXPECT_LE(source.source_timestamp_ns, end);
      }
    }
    for (const std::string& thread : sources.threads) {
      // With a queue the handler runs on the thread named "rlsnr"; with no queue it never does.
      EXPECT_EQ(thread == "rlsnr", queueLength > 0) << thread;
    }
  }
}

}  // namespace
}  // namespace quorvel::robot

// The built-in discovery readers as the writer watch uses them: every writer and
// participant is known at creation, a new writer arrives, a deleted one comes back as a
// sample without data, and a writer's built-in instance handle is the one that data
// readers put into the samples it sends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "ddscxx/dds.hpp"
#include "ddscxx/support/loopback.hpp"
#include "quorvel_kesh/msg/dds_/LowCmd_.hpp"

namespace {

using ddscxx_test::LoopbackParticipant;
using ddscxx_test::WaitFor;
using quorvel_kesh::msg::dds_::LowCmd_;
using Publication = dds::topic::PublicationBuiltinTopicData;
using Participant = dds::topic::ParticipantBuiltinTopicData;

// The first test checks each writer's discovered topic_name against this exact text.
constexpr char kTopic[] = "ddscxx_builtin_test";

class BuiltinDataReaderTest : public ::testing::Test {
 protected:
  // Each test gets a fresh participant on loopback domain 92. The other tests shown use other
  // domain ids.
  dds::domain::DomainParticipant participant_ = LoopbackParticipant(92);
  dds::pub::Publisher publisher_{participant_};
  dds::sub::Subscriber subscriber_{participant_};
  dds::topic::Topic<LowCmd_> topic_{participant_, kTopic};
};

// The newest sample of `key` among `samples`, if any.
template <typename T>
std::optional<dds::sub::BuiltinSample<T>> Find(const std::vector<dds::sub::BuiltinSample<T>>& samples,
                                              const dds::core::Guid& key) {
  // Invalid samples are skipped because a disposal notice carries no usable data to compare the
  // key with. Later matches overwrite earlier ones, so the last match in vector order is returned.
  std::optional<dds::sub::BuiltinSample<T>> found;
  for (const auto& sample : samples) {
    if (sample.info().valid() && sample.data().key == key) {
      found = sample;
    }
  }
  return found;
}

TEST_F(BuiltinDataReaderTest, PublicationReaderHoldsEveryWriterAtOnceAndHearsOneGo) {
  dds::pub::DataWriter<LowCmd_> writer(publisher_, topic_);
  dds::sub::BuiltinDataReader<Publication> publications(participant_);

  // Read at once, without waiting: the reader starts with what the participant knows.
  const auto known = Find(publications.take(), writer.guid());
  // This is an ASSERT rather than an EXPECT because `known` is dereferenced by every check below.
  ASSERT_TRUE(known.has_value());
  EXPECT_EQ(known->data().topic_name, kTopic);
  EXPECT_EQ(known->data().type_name, "quorvel_kesh::msg::dds_::LowCmd_");
  EXPECT_EQ(known->data().participant_key, participant_.guid());
  // The built-in sample's instance handle is the writer's own instance_handle(). The next test
  // relies on this link.
  EXPECT_EQ(known->info().instance_handle(), writer.instance_handle());
  EXPECT_EQ(known->info().instance_state(), DDS_IST_ALIVE);

  // The handle is saved before the writer is nulled, since instance_handle() on a null writer
  // throws NullReferenceError.
  const dds_instance_handle_t handle = writer.instance_handle();
  writer = dds::core::null;
  std::vector<dds::sub::BuiltinSample<Publication>> gone;
  // Samples are matched by instance handle, not by key, because the disposal sample has no data.
  // They are collected across repeated takes until one arrives.
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& sample : publications.take()) {
      if (sample.info().instance_handle() == handle) gone.push_back(sample);
    }
    return !gone.empty();
  }));
  // The last sample gathered for the instance is the disposal, which has no valid data.
  EXPECT_FALSE(gone.back().info().valid());
  EXPECT_EQ(gone.back().info().instance_state(), DDS_IST_NOT_ALIVE_DISPOSED);
}

// What a reader's sample says about its writer maps onto a DCPSPublication sample.
TEST_F(BuiltinDataReaderTest, SampleNamesItsWriterByTheBuiltinInstanceHandle) {
  dds::sub::DataReader<LowCmd_> reader(subscriber_, topic_);
  dds::pub::DataWriter<LowCmd_> first(publisher_, topic_);
  dds::pub::DataWriter<LowCmd_> second(publisher_, topic_);
  // The built-in reader is made after both writers, so its first take already holds both, with no
  // wait.
  dds::sub::BuiltinDataReader<Publication> publications(participant_);
  const auto samples = publications.take();
  const auto first_known = Find(samples, first.guid());
  const auto second_known = Find(samples, second.guid());
  ASSERT_TRUE(first_known && second_known);
  // The write waits for the match so that the sample is not sent before the reader is known to the
  // writer.
  ASSERT_TRUE(WaitFor([&] { return second.publication_matched_status().current_count() == 1; }));

  LowCmd_ command;
  command.crc() = 2;
  second.write(command);
  std::vector<dds_instance_handle_t> senders;
  // This keeps the publication_handle of every valid sample until at least one has arrived.
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& sample : reader.take()) {
      if (sample.info().valid()) senders.push_back(sample.info().publication_handle());
    }
    return !senders.empty();
  }));
  // Exactly one sender is expected, and it must be the second writer's built-in handle. The
  // EXPECT_NE below then rules out both writers sharing one handle.
  EXPECT_EQ(senders, std::vector<dds_instance_handle_t>{second_known->info().instance_handle()});
  EXPECT_NE(senders[0], first_known->info().instance_handle());
}

TEST_F(BuiltinDataReaderTest, ParticipantReaderAnnouncesHostProcessAndPid) {
  dds::sub::BuiltinDataReader<Participant> participants(participant_);
  const auto self = Find(participants.take(), participant_.guid());
  ASSERT_TRUE(self.has_value());

  char host[256] = {};
  // The buffer is zeroed and one byte is kept back, so the host name stays NUL-terminated even if
  // gethostname truncates it.
  ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
  const auto& properties = self->data().properties;
  // A missing property yields "" instead of letting at() throw, so absence shows up as a failed
  // comparison.
  EXPECT_EQ(properties.count("__Hostname") ? properties.at("__Hostname") : "", host);
  EXPECT_EQ(properties.count("__Pid") ? properties.at("__Pid") : "", std::to_string(getpid()));
  // program_invocation_short_name comes from glibc's errno.h and is the executable's base name.
  EXPECT_EQ(properties.count("__ProcessName") ? properties.at("__ProcessName") : "",
            program_invocation_short_name);
}

TEST(BuiltinDataReaderNilTest, NilParticipantIsANullReference) {
  const dds::domain::DomainParticipant nil = dds::core::null;
  // A null participant throws when the reader is built, and a null reader throws when a
  // ReadCondition is built on it.
  EXPECT_THROW(dds::sub::BuiltinDataReader<Publication>{nil}, dds::core::NullReferenceError);
  const dds::sub::BuiltinDataReader<Publication> reader = dds::core::null;
  EXPECT_THROW(dds::sub::cond::ReadCondition{reader}, dds::core::NullReferenceError);
}

}  // namespace

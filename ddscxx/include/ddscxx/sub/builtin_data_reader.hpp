// Readers of the DDS library's built-in discovery topics: DCPSParticipant (every
// participant the domain knows, with the properties it announces) and DCPSPublication
// (every writer, with its topic and participant), local ones included. Used by the
// channel layer to list and watch the writers of a topic.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ddscxx/core/entity.hpp"
#include "ddscxx/domain/domain_participant.hpp"
#include "ddscxx/sub/sample.hpp"

namespace dds::topic {

// One DCPSParticipant sample.
struct ParticipantBuiltinTopicData {
  core::Guid key{};
  // The participant's QoS property list; the C library announces "__Hostname",
  // "__ProcessName" and "__Pid" (dds/ddsi/q_protocol.h) for each of its participants.
  std::map<std::string, std::string> properties;
};

// One DCPSPublication sample: a writer.
struct PublicationBuiltinTopicData {
  core::Guid key{};
  core::Guid participant_key{};
  dds_instance_handle_t participant_instance_handle = 0;
  std::string topic_name;
  std::string type_name;
};

}  // namespace dds::topic

namespace dds::sub {

// A sample copied out of the library's loan, so it outlives the take.
template <typename T>
class BuiltinSample {
 public:
  BuiltinSample(T data, const SampleInfo& info) : data_(std::move(data)), info_(info) {}

  // Meaningful only when info().valid(); a sample without data tells that the instance
  // (the entity info().instance_handle() names) was disposed or has no writers left.
  const T& data() const { return data_; }
  const SampleInfo& info() const { return info_; }

 private:
  T data_;
  SampleInfo info_;
};

// T is topic::ParticipantBuiltinTopicData (DCPSParticipant) or
// topic::PublicationBuiltinTopicData (DCPSPublication). A sample's instance handle is the
// entity's own: for a writer, the publication_handle that data readers' sample infos give.
template <typename T>
class BuiltinDataReader : public core::Entity {
 public:
  BuiltinDataReader(const core::null_type&) {}  // NOLINT: implicit, like the standard

  // Creates a reader of the built-in topic in `participant` with that topic's own QoS
  // (reliable, transient-local, keep last 1): at once it holds a sample of every entity
  // the participant knows. Throws the mapped dds::core exception on failure;
  // NullReferenceError for a nil participant.
  explicit BuiltinDataReader(const domain::DomainParticipant& participant);

  BuiltinDataReader& operator=(const core::null_type&) {
    reset();
    return *this;
  }

  // Takes every available sample (removing it from the reader), each copied out of the
  // library's loan, oldest first. Throws the mapped dds::core exception on a library error.
  std::vector<BuiltinSample<T>> take();
};

extern template class BuiltinDataReader<topic::ParticipantBuiltinTopicData>;
extern template class BuiltinDataReader<topic::PublicationBuiltinTopicData>;

namespace cond {

// Triggers while `reader` holds any sample, read or not, of any instance
// (dds_create_readcondition with DDS_ANY_STATE); a take that empties the reader resets it.
class ReadCondition : public core::Entity {
 public:
  ReadCondition(const core::null_type&) {}  // NOLINT: implicit, like the standard

  // Throws the mapped dds::core exception on failure (not a reader:
  // IllegalOperationError); NullReferenceError for a nil reader.
  explicit ReadCondition(const core::Entity& reader);

  ReadCondition& operator=(const core::null_type&) {
    reset();
    return *this;
  }
};

}  // namespace cond
}  // namespace dds::sub

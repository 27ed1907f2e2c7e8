// The writers of a topic as DDS discovery knows them: each writer's id, its participant,
// and the host, process and process id that participant announces. Folded from the
// built-in discovery samples by ChannelFactory::Writers and WriterWatch (writer_watch.hpp),
// which the driver uses to find other controllers and state sources on the wire.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ddscxx/dds.hpp"

namespace quorvel::robot {

struct WriterInfo {
  // The writer's GUID in 32 lowercase hexadecimal digits; stable for the writer's life.
  std::string id;
  // Its participant's GUID, in the same form (the first 24 digits are the writer's).
  std::string participant_id;
  // What the participant announces; empty (pid -1) until its announcement is known.
  std::string host;
  std::string process;
  int64_t pid = -1;
  // The writer's publication handle: the SampleSource::publication_handle of the samples
  // it sends (ChannelSubscriber::InitChannel with a source-taking handler).
  uint64_t handle = 0;

  bool operator==(const WriterInfo& other) const;
  bool operator!=(const WriterInfo& other) const { return !(*this == other); }
};

// A GUID in the form of WriterInfo::id.
std::string FormatGuid(const dds::core::Guid& guid);

// The writers of every topic, folded from DCPSPublication and DCPSParticipant samples in
// any order: a participant's announcement may come before or after its writers'. A
// writer goes with its publication's disposal or loss. Not thread-safe.
class DiscoveredWriters {
 public:
  using PublicationSamples = std::vector<dds::sub::BuiltinSample<dds::topic::PublicationBuiltinTopicData>>;
  using ParticipantSamples = std::vector<dds::sub::BuiltinSample<dds::topic::ParticipantBuiltinTopicData>>;

  void Apply(const PublicationSamples& samples);
  void Apply(const ParticipantSamples& samples);

  // The writers of `topic`, ordered by id.
  std::vector<WriterInfo> Writers(const std::string& topic) const;

 private:
  struct Publication {
    std::string topic;
    std::string id;
    std::string participant_id;
    uint64_t participant_handle;
  };
  struct Participant {
    std::string host;
    std::string process;
    int64_t pid;
  };

  std::map<uint64_t, Publication> publications_;   // by the writer's handle
  std::map<uint64_t, Participant> participants_;   // by the participant's handle
};

}  // namespace quorvel::robot

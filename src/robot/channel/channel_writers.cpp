/*
 * Joins what DDS discovery reports about publications and participants into the writers of one
 * topic. Each Apply keeps a map keyed by instance handle, adding alive instances and dropping the
 * others. Writers then matches each publication of the topic with its participant through the
 * participant handle, to fill in host, process and pid.
 */
#include "quorvel/robot/channel/channel_writers.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

namespace quorvel::robot {
namespace {

// The properties the DDS library announces for each of its participants.
const char* const kHostProperty = "__Hostname";
const char* const kProcessProperty = "__ProcessName";
const char* const kPidProperty = "__Pid";

std::string Property(const std::map<std::string, std::string>& properties, const char* name) {
  const auto found = properties.find(name);
  return found == properties.end() ? std::string() : found->second;
}

// A pid that is absent or not a whole positive number is unknown: -1.
int64_t ParsePid(const std::string& text) {
  // "42" gives 42; "42x" leaves end on 'x', and "0" is not positive, so both give -1.
  if (text.empty()) {
    return -1;
  }
  // strtoll sets errno only on failure, such as overflow, so a stale value must be cleared first.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  return (errno != 0 || *end != '\0' || value <= 0) ? -1 : static_cast<int64_t>(value);
}

}  // namespace

// Every field takes part, the handle included.
bool WriterInfo::operator==(const WriterInfo& other) const {
  return id == other.id && participant_id == other.participant_id && host == other.host &&
         process == other.process && pid == other.pid && handle == other.handle;
}

std::string FormatGuid(const dds::core::Guid& guid) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(guid.size() * 2);
  for (const uint8_t byte : guid) {
    // High nibble first: the byte 0xa3 becomes "a3".
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0f];
  }
  return text;
}

void DiscoveredWriters::Apply(const PublicationSamples& samples) {
  for (const auto& sample : samples) {
    const dds::sub::SampleInfo& info = sample.info();
    // A disposed or writerless instance is forgotten; an alive sample without valid data changes
    // nothing.
    if (info.instance_state() != DDS_IST_ALIVE) {
      publications_.erase(info.instance_handle());
    } else if (info.valid()) {
      const auto& data = sample.data();
      publications_[info.instance_handle()] =
          Publication{data.topic_name, FormatGuid(data.key), FormatGuid(data.participant_key),
                      data.participant_instance_handle};
    }
  }
}

void DiscoveredWriters::Apply(const ParticipantSamples& samples) {
  for (const auto& sample : samples) {
    const dds::sub::SampleInfo& info = sample.info();
    if (info.instance_state() != DDS_IST_ALIVE) {
      participants_.erase(info.instance_handle());
    } else if (info.valid()) {
      const auto& properties = sample.data().properties;
      participants_[info.instance_handle()] = Participant{
          Property(properties, kHostProperty), Property(properties, kProcessProperty),
          ParsePid(Property(properties, kPidProperty))};
    }
  }
}

std::vector<WriterInfo> DiscoveredWriters::Writers(const std::string& topic) const {
  std::vector<WriterInfo> writers;
  for (const auto& [handle, publication] : publications_) {
    if (publication.topic != topic) {
      continue;
    }
    WriterInfo info;
    info.id = publication.id;
    info.participant_id = publication.participant_id;
    info.handle = handle;
    const auto participant = participants_.find(publication.participant_handle);
    // A publication whose participant is not known keeps the default host, process and pid.
    if (participant != participants_.end()) {
      info.host = participant->second.host;
      info.process = participant->second.process;
      info.pid = participant->second.pid;
    }
    writers.push_back(std::move(info));
  }
  // The maps are ordered by handle; sorting by id gives callers an order that follows the writers'
  // ids.
  std::sort(writers.begin(), writers.end(), [](const WriterInfo& a, const WriterInfo& b) { return a.id < b.id; });
  return writers;
}

}  // namespace quorvel::robot

/*
 * Reads DDS built-in discovery topics (participants and publications) from the C library and turns
 * each loaned native sample into an owned C++ value. BuiltinDataReader creates a reader on the
 * pseudo topic that BuiltinTopic<T> names, and take() drains that reader in batches, converting
 * each sample with BuiltinTopic<T>::Copy. The RAII holders Loan, CString and PropertyNames give
 * loans and C-allocated strings back even when a copy throws. ReadCondition attaches a condition
 * for samples in any state to a reader.
 */
#include "ddscxx/sub/builtin_data_reader.hpp"

#include <cstring>

namespace dds::sub {
namespace {

core::Guid ToGuid(const dds_guid_t& native) {
  core::Guid guid{};
  std::memcpy(guid.data(), native.v, guid.size());
  return guid;
}

// Strings the C library allocated for us, freed also when a copy throws.
struct CString {
  CString() = default;
  CString(const CString&) = delete;
  CString& operator=(const CString&) = delete;
  ~CString() { dds_free(text); }
  char* text = nullptr;
};

struct PropertyNames {
  PropertyNames() = default;
  PropertyNames(const PropertyNames&) = delete;
  PropertyNames& operator=(const PropertyNames&) = delete;
  ~PropertyNames() {
    // The null check lets the destructor run safely when dds_qget_propnames failed and left names
    // unset.
    for (uint32_t i = 0; names != nullptr && i < count; ++i) {
      dds_free(names[i]);
    }
    dds_free(names);
  }
  uint32_t count = 0;
  char** names = nullptr;
};

// Which built-in topic a data type reads, and how a loaned C sample becomes a copy.
template <typename T>
struct BuiltinTopic;

template <>
struct BuiltinTopic<topic::ParticipantBuiltinTopicData> {
  static dds_entity_t Pseudo() { return DDS_BUILTIN_TOPIC_DCPSPARTICIPANT; }
  static topic::ParticipantBuiltinTopicData Copy(const void* sample) {
    const auto& native = *static_cast<const dds_builtintopic_participant_t*>(sample);
    topic::ParticipantBuiltinTopicData data;
    data.key = ToGuid(native.key);
    PropertyNames names;
    if (native.qos != nullptr && dds_qget_propnames(native.qos, &names.count, &names.names)) {
      for (uint32_t i = 0; i < names.count; ++i) {
        CString value;
        // A property whose value lookup fails is skipped, not stored empty.
        if (dds_qget_prop(native.qos, names.names[i], &value.text)) {
          data.properties.emplace(names.names[i], value.text);
        }
      }
    }
    return data;
  }
};

template <>
struct BuiltinTopic<topic::PublicationBuiltinTopicData> {
  static dds_entity_t Pseudo() { return DDS_BUILTIN_TOPIC_DCPSPUBLICATION; }
  static topic::PublicationBuiltinTopicData Copy(const void* sample) {
    const auto& native = *static_cast<const dds_builtintopic_endpoint_t*>(sample);
    topic::PublicationBuiltinTopicData data;
    data.key = ToGuid(native.key);
    data.participant_key = ToGuid(native.participant_key);
    data.participant_instance_handle = native.participant_instance_handle;
    // A null name from the C sample becomes an empty string.
    data.topic_name = native.topic_name != nullptr ? native.topic_name : "";
    data.type_name = native.type_name != nullptr ? native.type_name : "";
    return data;
  }
};

// Returns a loan when it goes, also when copying throws.
class Loan {
 public:
  Loan(dds_entity_t reader, void** buffer, int32_t count) : reader_(reader), buffer_(buffer), count_(count) {}
  Loan(const Loan&) = delete;
  Loan& operator=(const Loan&) = delete;
  ~Loan() {
    // When count_ is zero, nothing was loaned, so there is nothing to return.
    if (count_ > 0) {
      dds_return_loan(reader_, buffer_, count_);
    }
  }

 private:
  dds_entity_t reader_;
  void** buffer_;
  int32_t count_;
};

constexpr int32_t kTakeBatch = 64;

}  // namespace

template <typename T>
BuiltinDataReader<T>::BuiltinDataReader(const domain::DomainParticipant& participant) {
  // Holding the participant's reference as a dependency ties its lifetime to this reader's node.
  std::vector<std::shared_ptr<const void>> dependencies{participant.reference()};
  node_ = core::detail::adopt(
      core::detail::check(dds_create_reader(participant.native_handle(), BuiltinTopic<T>::Pseudo(), nullptr, nullptr)),
      std::move(dependencies));
}

template <typename T>
std::vector<BuiltinSample<T>> BuiltinDataReader<T>::take() {
  const dds_entity_t handle = native_handle();
  std::vector<BuiltinSample<T>> samples;
  for (;;) {
    // Null entries make dds_take lend its own sample memory, which Loan gives back at the end of
    // each pass.
    void* buffer[kTakeBatch] = {};
    dds_sample_info_t infos[kTakeBatch];
    const int32_t count = core::detail::check(dds_take(handle, buffer, infos, kTakeBatch, kTakeBatch));
    const Loan loan(handle, buffer, count);
    for (int32_t i = 0; i < count; ++i) {
      // A sample without valid data, such as a disposal notice, still yields an entry: a default T
      // paired with its info.
      samples.emplace_back(infos[i].valid_data ? BuiltinTopic<T>::Copy(buffer[i]) : T{}, SampleInfo(infos[i]));
    }
    // A full batch may leave more samples waiting. For example, 130 samples are taken as 64, 64
    // and 2. With exactly 64, a second pass takes 0 and ends the loop.
    if (count < kTakeBatch) {
      return samples;
    }
  }
}

// The template is defined only in this file, so these two types are the only instantiations other
// files can link to.
template class BuiltinDataReader<topic::ParticipantBuiltinTopicData>;
template class BuiltinDataReader<topic::PublicationBuiltinTopicData>;

namespace cond {

ReadCondition::ReadCondition(const core::Entity& reader) {
  std::vector<std::shared_ptr<const void>> dependencies{reader.reference()};
  // DDS_ANY_STATE lets the condition trigger for every sample, view and instance state.
  node_ = core::detail::adopt(core::detail::check(dds_create_readcondition(reader.native_handle(), DDS_ANY_STATE)),
                              std::move(dependencies));
}

}  // namespace cond
}  // namespace dds::sub

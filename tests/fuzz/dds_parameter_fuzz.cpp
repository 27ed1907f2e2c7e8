// The DDS parameter loading on arbitrary text, as DdsFactoryModel::Init reads a parameter
// file, up to the native QoS the entities would be created with: parse, read the tree into
// a DdsParameter, realise the six default sets onto the model's QoS objects and copy each
// onto a C QoS. No DDS entity is created (a domain per input would take most of the time);
// the entity wrappers take exactly these C QoS objects.
#include <dds/dds.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "quorvel/common/dds/dds_parameter.hpp"
#include "quorvel/common/dds/dds_qos.hpp"
#include "quorvel/common/dds/dds_qos_realize.hpp"
#include "quorvel/common/exception.hpp"
#include "quorvel/common/json/json.hpp"
#include "support/fuzz_check.hpp"

namespace {

using namespace quorvel::common;
using quorvel::fuzz::Require;

using ByteGetter = bool (*)(const dds_qos_t*, void**, size_t*);

// A set byte policy reaches the C QoS with exactly the bytes the file gave.
void CheckBytes(const dds_qos_t* native, ByteGetter get, const DdsQosPolicyParameter& parameter,
                const std::vector<uint8_t>& bytes) {
  if (parameter.Default()) return;
  void* value = nullptr;
  size_t size = 0;
  Require(get(native, &value, &size), "a set byte policy is on the C QoS");
  const auto* begin = static_cast<const uint8_t*>(value);
  Require(std::vector<uint8_t>(begin, begin + size) == bytes, "a byte policy keeps its bytes");
  dds_free(value);
}

template <typename Qos, typename NativeQos>
dds::core::detail::NativeQos RealizeOntoC(const DdsQosParameter& parameter) {
  Qos qos;
  Realize(parameter, qos);
  NativeQos native;
  qos.CopyToNativeQos(native);
  return dds::core::detail::to_native(native);
}

void RealizeAll(const DdsParameter& parameter) {
  const auto participant =
      RealizeOntoC<DdsParticipantQos, dds::domain::qos::DomainParticipantQos>(parameter.GetParticipantQos());
  CheckBytes(participant.get(), dds_qget_userdata, parameter.GetParticipantQos().GetUserData(),
             parameter.GetParticipantQos().GetUserData().GetValue());
  const auto publisher = RealizeOntoC<DdsPublisherQos, dds::pub::qos::PublisherQos>(parameter.GetPublisherQos());
  CheckBytes(publisher.get(), dds_qget_groupdata, parameter.GetPublisherQos().GetGroupData(),
             parameter.GetPublisherQos().GetGroupData().GetValue());
  RealizeOntoC<DdsSubscriberQos, dds::sub::qos::SubscriberQos>(parameter.GetSubscriberQos());
  const auto topic = RealizeOntoC<DdsTopicQos, dds::topic::qos::TopicQos>(parameter.GetTopicQos());
  CheckBytes(topic.get(), dds_qget_topicdata, parameter.GetTopicQos().GetTopicData(),
             parameter.GetTopicQos().GetTopicData().GetValue());
  RealizeOntoC<DdsReaderQos, dds::sub::qos::DataReaderQos>(parameter.GetReaderQos());
  RealizeOntoC<DdsWriterQos, dds::pub::qos::DataWriterQos>(parameter.GetWriterQos());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const Any root = FromJsonString(std::string(reinterpret_cast<const char*>(data), size));
    if (root.Empty()) return 0;
    RealizeAll(DdsParameter(AnyCast<JsonMap>(root)));
  } catch (const Exception&) {
  }
  return 0;
}

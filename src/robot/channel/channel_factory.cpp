/*
 * Holds one process-wide DDS factory model that channels are built on. The Init overloads differ
 * only in how they configure it: from a domain id plus an optional network interface put into a
 * CycloneDDS XML configuration, from a parameter file, or from a JSON map. All of them go through
 * InitModel, where the first call that succeeds wins and later calls return without effect.
 * Release drops the model so that a later Init builds a fresh one. RequireModel and
 * RequireParticipant throw until then. Writers lists the writers discovered for a topic.
 */
#include "quorvel/robot/channel/channel_factory.hpp"

#include "quorvel/common/string_tool.hpp"
#include "quorvel/robot/channel/network_interfaces.hpp"

namespace quorvel::robot {

namespace {

const char* const kAutoInterfaceConfig =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><CycloneDDS><Domain Id=\"any\"><General><Interfaces>"
    "<NetworkInterface autodetermine=\"true\" priority=\"default\" multicast=\"default\" />"
    "</Interfaces></General><Discovery><EnableTopicDiscoveryEndpoints>true</EnableTopicDiscoveryEndpoints>"
    "</Discovery></Domain></CycloneDDS>";

const char* const kNamedInterfaceConfig =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><CycloneDDS><Domain Id=\"any\"><General><Interfaces>"
    "<NetworkInterface name=\"$__NETWORK_INTERFACE__$\" priority=\"default\" multicast=\"default\" />"
    "</Interfaces></General><Discovery><EnableTopicDiscoveryEndpoints>true</EnableTopicDiscoveryEndpoints>"
    "</Discovery></Domain></CycloneDDS>";

// Must match the text in kNamedInterfaceConfig exactly, since Replace substitutes this very
// string.
const char* const kInterfacePlaceholder = "$__NETWORK_INTERFACE__$";

// The name goes into an attribute value: escaped, it can never end the attribute or
// inject elements into the configuration.
std::string EscapeXml(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  // For example, a name a"b becomes a&quot;b.
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&apos;"; break;
      default: escaped += c; break;
    }
  }
  return escaped;
}

}  // namespace

ChannelFactory* ChannelFactory::Instance() {
  static ChannelFactory instance;
  return &instance;
}

ChannelFactory::ChannelFactory() : model_(std::make_shared<common::DdsFactoryModel>()) {}

ChannelFactory::~ChannelFactory() { Release(); }

std::string ChannelFactory::BuildDomainConfig(const std::string& networkInterface) {
  // With no name given, the configuration lets CycloneDDS pick the interface itself.
  if (networkInterface.empty()) {
    return kAutoInterfaceConfig;
  }
  return common::Replace(kNamedInterfaceConfig, kInterfacePlaceholder, EscapeXml(networkInterface));
}

void ChannelFactory::Init(int32_t domainId, const std::string& networkInterface) {
  const std::string config = BuildDomainConfig(networkInterface);
  InitModel([&](common::DdsFactoryModel& model) {
    try {
      model.Init(static_cast<uint32_t>(domainId), config);
    } catch (const common::DdsException& e) {
      // The DDS library reports a missing or down interface as a bare "Error": the
      // interface asked for and those that exist tell the caller what to change.
      const std::string problem = DescribeInterfaceProblem(networkInterface, ListNetworkInterfaces());
      // An empty description means the interface looks fine, so the original exception goes on
      // unchanged.
      if (problem.empty()) {
        throw;
      }
      QV_THROW(common::DdsException, e.GetMessage() + ": " + problem);
    }
  });
}

void ChannelFactory::Init(const std::string& parameterFileName) {
  InitModel([&](common::DdsFactoryModel& model) { model.Init(parameterFileName); });
}

void ChannelFactory::Init(const common::JsonMap& parameter) {
  InitModel([&](common::DdsFactoryModel& model) { model.Init(parameter); });
}

void ChannelFactory::InitModel(const std::function<void(common::DdsFactoryModel&)>& initialise) {
  common::LockGuard<common::Mutex> guard(mutex_);
  if (initialised_) {
    return;
  }
  // After Release the model is null; a new one is made here.
  if (!model_) {
    model_ = std::make_shared<common::DdsFactoryModel>();
  }
  // If this throws, initialised_ stays false, so a later Init can try again.
  initialise(*model_);
  initialised_ = true;
}

void ChannelFactory::Release() {
  common::LockGuard<common::Mutex> guard(mutex_);
  if (initialised_) {
    model_.reset();
    initialised_ = false;
  }
}

common::DdsFactoryModelPtr ChannelFactory::RequireModel(const std::string& channelName) {
  common::LockGuard<common::Mutex> guard(mutex_);
  if (!initialised_) {
    QV_THROW(common::DdsException,
             "create channel error. channel factory is not initialized, channel:" + channelName);
  }
  return model_;
}

common::DdsParticipantPtr ChannelFactory::RequireParticipant(const char* operation, const std::string& topic) {
  common::LockGuard<common::Mutex> guard(mutex_);
  // initialised_ is tested first: model_ is null after Release, and the short-circuit keeps it
  // from being dereferenced.
  if (!initialised_ || !model_->GetParticipant()) {
    QV_THROW(common::DdsException,
             std::string(operation) + " error. channel factory is not initialized, topic:" + topic);
  }
  return model_->GetParticipant();
}

std::vector<WriterInfo> ChannelFactory::Writers(const std::string& topic) {
  const common::DdsParticipantPtr participant = RequireParticipant("Writers", topic);
  DiscoveredWriters writers;
  std::string error;
  // Fresh built-in readers hold at once every entity the participant knows.
  const bool read = common::RunTranslatingDdsErrors(
      [&] {
        const dds::domain::DomainParticipant& native = participant->GetNative();
        // Reading participants and publications in either order works, because Writers joins them
        // only after both have been applied.
        writers.Apply(dds::sub::BuiltinDataReader<dds::topic::ParticipantBuiltinTopicData>(native).take());
        writers.Apply(dds::sub::BuiltinDataReader<dds::topic::PublicationBuiltinTopicData>(native).take());
      },
      error);
  if (!read) {
    QV_THROW(common::DdsException, "Writers error. topic:" + topic + ", " + error);
  }
  return writers.Writers(topic);
}

}  // namespace quorvel::robot

/*
 * Connects the simulator to DDS. The constructor creates a CycloneDDS domain bound to one network
 * interface, or joins it if it already exists. It then creates a participant, the "rt/lowcmd" and
 * "rt/lowstate" topics, a best-effort keep-last reader for commands and a writer for state.
 * TakeCommands drains the reader batch by batch into preallocated buffers, handing each valid
 * sample and its writer's publication handle to a callback, and Publish writes one state sample.
 * Every DDS call result goes through Check, so a negative return code becomes a DdsException.
 */
#include "quorvel/sim/robot_link.hpp"

#include "quorvel/common/exception.hpp"

namespace quorvel::sim {
namespace {

using quorvel::common::DdsException;
using quorvel_kesh::msg::dds_::LowCmd_;
using quorvel_kesh::msg::dds_::LowState_;

// DDS calls return a negative code on failure and an entity handle otherwise; the handle is passed
// back unchanged so a call can be wrapped inline, and the code's text from dds_strretcode goes
// into the message.
dds_entity_t Check(dds_entity_t result, const char* call) {
  if (result < 0) {
    QV_THROW(DdsException, std::string(call) + " error. code:" + std::to_string(result) + ", " +
                               dds_strretcode(result));
  }
  return result;
}

// The domain Id "any" lets this configuration apply to whichever domain id dds_create_domain is
// given, while restricting traffic to the named interface.
std::string DomainConfig(const std::string& network_interface) {
  return "<CycloneDDS><Domain Id=\"any\"><General><Interfaces><NetworkInterface name=\"" +
         network_interface + "\"/></Interfaces></General></Domain></CycloneDDS>";
}

}  // namespace

RobotLink::RobotLink(const std::string& network_interface, dds_domainid_t domain_id) {
  const dds_entity_t domain = dds_create_domain(domain_id, DomainConfig(network_interface).c_str());
  // The domain exists already when another part of this process made it: join it.
  if (domain != DDS_RETCODE_PRECONDITION_NOT_MET) {
    // Any other negative result throws here; a created domain is remembered so that the catch
    // below and the destructor delete it.
    domain_ = Check(domain, ("dds_create_domain on interface \"" + network_interface + "\"").c_str());
  }
  try {
    participant_ = Check(dds_create_participant(domain_id, nullptr, nullptr),
                         "dds_create_participant");
    const dds_entity_t command_topic = Check(
        dds_create_topic(participant_, dds::topic::TopicTraits<LowCmd_>::Descriptor(),
                         "rt/lowcmd", nullptr, nullptr),
        "dds_create_topic");
    const dds_entity_t state_topic = Check(
        dds_create_topic(participant_, dds::topic::TopicTraits<LowState_>::Descriptor(),
                         "rt/lowstate", nullptr, nullptr),
        "dds_create_topic");

    // The reader keeps the same number of samples as one dds_take batch, and best effort means a
    // lost command is not resent.
    dds_qos_t* reader_qos = dds_create_qos();
    dds_qset_reliability(reader_qos, DDS_RELIABILITY_BEST_EFFORT, 0);
    dds_qset_history(reader_qos, DDS_HISTORY_KEEP_LAST, static_cast<int32_t>(kCommandHistory));
    command_reader_ = dds_create_reader(participant_, command_topic, reader_qos, nullptr);
    // The QoS is freed before Check so that it does not leak when reader creation fails.
    dds_delete_qos(reader_qos);
    Check(command_reader_, "dds_create_reader");
    state_writer_ = Check(dds_create_writer(participant_, state_topic, nullptr, nullptr),
                          "dds_create_writer");
  } catch (...) {
    // The destructor never runs for a constructor that throws, so everything made so far is
    // deleted here before rethrowing; deleting the participant also removes the topics, reader and
    // writer created under it.
    if (participant_ > 0) dds_delete(participant_);
    if (domain_ > 0) dds_delete(domain_);
    throw;
  }
  // dds_take writes each sample through these pointers, so sample i lands in commands_[i].
  for (size_t i = 0; i < kCommandHistory; ++i) {
    command_buffers_[i] = &commands_[i];
  }
}

RobotLink::~RobotLink() {
  dds_delete(participant_);
  if (domain_ > 0) {
    dds_delete(domain_);
  }
}

// Adapter for callers that do not need to know which writer sent a command.
size_t RobotLink::TakeCommands(const std::function<void(const LowCmd_&)>& on_command) {
  return TakeCommands([&](const LowCmd_& command, dds_instance_handle_t) { on_command(command); });
}

size_t RobotLink::TakeCommands(const std::function<void(const LowCmd_&, dds_instance_handle_t)>& on_command) {
  size_t total = 0;
  // A batch that fills all kCommandHistory slots may leave more samples waiting, so the loop takes
  // again; a short batch, including an empty one, means the reader is drained.
  for (;;) {
    // Samples are copied into our own buffers, whose padding stays zero, so that a
    // command's memory image, and with it its CRC, is the sender's.
    const dds_return_t taken = dds_take(command_reader_, command_buffers_.data(),
                                        command_infos_.data(), kCommandHistory, kCommandHistory);
    Check(taken, "dds_take");
    for (dds_return_t i = 0; i < taken; ++i) {
      // Samples without valid data carry only an instance state change; they are neither passed on
      // nor counted.
      if (command_infos_[i].valid_data) {
        on_command(commands_[i], command_infos_[i].publication_handle);
        ++total;
      }
    }
    if (static_cast<size_t>(taken) < kCommandHistory) {
      return total;
    }
  }
}

void RobotLink::Publish(const LowState_& state) {
  // A failed write throws rather than being dropped silently.
  Check(dds_write(state_writer_, &state), "dds_write");
}

}  // namespace quorvel::sim

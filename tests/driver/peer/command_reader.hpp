// Reads "rt/lowcmd" as a robot does and hands every command over with the time its writer
// stamped on it: a receiver starved on a loaded machine takes samples in bursts, so times
// taken on arrival would show the bursts, not the driver's schedule.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

#include "ddscxx/domain/domain_participant.hpp"
#include "ddscxx/sub/data_reader.hpp"
#include "ddscxx/sub/subscriber.hpp"
#include "ddscxx/topic/topic.hpp"
#include "quorvel_kesh/msg/dds_/LowCmd_.hpp"

namespace robot_peer {

class CommandReader : private dds::sub::DataReaderListener<quorvel_kesh::msg::dds_::LowCmd_> {
 public:
  using LowCmd_ = quorvel_kesh::msg::dds_::LowCmd_;
  using Handler = std::function<void(const LowCmd_& command, std::chrono::system_clock::time_point written)>;
  // As Handler, with the sending writer's publication handle (WriterInfo::handle).
  using SourcedHandler = std::function<void(const LowCmd_& command, std::chrono::system_clock::time_point written,
                                            uint64_t writer)>;

  // Joins domain 0 as the process runs it (ChannelFactory::Init comes first) and calls
  // `handler` on the DDS thread for every command from then on. A deep history keeps a
  // burst whole.
  explicit CommandReader(Handler handler)
      : CommandReader(SourcedHandler(
            [handler = std::move(handler)](const LowCmd_& command, std::chrono::system_clock::time_point written,
                                           uint64_t) { handler(command, written); })) {}
  explicit CommandReader(SourcedHandler handler)
      : handler_(std::move(handler)),
        participant_(0),
        topic_(participant_, "rt/lowcmd"),
        subscriber_(participant_),
        reader_(subscriber_, topic_,
                dds::sub::qos::DataReaderQos()
                    << dds::core::policy::History(dds::core::policy::HistoryKind::KEEP_LAST, 1000),
                this, dds::core::status::StatusMask::data_available()) {}

 private:
  void on_data_available(dds::sub::DataReader<LowCmd_>& reader) override {
    for (const auto& sample : reader.take()) {
      if (sample.info().valid()) {
        const std::chrono::nanoseconds since_epoch(sample.info().native().source_timestamp);
        handler_(sample.data(),
                 std::chrono::system_clock::time_point(
                     std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch)),
                 sample.info().publication_handle());
      }
    }
  }

  SourcedHandler handler_;
  dds::domain::DomainParticipant participant_;
  dds::topic::Topic<LowCmd_> topic_;
  dds::sub::Subscriber subscriber_;
  dds::sub::DataReader<LowCmd_> reader_;  // last: it goes first, and detaches this listener
};

}  // namespace robot_peer

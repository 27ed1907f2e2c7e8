// WriterWatch: follows the writers of one topic in the channel factory's DDS domain and
// hands the current list to a callback, on a thread of its own, whenever it changes. The
// driver uses it to notice other controllers on "rt/lowcmd" and state sources on
// "rt/lowstate" while it runs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ddscxx/dds.hpp"
#include "quorvel/common/thread/thread.hpp"
#include "quorvel/robot/channel/channel_writers.hpp"

namespace quorvel::robot {

class WriterWatch {
 public:
  using Callback = std::function<void(const std::vector<WriterInfo>& writers)>;

  // Starts watching the writers of `topic` (this process's own included; the caller
  // leaves its own out by id, see ChannelPublisher::WriterId) in the domain of the
  // initialised ChannelFactory. Reads the writers known now before it returns (see
  // Writers()), then starts the thread "quorvel.writers", which calls `callback` first
  // with that list (possibly empty) and from then on with the new list each time it
  // changes: a writer appears; a writer goes (its publication is disposed, or lost when
  // its participant's lease ends, by default 10 s after a process is killed); a writer's
  // participant announces its host, process and pid (which may come after the writer).
  // Calls never overlap, and none comes after the destructor returned. A callback that
  // throws is reported on standard error and called again at the next change.
  // Throws CommonException for an empty callback, DdsException before a successful
  // ChannelFactory::Init or on a DDS failure, SystemException when no thread can start.
  WriterWatch(const std::string& topic, Callback callback);

  // Stops the thread and waits for it; a callback under way finishes first. Must not
  // run on the callback's own thread.
  ~WriterWatch();

  WriterWatch(const WriterWatch&) = delete;
  WriterWatch& operator=(const WriterWatch&) = delete;

  // The list the callback was last given, or, before its first call, the list read in
  // the constructor. Any thread.
  std::vector<WriterInfo> Writers() const;

  const std::string& Topic() const { return topic_; }

 private:
  // Takes what both discovery readers hold into the table; true when the topic's list
  // changed, which is then stored in current_.
  bool Refresh();
  // The thread: first call, then one call per change until stopped.
  int32_t Run();
  void Call(const std::vector<WriterInfo>& writers);
  // After a DDS failure: says so, and waits a little (or until stopped) before trying
  // again, so that a lasting failure never spins.
  void PauseAfterFailure(const std::string& error);

  const std::string topic_;
  const Callback callback_;
  DiscoveredWriters table_;  // the watch thread's, once it runs
  dds::sub::BuiltinDataReader<dds::topic::PublicationBuiltinTopicData> publications_ = dds::core::null;
  dds::sub::BuiltinDataReader<dds::topic::ParticipantBuiltinTopicData> participants_ = dds::core::null;
  dds::sub::cond::ReadCondition publicationsHeld_ = dds::core::null;
  dds::sub::cond::ReadCondition participantsHeld_ = dds::core::null;
  dds::core::cond::GuardCondition stopRequested_ = dds::core::null;
  dds::core::cond::WaitSet waitset_ = dds::core::null;

  mutable std::mutex mutex_;
  std::condition_variable stopped_;  // wakes a pause after a failure
  std::vector<WriterInfo> current_;
  std::atomic<bool> stop_{false};
  std::shared_ptr<common::Thread> thread_;  // last: goes first, before what it uses
};

}  // namespace quorvel::robot

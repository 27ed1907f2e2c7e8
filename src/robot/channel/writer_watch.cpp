/*
 * Tracks the DDS writers that publish on one topic by reading the participant's builtin
 * publication and participant discovery readers, and passes every changed writer list to a
 * callback. The constructor attaches both readers' read conditions and a stop guard condition to
 * one wait set and takes a first snapshot. It then starts a thread that waits on the set,
 * refreshes and calls the callback only when the list differs. current_ is shared under mutex_.
 * The destructor sets stop_, wakes both a failure pause and the wait set, then ends the thread.
 */
#include "quorvel/robot/channel/writer_watch.hpp"

#include <chrono>
#include <cstdio>
#include <utility>

#include "quorvel/common/dds/dds_entity.hpp"
#include "quorvel/common/exception.hpp"
#include "quorvel/robot/channel/channel_factory.hpp"

namespace quorvel::robot {
namespace {

// How long the thread waits before it tries again after a DDS failure.
constexpr std::chrono::milliseconds kFailurePause(100);

}  // namespace

WriterWatch::WriterWatch(const std::string& topic, Callback callback)
    : topic_(topic), callback_(std::move(callback)) {
  if (!callback_) {
    QV_THROW(common::CommonException, "WriterWatch error. callback is empty, topic:" + topic_);
  }
  const common::DdsParticipantPtr participant = ChannelFactory::Instance()->RequireParticipant("WriterWatch", topic_);
  std::string error;
  const bool made = common::RunTranslatingDdsErrors(
      [&] {
        const dds::domain::DomainParticipant& native = participant->GetNative();
        publications_ = dds::sub::BuiltinDataReader<dds::topic::PublicationBuiltinTopicData>(native);
        participants_ = dds::sub::BuiltinDataReader<dds::topic::ParticipantBuiltinTopicData>(native);
        publicationsHeld_ = dds::sub::cond::ReadCondition(publications_);
        participantsHeld_ = dds::sub::cond::ReadCondition(participants_);
        stopRequested_ = dds::core::cond::GuardCondition(native);
        waitset_ = dds::core::cond::WaitSet(native);
        waitset_.attach_condition(publicationsHeld_);
        waitset_.attach_condition(participantsHeld_);
        waitset_.attach_condition(stopRequested_);
        // The snapshot is taken before the thread starts, so Writers() already holds a list when
        // the constructor returns, and Run's first callback reports it.
        Refresh();
      },
      error);
  if (!made) {
    QV_THROW(common::DdsException, "WriterWatch error. topic:" + topic_ + ", " + error);
  }
  thread_ = common::CreateThreadEx("quorvel.writers", -1, &WriterWatch::Run, this);
}

WriterWatch::~WriterWatch() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // stop_ is set under mutex_ so that the predicate in PauseAfterFailure cannot miss it between
    // its check and its wait.
    stop_ = true;
  }
  stopped_.notify_all();
  std::string error;
  // Triggering the guard condition wakes the infinite wait in Run, which then sees stop_ and
  // leaves its loop.
  if (!common::RunTranslatingDdsErrors([&] { stopRequested_.trigger_value(true); }, error)) {
    // Cannot happen while the guard condition lives; were it to, the join below would hang.
    std::fprintf(stderr, "quorvel.writers: stop error. topic:%s, %s\n", topic_.c_str(), error.c_str());
  }
  // This must come after the trigger, since otherwise Run could stay blocked in its wait.
  thread_.reset();
}

std::vector<WriterInfo> WriterWatch::Writers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_;
}

bool WriterWatch::Refresh() {
  // Participants are applied before publications. Both takes drain their readers, so each sample
  // is applied once and the read conditions stay quiet until new data arrives.
  table_.Apply(participants_.take());
  table_.Apply(publications_.take());
  std::vector<WriterInfo> writers = table_.Writers(topic_);
  std::lock_guard<std::mutex> lock(mutex_);
  // An unchanged list returns false and Run calls no callback; for example, discovery of a
  // participant with no writer on this topic changes nothing.
  if (writers == current_) {
    return false;
  }
  current_ = std::move(writers);
  return true;
}

int32_t WriterWatch::Run() {
  Call(Writers());
  while (!stop_) {
    bool changed = false;
    std::string error;
    const bool ran = common::RunTranslatingDdsErrors(
        [&] {
          waitset_.wait(dds::core::Duration::infinite());
          // Once stop is requested the refresh is skipped, so a teardown wake-up causes no
          // callback.
          changed = !stop_ && Refresh();
        },
        error);
    if (!ran) {
      PauseAfterFailure(error);
    } else if (changed) {
      Call(Writers());
    }
  }
  return 0;
}

void WriterWatch::Call(const std::vector<WriterInfo>& writers) {
  // Every exception from the callback is logged and swallowed, so one failing callback does not
  // end the watch thread.
  try {
    callback_(writers);
  } catch (const common::Exception& e) {
    std::fprintf(stderr, "quorvel.writers: callback error. topic:%s, e:%s\n", topic_.c_str(), e.ToString().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvel.writers: callback error. topic:%s, what:%s\n", topic_.c_str(), e.what());
  } catch (...) {
    std::fprintf(stderr, "quorvel.writers: callback error. topic:%s\n", topic_.c_str());
  }
}

void WriterWatch::PauseAfterFailure(const std::string& error) {
  std::fprintf(stderr, "quorvel.writers: discovery read error. topic:%s, %s\n", topic_.c_str(), error.c_str());
  std::unique_lock<std::mutex> lock(mutex_);
  // Waits up to 100 ms, or less if the destructor sets stop_, so a lasting DDS failure does not
  // spin the thread.
  stopped_.wait_for(lock, kFailurePause, [&] { return stop_.load(); });
}

}  // namespace quorvel::robot

/*
 * Records command and state samples to an MCAP file off the caller's thread. Record* calls copy a
 * sample, either its memory image or its serialised bytes, into that topic's ring and never block.
 * The writer thread in State::Run wakes each drain interval or on stop, merges both rings by log
 * time into McapWriter, and closes chunks by size or age. Per-topic atomic counters, bumped by
 * producers and by the writer, give Stats its totals; Finish stops and joins the writer after its
 * last drain, while an error goes through Fail, which counts the open chunk as lost and abandons
 * the file.
 */
#include "quorvel/recorder/recorder.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "mcap_writer.hpp"
#include "sample_ring.hpp"
#include "schema_idl.hpp"
#include "wire_form.hpp"

namespace quorvel::recorder {

using quorvel_kesh::msg::dds_::LowCmd_;
using quorvel_kesh::msg::dds_::LowState_;

namespace {

// Indexes rings, per_topic, wire_writers and kChannelOf.
enum Topic { kCommands = 0, kStates = 1, kTopics = 2 };

// What a ring slot holds: a sample's memory image, or a serialised sample.
enum SampleForm : uint32_t { kImage = 0, kSerialized = 1 };

// The MCAP channel id of each topic, also used as its schema id when the writer is built.
constexpr uint16_t kChannelOf[kTopics] = {1, 2};

// A slot must take either form of sample, since Push refuses any sample larger than the ring's
// capacity.
constexpr size_t kCommandSlotBytes = std::max(sizeof(LowCmd_), size_t{4 + 816});
constexpr size_t kStateSlotBytes = std::max(sizeof(LowState_), Recorder::kMaxSerializedSize);

// MCAP times are unsigned, so a negative time is stored as 0.
uint64_t TimeOrZero(int64_t time_ns) { return time_ns < 0 ? 0 : static_cast<uint64_t>(time_ns); }

// Runs before State is built, so bad options create no file and start no thread.
void CheckOptions(const RecorderOptions& options) {
  if (options.command_slots == 0 || options.state_slots == 0 || options.drain_interval.count() <= 0 ||
      options.chunk_duration.count() <= 0 || options.chunk_bytes == 0) {
    throw std::invalid_argument(
        "recorder options: ring sizes, drain interval and chunk limits must be above zero");
  }
  // The check is on the requested count, before the ring rounds up to a power of two: 2^24 passes
  // and 2^24 + 1 is refused.
  if (options.command_slots > (size_t{1} << 24) || options.state_slots > (size_t{1} << 24)) {
    throw std::invalid_argument("recorder options: a ring of more than 2^24 samples");
  }
}

}  // namespace

// Wall-clock time, not steady time, as nanoseconds since the epoch.
int64_t SystemClockNanoseconds() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct Recorder::State {
  // Members are built in declaration order, so options is set before the rings read it. The writer
  // opens the file and writes its start here; if that throws, the Recorder constructor throws with
  // no thread started, and bytes starts at that start's size so Stats reports it before the first
  // drain.
  State(const std::string& file, const RecorderOptions& recorder_options)
      : path(file),
        options(recorder_options),
        rings{SampleRing(options.command_slots, kCommandSlotBytes),
              SampleRing(options.state_slots, kStateSlotBytes)},
        writer(file, options.compression == Compression::kZstd ? "zstd" : "",
               {{kChannelOf[kCommands], kCommandSchema, "omgidl", kLowCmdIdl},
                {kChannelOf[kStates], kStateSchema, "omgidl", kLowStateIdl}},
               {{kChannelOf[kCommands], kChannelOf[kCommands], kCommandTopic, "cdr"},
                {kChannelOf[kStates], kChannelOf[kStates], kStateTopic, "cdr"}}),
        wire_writers{WireWriter(TypeOf<LowCmd_>()), WireWriter(TypeOf<LowState_>())} {
    bytes.store(writer.BytesWritten());
  }

  // Refuses when the recording has ended, the sample exceeds a slot, or the ring is full. A push
  // that passes the ended check while Finish stops the writer is still accepted; Stats then counts
  // it as dropped, because it was accepted but never taken.
  bool Push(Topic topic, SampleForm form, const void* data, size_t size, int64_t log_time_ns,
            int64_t publish_time_ns) noexcept {
    PerTopic& counts = per_topic[topic];
    SampleRing& ring = rings[topic];
    if (ended.load(std::memory_order_acquire) || size > ring.capacity() || !ring.HasRoom()) {
      counts.refused.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    // Counted before it is published, so that the writer never takes more than was accepted.
    counts.accepted.fetch_add(1, std::memory_order_relaxed);
    // HasRoom just returned true on this producer's thread, so this Push finds the same free slot.
    return ring.Push(SlotHeader{log_time_ns, publish_time_ns, static_cast<uint32_t>(size), form}, data);
  }

  // The wait returns on stop or after the drain interval. The mutex is held only to read stop, so
  // Finish and Stats never wait on disk writes. The iteration that sees stop drains once more, so
  // samples accepted before it are written, and then finishes the file.
  void Run() {
    pthread_setname_np(pthread_self(), "quorvel.record");
    try {
      // The lock lives inside the try block, so it is released before Fail takes the mutex.
      std::unique_lock<std::mutex> lock(mutex);
      for (bool last = false; !last;) {
        wake.wait_for(lock, options.drain_interval, [this] { return stop; });
        last = stop;
        lock.unlock();
        Drain();
        if (last) {
          writer.Finish();
        } else if (writer.ChunkMessages() > 0 &&
                   std::chrono::steady_clock::now() - chunk_opened >= options.chunk_duration) {
          writer.CloseChunk();
        }
        bytes.store(writer.BytesWritten(), std::memory_order_relaxed);
        lock.lock();
      }
    } catch (const std::exception& error) {
      Fail(error.what());
    } catch (...) {
      Fail("unknown error");
    }
    bytes.store(writer.BytesWritten(), std::memory_order_relaxed);
    // writer_done is stored last, with release, so a Stats call that sees it also sees the final
    // byte count and counters.
    writer_done.store(true, std::memory_order_release);
  }

  // Takes what both rings hold, oldest log time first, into the open chunk.
  void Drain() {
    SampleRing& commands = rings[kCommands];
    SampleRing& states = rings[kStates];
    const size_t command_count = commands.Readable();
    const size_t state_count = states.Readable();
    size_t command = 0;
    size_t state = 0;
    while (command < command_count || state < state_count) {
      const bool take_command =
          state == state_count || (command < command_count && commands.HeaderAt(command).log_time_ns <=
                                                                  states.HeaderAt(state).log_time_ns);
      if (take_command) {
        Add(kCommands, commands.HeaderAt(command), commands.DataAt(command));
        ++command;
      } else {
        Add(kStates, states.HeaderAt(state), states.DataAt(state));
        ++state;
      }
    }
    commands.Release(command_count);
    states.Release(state_count);
  }

  void Add(Topic topic, const SlotHeader& header, const uint8_t* data) {
    // taken is counted first, so rejected and lost, which Stats subtracts from it, never exceed
    // it.
    per_topic[topic].taken.fetch_add(1, std::memory_order_relaxed);
    const std::vector<uint8_t>* bytes_to_store = nullptr;
    if (header.form == kImage) {
      // A memory image is encoded by the topic's WireWriter; AddMessage copies the bytes it
      // returns into the chunk.
      bytes_to_store = &wire_writers[topic].Write(data);
    } else {
      // Stored only what decodes as its type, in the one form every reader decodes.
      void* sample = topic == kCommands ? static_cast<void*>(&command_scratch) : static_cast<void*>(&state_scratch);
      const dds_topic_descriptor_t* type = topic == kCommands ? TypeOf<LowCmd_>() : TypeOf<LowState_>();
      if (!ReadWireForm(type, data, header.size, sample)) {
        per_topic[topic].rejected.fetch_add(1, std::memory_order_relaxed);
        return;
      }
      // Bytes already in little-endian plain CDR are stored as given; others are re-encoded from
      // the decoded sample.
      if (!IsLittleEndianPlainCdr(data, header.size)) {
        bytes_to_store = &wire_writers[topic].Write(sample);
      }
    }
    // The first message of a chunk starts its age for Run's time limit.
    if (writer.ChunkMessages() == 0) {
      chunk_opened = std::chrono::steady_clock::now();
    }
    const uint64_t log_time = TimeOrZero(header.log_time_ns);
    const uint64_t publish_time = TimeOrZero(header.publish_time_ns);
    if (bytes_to_store != nullptr) {
      writer.AddMessage(kChannelOf[topic], log_time, publish_time, bytes_to_store->data(), bytes_to_store->size());
    } else {
      writer.AddMessage(kChannelOf[topic], log_time, publish_time, data, header.size);
    }
    // The size limit is checked after adding, so a chunk can exceed chunk_bytes by its last
    // message.
    if (writer.ChunkSize() >= options.chunk_bytes) {
      writer.CloseChunk();
      bytes.store(writer.BytesWritten(), std::memory_order_relaxed);
    }
  }

  // Ends the recording after an error: what was not written is counted as lost, and the file
  // gets the summary of its chunks where the disk still takes one.
  void Fail(const std::string& reason) {
    // ended is set first, so producers stop filling rings that no writer will drain. The open
    // chunk's messages were already taken, so they count as lost; Abandon then writes the summary
    // of the chunks already on disk.
    ended.store(true, std::memory_order_release);
    {
      std::lock_guard<std::mutex> lock(mutex);
      error = reason;
    }
    for (const auto& [channel_id, count] : writer.DiscardChunk()) {
      // The command channel maps back to kCommands, and any other channel to kStates.
      per_topic[channel_id == kChannelOf[kCommands] ? kCommands : kStates].lost.fetch_add(count);
    }
    writer.Abandon();
  }

  // For example, accepted 100, taken 90, rejected 2, lost 3 and refused 5, with the writer done,
  // give 85 recorded and 5 + 2 + 3 + 10 = 20 dropped. While the writer runs, the 10 still in the
  // ring count as neither.
  RecordingStats Stats() const {
    RecordingStats stats;
    // What the rings still hold counts as dropped once no writer will take it.
    const bool rings_abandoned = writer_done.load(std::memory_order_acquire);
    uint64_t recorded[kTopics];
    for (int topic = 0; topic < kTopics; ++topic) {
      const PerTopic& counts = per_topic[topic];
      // Read in the order the writer and producers count, so no difference goes below zero.
      const uint64_t lost = counts.lost.load();
      const uint64_t rejected = counts.rejected.load();
      const uint64_t taken = counts.taken.load();
      const uint64_t accepted = counts.accepted.load();
      recorded[topic] = taken - rejected - lost;
      stats.dropped += counts.refused.load() + rejected + lost + (rings_abandoned ? accepted - taken : 0);
    }
    stats.commands = recorded[kCommands];
    stats.states = recorded[kStates];
    stats.bytes = bytes.load(std::memory_order_relaxed);
    // error is read under the mutex, since Fail writes it from the writer thread.
    std::lock_guard<std::mutex> lock(mutex);
    stats.error = error;
    return stats;
  }

  struct PerTopic {
    std::atomic<uint64_t> accepted{0};  // producers: pushed into the ring
    std::atomic<uint64_t> refused{0};   // producers: ring full or recording ended
    std::atomic<uint64_t> taken{0};     // writer: taken from the ring
    std::atomic<uint64_t> rejected{0};  // writer: serialised samples that do not decode
    std::atomic<uint64_t> lost{0};      // writer: taken, then lost to an error
  };

  const std::string path;
  const RecorderOptions options;
  SampleRing rings[kTopics];
  PerTopic per_topic[kTopics];
  std::atomic<bool> ended{false};
  std::atomic<bool> writer_done{false};
  // Written by the writer thread and read by Stats from any thread.
  std::atomic<uint64_t> bytes{0};

  // Writer thread only.
  McapWriter writer;
  WireWriter wire_writers[kTopics];
  LowCmd_ command_scratch;
  LowState_ state_scratch;
  std::chrono::steady_clock::time_point chunk_opened;

  // Between Finish, Stats and the writer thread; producers never take it.
  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  std::string error;

  // Serialises Finish calls, the destructor's included, so the thread is joined once.
  std::mutex finish_mutex;
  std::thread thread;
  bool finished = false;
  RecordingStats final_stats;
};

// Default options with only the compression changed.
Recorder::Recorder(const std::string& path, Compression compression)
    : Recorder(path, [compression] {
        RecorderOptions options;
        options.compression = compression;
        return options;
      }()) {}

Recorder::Recorder(const std::string& path, const RecorderOptions& options) {
  CheckOptions(options);
  state_ = std::make_unique<State>(path, options);
  // The thread gets a raw pointer to State; the destructor's Finish joins it before state_ is
  // freed.
  state_->thread = std::thread([state = state_.get()] { state->Run(); });
}

Recorder::~Recorder() { Finish(); }

// Copies the whole object image into a slot; returns false when the sample is refused.
bool Recorder::RecordCommand(const LowCmd_& sample, int64_t log_time_ns, int64_t publish_time_ns) noexcept {
  return state_->Push(kCommands, kImage, &sample, sizeof(sample), log_time_ns, publish_time_ns);
}

bool Recorder::RecordState(const LowState_& sample, int64_t log_time_ns, int64_t publish_time_ns) noexcept {
  return state_->Push(kStates, kImage, &sample, sizeof(sample), log_time_ns, publish_time_ns);
}

// A size above the slot capacity is refused and counted as refused.
bool Recorder::RecordSerializedCommand(const uint8_t* data, size_t size, int64_t log_time_ns,
                                       int64_t publish_time_ns) noexcept {
  return state_->Push(kCommands, kSerialized, data, size, log_time_ns, publish_time_ns);
}

bool Recorder::RecordSerializedState(const uint8_t* data, size_t size, int64_t log_time_ns,
                                     int64_t publish_time_ns) noexcept {
  return state_->Push(kStates, kSerialized, data, size, log_time_ns, publish_time_ns);
}

RecordingStats Recorder::Stats() const {
  return state_->Stats();
}

// ended is set before stop, so producers refuse from here on while the writer drains what was
// already accepted. stop is set under the mutex so the wait predicate cannot miss it. Later calls
// skip straight to Stats, which now counts what the rings still hold as dropped.
RecordingStats Recorder::Finish() {
  std::lock_guard<std::mutex> finish_lock(state_->finish_mutex);
  if (!state_->finished) {
    state_->ended.store(true, std::memory_order_release);
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->stop = true;
    }
    state_->wake.notify_one();
    state_->thread.join();
    state_->finished = true;
  }
  return state_->Stats();
}

const std::string& Recorder::path() const { return state_->path; }

}  // namespace quorvel::recorder

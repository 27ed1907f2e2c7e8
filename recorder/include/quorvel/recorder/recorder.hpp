// The flight recorder: writes the command samples a controller sends and the state samples it
// receives into an MCAP file that robotics viewers open (CDR samples with their OMG IDL
// schemas, channels "rt/lowcmd" and "rt/lowstate"). The driver and `quorvel_record` hand it
// samples; producers only copy a sample into a preallocated ring, and a thread of the
// recorder serialises, compresses and writes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "quorvel_kesh/msg/dds_/LowCmd_.hpp"
#include "quorvel_kesh/msg/dds_/LowState_.hpp"

namespace quorvel::recorder {

// The channels of a recording, and the schema names (the types' full IDL names).
inline constexpr const char* kCommandTopic = "rt/lowcmd";
inline constexpr const char* kStateTopic = "rt/lowstate";
inline constexpr const char* kCommandSchema = "quorvel_kesh::msg::dds_::LowCmd_";
inline constexpr const char* kStateSchema = "quorvel_kesh::msg::dds_::LowState_";

// How the file's chunks are stored: zstd (what the common viewers read) or uncompressed.
enum class Compression { kZstd, kNone };

struct RecordingStats {
  // Samples recorded per topic: taken into the file, where they all are once Finish
  // returned without an error.
  uint64_t commands = 0;
  uint64_t states = 0;
  // Samples not recorded: refused by a full ring or an ended recording, serialised samples
  // that do not decode as their type, and samples lost to a write error or still in a ring
  // when the writer stopped. Once Finish returned, commands + states + dropped counts every
  // call; the count only grows.
  uint64_t dropped = 0;
  // Bytes that reached the file.
  uint64_t bytes = 0;
  // Why the recording ended early (the failed operation, the path, the system's reason);
  // empty: no error.
  std::string error;
};

struct RecorderOptions {
  Compression compression = Compression::kZstd;
  // Ring capacities in samples, rounded up to a power of two; each ring is allocated and
  // touched when the recorder is made. The defaults hold 2 s of 4 kHz commands and 1 kHz
  // states, so a writer held up by a slow disk for that long loses nothing.
  size_t command_slots = 8192;
  size_t state_slots = 2048;
  // How often the writer thread takes what the rings hold (producers never wake it).
  std::chrono::milliseconds drain_interval{20};
  // A chunk is written once its oldest sample is this old or its records reach chunk_bytes
  // (uncompressed), so a process that is killed leaves at most that much unwritten.
  std::chrono::milliseconds chunk_duration{1000};
  size_t chunk_bytes = size_t{1} << 20;
};

// The system clock in nanoseconds since the epoch: the log time of a sample taken now.
int64_t SystemClockNanoseconds() noexcept;

class Recorder {
 public:
  // Opens `path` (created, or truncated), writes the start of the file (its header, the two
  // schemas and channels) and starts the writer thread "quorvel.record". Throws
  // std::system_error with the errno of the failed call, whose what() names the path, when
  // the file cannot be opened or written; std::invalid_argument for options out of range
  // (a zero ring, drain interval or chunk limit).
  explicit Recorder(const std::string& path, Compression compression = Compression::kZstd);
  Recorder(const std::string& path, const RecorderOptions& options);
  // Finish().
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Producers: at most one thread at a time per topic (for instance the control thread for
  // commands, a DDS thread for states), any thread other than one in Finish. Each copies the
  // sample into a ring slot: no allocation, no lock, no system call, no I/O. log_time_ns is
  // when the sample was sent or received, publish_time_ns its writer's source time (or the
  // log time), both in system-clock nanoseconds since the epoch; negative times count as 0.
  // True: the sample is in the ring, and in the file unless the recording ends before the
  // writer takes it (then it counts as dropped). False, counted in `dropped`: the ring is
  // full or the recording has ended (finished or stopped by a write error).
  bool RecordCommand(const quorvel_kesh::msg::dds_::LowCmd_& sample, int64_t log_time_ns,
                     int64_t publish_time_ns) noexcept;
  bool RecordState(const quorvel_kesh::msg::dds_::LowState_& sample, int64_t log_time_ns,
                   int64_t publish_time_ns) noexcept;

  // The same for a sample already serialised as the DDS library sends it: the 4-byte
  // encapsulation header, then the payload (plain CDR or XCDR2, either byte order), at most
  // kMaxSerializedSize bytes (else false, counted in `dropped`). Samples in other forms
  // than little-endian plain CDR are decoded and stored as little-endian plain CDR, the form
  // every reader of the file decodes; those that do not decode are dropped and counted.
  static constexpr size_t kMaxSerializedSize = 4 + 1184;
  bool RecordSerializedCommand(const uint8_t* data, size_t size, int64_t log_time_ns,
                               int64_t publish_time_ns) noexcept;
  bool RecordSerializedState(const uint8_t* data, size_t size, int64_t log_time_ns,
                             int64_t publish_time_ns) noexcept;

  // The counts so far; any thread, while recording or after.
  RecordingStats Stats() const;

  // Ends the recording: producers' further samples are refused, the writer takes what the
  // rings hold, writes the last chunk, the summary and the footer, and closes the file.
  // Idempotent: a later call only returns the stats. Any thread but a producer's (it may wait
  // for a disk). A write error ends the recording with the error in the stats; the file then
  // keeps every chunk written before it, and a summary where the disk still took one.
  RecordingStats Finish();

  const std::string& path() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quorvel::recorder

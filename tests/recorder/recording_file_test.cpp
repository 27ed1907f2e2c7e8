// Recordings as the reference MCAP reader and IDL decoder see them: schemas, channels,
// chunks, indexes and summary; every sample handed in is there once, decodes through the
// stored schema with its values and times, and each command's CRC matches its image.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "quorvel/driver/command_sample.hpp"
#include "quorvel/recorder/recorder.hpp"
#include "recorder/support/reference_reader.hpp"

namespace {

using quorvel::recorder::Compression;
using quorvel::recorder::Recorder;
using quorvel::recorder::RecorderOptions;
using quorvel::recorder::RecordingStats;
using quorvel_kesh::msg::dds_::LowCmd_;
using quorvel_kesh::msg::dds_::LowState_;
using recorder_test::ReadWithReference;
using recorder_test::ReferenceReading;

// The base log time in nanoseconds; every sample adds an offset to it.
constexpr int64_t kStartTime = 1'700'000'000'000'000'000;

// A command as the driver publishes it (start values, then set-points), numbered in
// `reserve` and closed by the driver's CRC.
LowCmd_ Command(uint32_t number) {
  // InitCommandSample fills the fields this function does not set, such as mode and head, which
  // are checked after decoding.
  LowCmd_ sample;
  quorvel::driver::InitCommandSample(sample);
  sample.reserve() = number;
  for (int joint = 0; joint < 12; ++joint) {
    // The set-point depends on the number modulo 100 and on the joint, so consecutive samples
    // differ; for example, number 105 at joint 2 gives about 0.05 + 0.2 = 0.25.
    sample.motor_cmd()[joint].q() = 0.01f * static_cast<float>(number % 100) + 0.1f * static_cast<float>(joint);
    sample.motor_cmd()[joint].kp() = 20.0f + static_cast<float>(joint);
    sample.motor_cmd()[joint].kd() = 0.5f;
  }
  // The CRC is computed after every field is set; changing a field afterwards makes the reference
  // reader report crc_ok 0, as the CRC test does on purpose.
  sample.crc() = quorvel::driver::CommandSampleCrc(sample);
  return sample;
}

LowState_ State(uint32_t number) {
  LowState_ sample;
  // Zeroing first makes every field the lines below leave alone decode as 0.
  std::memset(static_cast<void*>(&sample), 0, sizeof(sample));
  sample.reserve() = number;
  sample.tick() = number * 2;
  for (int joint = 0; joint < 12; ++joint) {
    sample.motor_state()[joint].q() = -0.02f * static_cast<float>(number % 50) + static_cast<float>(joint);
    sample.motor_state()[joint].tau_est() = 0.5f * static_cast<float>(joint);
  }
  sample.foot_force()[2] = static_cast<int16_t>(number % 1000);
  return sample;
}

// kZstd maps to "zstd" and anything else to the empty string, which is what the reference reader
// reports for an uncompressed chunk.
std::string CompressionName(Compression compression) { return compression == Compression::kZstd ? "zstd" : ""; }

class RecordingFileTest : public ::testing::Test {
 protected:
  recorder_test::TemporaryDirectory directory_;
};

// Commands at 4 kHz and states at 1 kHz by their log times, handed in as the driver does.
TEST_F(RecordingFileTest, EverySampleIsStoredOnceWithItsValuesTimesAndSchema) {
  struct Case {
    Compression compression;
    uint32_t commands;
    uint32_t states;
  };
  // Two full runs that differ only in compression, then one command alone and three states alone,
  // so a topic with no messages is covered on each side.
  const Case cases[] = {{Compression::kZstd, 2000, 500}, {Compression::kNone, 2000, 500}, {Compression::kZstd, 1, 0},
                        {Compression::kNone, 0, 3}};
  for (const Case& test : cases) {
    SCOPED_TRACE("compression \"" + CompressionName(test.compression) + "\", " + std::to_string(test.commands) +
                 " commands, " + std::to_string(test.states) + " states");
    const std::string file = directory_.File("samples.mcap");
    Recorder recorder(file, test.compression);
    // States come every fourth step, so the loop runs to the larger of the two counts: 2000
    // commands and 500 states give 2000 steps; 0 commands and 3 states give 12 steps, with states
    // at n = 0, 4 and 8.
    for (uint32_t n = 0; n < std::max(test.commands, test.states * 4); ++n) {
      // Each step is 250,000 ns, which is 4 kHz.
      const int64_t time = kStartTime + 250'000 * static_cast<int64_t>(n);
      if (n < test.commands) {
        ASSERT_TRUE(recorder.RecordCommand(Command(n), time, time - 1000));
      }
      if (n % 4 == 0 && n / 4 < test.states) {
        // A state's log time is 10 ns after the command at the same step, and its publish time is
        // 2000 ns before.
        ASSERT_TRUE(recorder.RecordState(State(n / 4), time + 10, time - 2000));
      }
      if (n % 512 == 511) {
        // Pauses come after n = 511, 1023 and so on, giving the writer time to drain what was
        // handed in.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // within the rings' room
      }
    }
    const RecordingStats stats = recorder.Finish();
    EXPECT_EQ(stats.commands, test.commands);
    EXPECT_EQ(stats.states, test.states);
    EXPECT_EQ(stats.dropped, 0u);
    EXPECT_EQ(stats.error, "");
    struct stat status {};
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    // The reported byte count must equal the size on disk, so Finish has written everything out by
    // the time it returns.
    EXPECT_EQ(stats.bytes, static_cast<uint64_t>(status.st_size));

    // With full set to 2, the first two messages of each topic are decoded for the value checks
    // below.
    const ReferenceReading reading = ReadWithReference(file, false, 2);
    EXPECT_TRUE(reading.errors.empty()) << reading.ErrorText();
    EXPECT_TRUE(reading.complete);
    const auto& schemas = reading.json["schemas"];
    // The LowCmd_ schema and channel come first and the LowState_ ones second, and each channel
    // points at its own schema's id.
    ASSERT_EQ(schemas.Size(), 2u);
    EXPECT_STREQ(schemas[0]["name"].GetString(), "quorvel_kesh::msg::dds_::LowCmd_");
    EXPECT_STREQ(schemas[1]["name"].GetString(), "quorvel_kesh::msg::dds_::LowState_");
    for (const auto& schema : schemas.GetArray()) {
      EXPECT_STREQ(schema["encoding"].GetString(), "omgidl");
    }
    const auto& channels = reading.json["channels"];
    ASSERT_EQ(channels.Size(), 2u);
    EXPECT_STREQ(channels[0]["topic"].GetString(), "rt/lowcmd");
    EXPECT_STREQ(channels[1]["topic"].GetString(), "rt/lowstate");
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_STREQ(channels[i]["messageEncoding"].GetString(), "cdr");
      EXPECT_EQ(channels[i]["schemaId"].GetUint(), schemas[i]["id"].GetUint());
    }
    // Every chunk carries the compression that was chosen, including an empty name for none.
    for (const auto& chunk : reading.json["chunks"].GetArray()) {
      EXPECT_EQ(chunk["compression"].GetString(), CompressionName(test.compression));
    }

    const auto& commands = reading.Topic("rt/lowcmd");
    ASSERT_EQ(commands.count, test.commands);
    EXPECT_EQ(commands.crc_mismatches, 0u);
    for (uint32_t n = 0; n < test.commands; ++n) {
      const auto& message = commands.messages[n];
      const int64_t time = kStartTime + 250'000 * static_cast<int64_t>(n);
      // Once one command is missing, every later index would be wrong, so the loop stops here.
      ASSERT_EQ(message.reserve, n) << "commands out of order or missing";
      EXPECT_EQ(message.log_time, time);
      EXPECT_EQ(message.publish_time, time - 1000);
      // Sequence numbers count the commands from 0 in the order they were handed in.
      EXPECT_EQ(message.sequence, n);
      EXPECT_EQ(message.crc_ok, 1);
    }
    const auto& states = reading.Topic("rt/lowstate");
    ASSERT_EQ(states.count, test.states);
    for (uint32_t n = 0; n < test.states; ++n) {
      ASSERT_EQ(states.messages[n].reserve, n);
      // State n was handed in at step 4n, which is 4n × 250,000 = 1,000,000n ns after the start;
      // state 2 therefore logs at +2,000,010 and publishes at +1,998,000.
      EXPECT_EQ(states.messages[n].log_time, kStartTime + 1'000'000 * static_cast<int64_t>(n) + 10);
      EXPECT_EQ(states.messages[n].publish_time, kStartTime + 1'000'000 * static_cast<int64_t>(n) - 2000);
    }
    // Field values through the stored schema, against the samples handed in.
    const auto& full = reading.json["full"];
    // The minimum of the count and 2 matches the two decoded messages: with one command only index
    // 0 is checked, and with none the loop is skipped.
    for (uint32_t n = 0; n < std::min(test.commands, 2u); ++n) {
      const LowCmd_ expected = Command(n);
      const auto& decoded = full["rt/lowcmd"][n];
      EXPECT_EQ(decoded["head"][0].GetUint(), 0xFEu);
      EXPECT_EQ(decoded["crc"].GetUint(), expected.crc());
      // Command sets only joints 0 to 11; joints 12 to 19 keep the start values, and mode is never
      // set by Command, so mode 1 must come from InitCommandSample.
      for (int joint = 0; joint < 20; ++joint) {
        EXPECT_EQ(decoded["motor_cmd"][joint]["mode"].GetUint(), 1u);
        EXPECT_EQ(decoded["motor_cmd"][joint]["q"].GetFloat(), expected.motor_cmd()[joint].q());
        EXPECT_EQ(decoded["motor_cmd"][joint]["kp"].GetFloat(), expected.motor_cmd()[joint].kp());
        EXPECT_EQ(decoded["motor_cmd"][joint]["dq"].GetFloat(), expected.motor_cmd()[joint].dq());
      }
    }
    for (uint32_t n = 0; n < std::min(test.states, 2u); ++n) {
      const LowState_ expected = State(n);
      const auto& decoded = full["rt/lowstate"][n];
      EXPECT_EQ(decoded["tick"].GetUint(), expected.tick());
      EXPECT_EQ(decoded["foot_force"][2].GetInt(), expected.foot_force()[2]);
      for (int joint = 0; joint < 12; ++joint) {
        EXPECT_EQ(decoded["motor_state"][joint]["q"].GetFloat(), expected.motor_state()[joint].q());
        EXPECT_EQ(decoded["motor_state"][joint]["tau_est"].GetFloat(), expected.motor_state()[joint].tau_est());
      }
    }
  }
}

// The reference check of the command CRC can fail: a command whose crc does not match its
// image is found among good ones.
TEST_F(RecordingFileTest, CommandWithWrongCrcIsTheOneTheReferenceFlags) {
  const std::string file = directory_.File("crc.mcap");
  Recorder recorder(file);
  for (uint32_t n = 0; n < 5; ++n) {
    LowCmd_ command = Command(n);
    if (n == 3) {
      // Flipping one bit of the stored crc leaves the image unchanged, so only message 3 should
      // mismatch.
      command.crc() ^= 0x100u;
    }
    recorder.RecordCommand(command, kStartTime + n, kStartTime + n);
  }
  recorder.Finish();
  const ReferenceReading reading = ReadWithReference(file);
  EXPECT_TRUE(reading.errors.empty()) << reading.ErrorText();
  const auto& commands = reading.Topic("rt/lowcmd");
  ASSERT_EQ(commands.count, 5u);
  EXPECT_EQ(commands.crc_mismatches, 1u);
  EXPECT_EQ(commands.messages[3].crc_ok, 0);
}

// Chunks close by age and by size, each read back whole with its index.
TEST_F(RecordingFileTest, ChunksCloseByAgeAndBySize) {
  struct Case {
    const char* what;
    std::chrono::milliseconds chunk_duration;
    size_t chunk_bytes;
    int samples;
    std::chrono::microseconds pause;
    size_t least_chunks;
  };
  // By age: 300 samples 2 ms apart span about 0.6 s, and the 1 MiB limit is never reached. By
  // size: 400 samples with no pause and a 60 s age that never expires, so only the 16 KiB limit
  // closes chunks.
  const Case cases[] = {
      {"by age: 100 ms chunks over 0.6 s", std::chrono::milliseconds(100), size_t{1} << 20, 300,
       std::chrono::microseconds(2000), 4},
      {"by size: 16 KiB of records", std::chrono::milliseconds(60000), 16384, 400, std::chrono::microseconds(0), 18},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const std::string file = directory_.File("chunks.mcap");
    RecorderOptions options;
    options.chunk_duration = test.chunk_duration;
    options.chunk_bytes = test.chunk_bytes;
    Recorder recorder(file, options);
    for (int n = 0; n < test.samples; ++n) {
      ASSERT_TRUE(recorder.RecordCommand(Command(static_cast<uint32_t>(n)), kStartTime + n, kStartTime + n));
      std::this_thread::sleep_for(test.pause);
    }
    recorder.Finish();
    const ReferenceReading reading = ReadWithReference(file);
    EXPECT_TRUE(reading.errors.empty()) << reading.ErrorText();
    EXPECT_EQ(reading.Topic("rt/lowcmd").count, static_cast<uint64_t>(test.samples));
    const auto& chunks = reading.json["chunks"];
    EXPECT_GE(chunks.Size(), test.least_chunks);
    for (const auto& chunk : chunks.GetArray()) {
      // One message may take a chunk past its limit; the next goes into a new chunk.
      EXPECT_LT(chunk["uncompressedSize"].GetUint64(), test.chunk_bytes + 1024);
    }
  }
}

// Even with no samples, Finish writes both schemas and statistics showing zero messages.
TEST_F(RecordingFileTest, RecordingWithoutSamplesIsAWholeFile) {
  const std::string file = directory_.File("empty.mcap");
  Recorder recorder(file);
  const RecordingStats stats = recorder.Finish();
  EXPECT_EQ(stats.commands + stats.states + stats.dropped, 0u);
  const ReferenceReading reading = ReadWithReference(file);
  EXPECT_TRUE(reading.errors.empty()) << reading.ErrorText();
  EXPECT_TRUE(reading.complete);
  EXPECT_EQ(reading.json["schemas"].Size(), 2u);
  EXPECT_EQ(reading.json["statistics"]["messageCount"].GetUint(), 0u);
}

TEST_F(RecordingFileTest, SamplesAfterTheEndAreRefusedAndCounted) {
  const std::string file = directory_.File("after.mcap");
  Recorder recorder(file);
  ASSERT_TRUE(recorder.RecordCommand(Command(0), kStartTime, kStartTime));
  recorder.Finish();
  // After Finish, each Record call returns false and is counted as dropped; a second Finish
  // returns the same counts with those drops added.
  EXPECT_FALSE(recorder.RecordCommand(Command(1), kStartTime, kStartTime));
  EXPECT_FALSE(recorder.RecordState(State(1), kStartTime, kStartTime));
  const RecordingStats stats = recorder.Finish();
  EXPECT_EQ(stats.commands, 1u);
  EXPECT_EQ(stats.dropped, 2u);
  EXPECT_EQ(ReadWithReference(file).Topic("rt/lowcmd").count, 1u);
}

// A ring that fills while the writer sleeps refuses the rest, and says how many.
TEST_F(RecordingFileTest, FullRingDropsAndCounts) {
  const std::string file = directory_.File("overflow.mcap");
  RecorderOptions options;
  options.command_slots = 8;
  options.state_slots = 4;
  // A 2 s drain interval keeps the writer from emptying the rings during the loop, which finishes
  // much sooner.
  options.drain_interval = std::chrono::milliseconds(2000);
  Recorder recorder(file, options);
  int accepted_commands = 0;
  int accepted_states = 0;
  for (uint32_t n = 0; n < 100; ++n) {
    accepted_commands += recorder.RecordCommand(Command(n), kStartTime + n, kStartTime + n) ? 1 : 0;
    accepted_states += recorder.RecordState(State(n), kStartTime + n, kStartTime + n) ? 1 : 0;
  }
  EXPECT_EQ(accepted_commands, 8);
  EXPECT_EQ(accepted_states, 4);
  // 92 refused commands (100 − 8) plus 96 refused states (100 − 4) make 188, and Stats() shows
  // them before Finish.
  EXPECT_EQ(recorder.Stats().dropped, 188u);
  const RecordingStats stats = recorder.Finish();
  EXPECT_EQ(stats.commands, 8u);
  EXPECT_EQ(stats.states, 4u);
  EXPECT_EQ(stats.dropped, 188u);
  const ReferenceReading reading = ReadWithReference(file);
  EXPECT_TRUE(reading.errors.empty()) << reading.ErrorText();
  ASSERT_EQ(reading.Topic("rt/lowcmd").count, 8u);
  for (uint32_t n = 0; n < 8; ++n) {
    EXPECT_EQ(reading.Topic("rt/lowcmd").messages[n].reserve, n) << "the first eight are the ones kept";
  }
  EXPECT_EQ(reading.Topic("rt/lowstate").count, 4u);
}

TEST_F(RecordingFileTest, NegativeTimesAreStoredAsZero) {
  const std::string file = directory_.File("times.mcap");
  Recorder recorder(file);
  // Both the log time and the publish time are negative, and each must come back as 0.
  recorder.RecordCommand(Command(0), -5, -7);
  recorder.Finish();
  const ReferenceReading reading = ReadWithReference(file);
  EXPECT_TRUE(reading.errors.empty()) << reading.ErrorText();
  ASSERT_EQ(reading.Topic("rt/lowcmd").count, 1u);
  EXPECT_EQ(reading.Topic("rt/lowcmd").messages[0].log_time, 0);
  EXPECT_EQ(reading.Topic("rt/lowcmd").messages[0].publish_time, 0);
}

TEST_F(RecordingFileTest, UnopenablePathThrowsNamingIt) {
  struct Case {
    std::string path;
    int error;
  };
  // A missing parent folder gives ENOENT; the directory itself gives EISDIR, and so does File(""),
  // which is the directory path with a trailing slash.
  const Case cases[] = {{directory_.File("missing/folder/file.mcap"), ENOENT},
                        {directory_.path(), EISDIR},
                        {directory_.File("") , EISDIR}};
  for (const Case& test : cases) {
    try {
      Recorder recorder(test.path);
      ADD_FAILURE() << "no exception for " << test.path;
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), test.error) << test.path;
      // The exception text must contain the path it failed on.
      EXPECT_NE(std::string(error.what()).find(test.path), std::string::npos) << error.what();
    }
  }
}

TEST_F(RecordingFileTest, OptionsOutOfRangeAreRefused) {
  struct Case {
    const char* what;
    void (*spoil)(RecorderOptions&);
  };
  // Each case changes one field of the default options; the chunk duration case uses −1 ms.
  const Case cases[] = {
      {"no command slots", [](RecorderOptions& o) { o.command_slots = 0; }},
      {"no state slots", [](RecorderOptions& o) { o.state_slots = 0; }},
      {"no drain interval", [](RecorderOptions& o) { o.drain_interval = std::chrono::milliseconds(0); }},
      {"no chunk duration", [](RecorderOptions& o) { o.chunk_duration = std::chrono::milliseconds(-1); }},
      {"no chunk size", [](RecorderOptions& o) { o.chunk_bytes = 0; }},
  };
  for (const Case& test : cases) {
    RecorderOptions options;
    test.spoil(options);
    EXPECT_THROW(Recorder(directory_.File("options.mcap"), options), std::invalid_argument) << test.what;
  }
}

}  // namespace

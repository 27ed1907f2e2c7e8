// quorvel_record against another process's run in DDS domain 0 on "lo" (a network
// namespace of the test's own): every published sample is in the file, as the reference
// reader decodes it; SIGINT, SIGTERM and --duration finish the file; usage errors are clear.
#include <signal.h>

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "recorder/support/reference_reader.hpp"

namespace {

using recorder_test::ReadWithReference;
using recorder_test::ReferenceReading;
using recorder_test::RunningProgram;
using recorder_test::RunProgram;

// Each test gets a fresh temporary directory, and file_ is the recording path inside it.
class RecordToolTest : public ::testing::Test {
 protected:
  // Starts quorvel_record and waits for its line saying it records.
  std::unique_ptr<RunningProgram> StartRecorder(const std::vector<std::string>& extra) {
    // The interface and output always come first; the caller's options are appended after them.
    std::vector<std::string> argv = {QUORVEL_RECORD_PATH, "--interface", "lo", "--output", file_};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto recorder = std::make_unique<RunningProgram>(argv);
    std::string line;
    // ASSERT_* cannot be used in a function that returns a value, so a failed start is only
    // recorded and the program is still returned; the 10 s bound stops a recorder that never
    // prints from hanging the test.
    EXPECT_TRUE(recorder->ReadLine(&line, 10000)) << "quorvel_record did not start";
    EXPECT_NE(line.find("recording rt/lowcmd and rt/lowstate"), std::string::npos) << line;
    return recorder;
  }

  // directory_ is declared before file_ so that it exists when file_'s initializer calls File() on
  // it.
  recorder_test::TemporaryDirectory directory_;
  const std::string file_ = directory_.File("run.mcap");
};

TEST_F(RecordToolTest, RecordsAnotherProcesssRunInEitherRepresentation) {
  struct Case {
    const char* representation;
    const char* compression;
    int stop_signal;
  };
  // Each representation is paired with a different compression and stop signal, so the two runs
  // cover both signals and both compression settings.
  const Case cases[] = {{"xcdr1", "zstd", SIGINT}, {"xcdr2", "none", SIGTERM}};
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.representation) + ", compression " + test.compression);
    auto recorder = StartRecorder({"--compression", test.compression});
    // 2.5 s at 1 kHz: progress lines come while it runs.
    const recorder_test::ProgramResult publisher =
        RunProgram({SAMPLE_PUBLISHER_PATH, "2500", "625", "1000", test.representation});
    // RunProgram returns only after the publisher has exited, so every sample has been published
    // before the recorder is signalled.
    ASSERT_EQ(publisher.exit_code, 0) << publisher.errors;
    EXPECT_EQ(publisher.output, "published 2500 625\n");
    // The recorder must finish its file and exit 0 within 10 s of the signal; Wait collects the
    // rest of its output, including the progress lines and the summary.
    recorder->Signal(test.stop_signal);
    std::string output;
    ASSERT_EQ(recorder->Wait(10000, &output), 0) << output;

    // Progress: one line per second with both topics, the size and the drops.
    const std::regex progress(R"(quorvel_record: \d+ s  rt/lowcmd \d+ \(\d+/s\)  rt/lowstate \d+ \(\d+/s\)  )"
                              R"(\d+\.\d\d MiB written  \d+ dropped)");
    // regex_match needs the whole line to fit the pattern, so a line that only contains a progress
    // line does not count.
    int progress_lines = 0;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
      progress_lines += std::regex_match(line, progress) ? 1 : 0;
    }
    // The publisher runs about 2.5 s and a progress line comes each second, so at least two are
    // expected.
    EXPECT_GE(progress_lines, 2) << output;
    EXPECT_NE(output.find(file_ + ": 2500 commands, 625 states, 0 dropped"), std::string::npos) << output;

    // Read through the indexes, not as a stream, with one fully decoded message per topic.
    const ReferenceReading reading = ReadWithReference(file_, false, 1);
    EXPECT_TRUE(reading.errors.empty()) << reading.ErrorText();
    EXPECT_TRUE(reading.complete);
    const auto& commands = reading.Topic("rt/lowcmd");
    ASSERT_EQ(commands.count, 2500u);
    EXPECT_EQ(commands.crc_mismatches, 0u);
    for (uint32_t n = 0; n < commands.count; ++n) {
      // Sample numbers equal to their positions show the commands are stored in order, with none
      // missing or repeated; ASSERT stops at the first gap instead of failing thousands of times.
      ASSERT_EQ(commands.messages[n].reserve, n);
      // The writer's source time, taken before the sample reached the recorder.
      EXPECT_LE(commands.messages[n].publish_time, commands.messages[n].log_time);
      // For example, a log_time of 5,000,000,000 ns requires a publish_time above 4,000,000,000
      // ns.
      EXPECT_GT(commands.messages[n].publish_time, commands.messages[n].log_time - 1'000'000'000);
    }
    const auto& states = reading.Topic("rt/lowstate");
    ASSERT_EQ(states.count, 625u);
    for (uint32_t n = 0; n < states.count; ++n) {
      ASSERT_EQ(states.messages[n].reserve, n);
    }
    // Whatever form came, the plain little-endian CDR form is stored.
    EXPECT_EQ(reading.json["topics"]["rt/lowcmd"]["sizes"]["812"].GetUint(), 2500u);
    EXPECT_EQ(reading.json["topics"]["rt/lowstate"]["sizes"]["1180"].GetUint(), 625u);
  }
}

// No publisher and no signal: exit 0 within 8 s shows that --duration alone ended the run, and an
// empty recording must still read as complete.
TEST_F(RecordToolTest, DurationEndsTheRecordingByItself) {
  auto recorder = StartRecorder({"--duration", "1.5"});
  std::string output;
  EXPECT_EQ(recorder->Wait(8000, &output), 0) << output;
  EXPECT_NE(output.find(file_ + ": 0 commands, 0 states, 0 dropped"), std::string::npos) << output;
  const ReferenceReading reading = ReadWithReference(file_);
  EXPECT_TRUE(reading.errors.empty()) << reading.ErrorText();
  EXPECT_TRUE(reading.complete);
}

// Usage errors exit with 2 and also print the usage line; a path that cannot be opened exits with
// 1.
TEST_F(RecordToolTest, UsageErrorsSayWhatIsWrong) {
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
    const char* says;
  };
  const std::string out = file_;
  const Case cases[] = {
      {{}, 2, "--interface and --output are required"},
      {{"--interface", "lo"}, 2, "--interface and --output are required"},
      {{"--output", out}, 2, "--interface and --output are required"},
      {{"--interface", "lo", "--output", out, "--speed", "2"}, 2, "unknown option \"--speed\""},
      {{"--interface", "lo", "--output", out, "--compression", "lz4"}, 2, "zstd or none, not \"lz4\""},
      {{"--interface", "lo", "--output", out, "--duration", "-1"}, 2, "above 0, not \"-1\""},
      {{"--interface", "lo", "--output", out, "--duration", "soon"}, 2, "above 0, not \"soon\""},
      {{"--interface", "lo", "--output"}, 2, "--output needs a value"},
      {{"--interface", "nosuch0", "--output", out}, 2, "no network interface \"nosuch0\""},
      {{"--interface", "lo", "--output", directory_.File("no/such/folder.mcap")}, 1,
       "open " /* the path follows */},
  };
  for (const Case& test : cases) {
    std::vector<std::string> argv = {QUORVEL_RECORD_PATH};
    argv.insert(argv.end(), test.arguments.begin(), test.arguments.end());
    const recorder_test::ProgramResult run = RunProgram(argv);
    EXPECT_EQ(run.exit_code, test.exit_code) << run.errors;
    EXPECT_NE(run.errors.find(test.says), std::string::npos) << run.errors;
    // Only usage errors are required to print the usage text.
    if (test.exit_code == 2) {
      EXPECT_NE(run.errors.find("usage: quorvel_record"), std::string::npos) << run.errors;
    }
  }
  // The open failure must name the full path; the table above matches only "open ".
  const recorder_test::ProgramResult missing =
      RunProgram({QUORVEL_RECORD_PATH, "--interface", "lo", "--output", directory_.File("no/such/folder.mcap")});
  EXPECT_NE(missing.errors.find(directory_.File("no/such/folder.mcap")), std::string::npos) << missing.errors;
}

}  // namespace

// A recording whose process is killed (SIGKILL, no chance to finish the file): the
// reference streaming reader recovers every complete chunk, and chunks close at least once
// a second, so all that was recorded more than that (and a drain) before the kill is there.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <vector>

#include "recorder/support/reference_reader.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Report {
  Clock::time_point at;
  uint64_t commands;
  uint64_t states;
};

TEST(KilledRecorderTest, CompleteChunksOfAKilledRecordingDecode) {
  // 100 commands per second: far below the chunk's size limit, so only its age closes it.
  for (const char* compression : {"zstd", "none"}) {
    SCOPED_TRACE(compression);
    recorder_test::TemporaryDirectory directory;
    const std::string file = directory.File("killed.mcap");
    recorder_test::RunningProgram process({RECORDING_PROCESS_PATH, file, "100", compression});
    std::vector<Report> reports;
    const auto kill_at = Clock::now() + std::chrono::milliseconds(4000);
    std::string line;
    while (Clock::now() < kill_at && process.ReadLine(&line, 1000)) {
      std::istringstream fields(line);
      Report report{Clock::now(), 0, 0};
      fields >> report.commands >> report.states;
      reports.push_back(report);
    }
    process.Signal(SIGKILL);
    const auto killed = Clock::now();
    EXPECT_EQ(process.Wait(5000), 128 + SIGKILL);
    ASSERT_FALSE(reports.empty()) << "the recording process reported nothing";

    // The promise: a sample is in a closed chunk at most 1 s (the chunk's age) plus a drain
    // (20 ms) after it was recorded; a second more for a busy machine. A recorder that closed
    // chunks by size alone would have written none: 100 commands a second fill no megabyte.
    Report due{killed, 0, 0};
    for (const Report& report : reports) {
      if (killed - report.at >= std::chrono::milliseconds(2000)) {
        due = report;
      }
    }
    ASSERT_GT(due.commands, 0u) << "no report old enough: the process started too slowly";

    const recorder_test::ReferenceReading reading = recorder_test::ReadWithReference(file, true);
    EXPECT_TRUE(reading.errors.empty()) << reading.ErrorText();
    EXPECT_FALSE(reading.complete) << "a killed recording cannot have its footer";
    const auto& commands = reading.Topic("rt/lowcmd");
    const auto& states = reading.Topic("rt/lowstate");
    EXPECT_GE(commands.count, due.commands);
    EXPECT_GE(states.count, due.states);
    EXPECT_LE(commands.count, reports.back().commands + 200);
    EXPECT_EQ(commands.crc_mismatches, 0u);
    for (size_t n = 0; n < commands.messages.size(); ++n) {
      ASSERT_EQ(commands.messages[n].reserve, n) << "the recovered commands are not the first ones, in order";
    }
    for (size_t n = 0; n < states.messages.size(); ++n) {
      ASSERT_EQ(states.messages[n].reserve, n);
    }
  }
}

}  // namespace

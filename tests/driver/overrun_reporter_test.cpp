// OverrunReporter: whole lines in order on a file; a pipe that nobody reads never makes
// Report wait, the lines beyond the queue are refused, and Stop gives up on that output
// within its drain time and counts what it abandoned.
#include "quorvel/driver/overrun_reporter.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

using quorvel::driver::OverrunReporter;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string Contents(int fd) {
  std::string text;
  char buffer[4096];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t got; (got = read(fd, buffer, sizeof(buffer))) > 0;) {
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

TEST(OverrunReporterTest, WritesEachLineWholeAndInOrder) {
  char path[] = "/tmp/overrun_reporter_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  unlink(path);
  OverrunReporter reporter(fd);
  reporter.Start();
  for (int late_us : {1, 250, 1234567}) {
    ASSERT_TRUE(reporter.Report(std::chrono::microseconds(late_us)));
  }
  EXPECT_EQ(reporter.Stop(), 0u);
  EXPECT_EQ(Contents(fd),
            "Motor Control Loop Execution Time Exceeded Control Rate: 1us\n"
            "Motor Control Loop Execution Time Exceeded Control Rate: 250us\n"
            "Motor Control Loop Execution Time Exceeded Control Rate: 1234567us\n");
  close(fd);
}

TEST(OverrunReporterTest, APipeNobodyReadsNeverHoldsTheReporterOrItsStop) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  fcntl(pipe_ends[1], F_SETPIPE_SZ, 4096);  // fills after a few dozen lines
  OverrunReporter reporter(pipe_ends[1]);
  reporter.Start();
  int refused = 0;
  const auto start = Clock::now();
  for (int line = 0; line < 100000; ++line) {
    refused += !reporter.Report(1us);
  }
  EXPECT_LT(Clock::now() - start, 5s) << "Report waited for the output";
  EXPECT_GT(refused, 0) << "the queue never filled";
  const auto stop = Clock::now();
  const uint64_t abandoned = reporter.Stop();
  EXPECT_LT(Clock::now() - stop, OverrunReporter::kDrainTime + 1s) << "Stop waited for the output";
  EXPECT_GT(abandoned, 0u);
  EXPECT_LE(abandoned, OverrunReporter::kCapacity + 1) << "the queue and the line being written";
  // Once the output takes lines again, a new start writes as before.
  fcntl(pipe_ends[0], F_SETFL, O_NONBLOCK);
  char buffer[8192];
  while (read(pipe_ends[0], buffer, sizeof(buffer)) > 0) {
  }
  reporter.Start();
  EXPECT_TRUE(reporter.Report(7us));
  EXPECT_EQ(reporter.Stop(), 0u);
  const ssize_t got = read(pipe_ends[0], buffer, sizeof(buffer));
  EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<size_t>(got) : 0),
            "Motor Control Loop Execution Time Exceeded Control Rate: 7us\n");
  close(pipe_ends[0]);
  close(pipe_ends[1]);
}

}  // namespace

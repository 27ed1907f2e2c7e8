/*
 * Exercises the four record writers against real files in a temporary directory. Each test opens
 * its target with FileFd, hands the descriptor to a writer through its constructor or SetFd, then
 * reads the file back with ReadWholeFile. The direct, stdout and buffer writers are checked right
 * after Write returns. The asynchronous writer writes from its own passes, so its tests poll with
 * WaitFor, or call Flush. Failures and refused records are checked through text captured from
 * standard error.
 */
#include "quorvel/common/log/log_writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "log/support/log_test_support.hpp"

namespace quorvel::common {
namespace {

using testing::ReadWholeFile;
using testing::TempDir;
using testing::WaitFor;

// Passed to LogAsyncBufferWriter in microseconds: 100000 is 100 ms, the same step the report-count
// bounds below divide the burst time by.
const uint64_t kIntervalMicrosec = 100000;

// An open descriptor of a file in the temp dir, closed at the end of the test.
class FileFd {
 public:
  // The mode 0644 applies only when O_CREAT creates the file; a failed open leaves fd_ at -1.
  FileFd(const std::string& path, int flags) : fd_(open(path.c_str(), flags, 0644)) {}
  ~FileFd() { close(fd_); }
  int Get() const { return fd_; }

 private:
  int fd_;
};

TEST(LogDirectWriterTest, WritesEachRecordAtOnceAndReportsFailures) {
  TempDir dir;
  FileFd file(dir.File("direct.LOG"), O_WRONLY | O_CREAT | O_APPEND);
  LogDirectWriter writer(file.Get());
  writer.Write("one\n");
  EXPECT_EQ(ReadWholeFile(dir.File("direct.LOG")), "one\n");

  // A read-only descriptor is valid but refuses write, so the writer's failure path runs on a real
  // file.
  FileFd readOnly(dir.File("direct.LOG"), O_RDONLY);
  writer.SetFd(readOnly.Get());
  ::testing::internal::CaptureStderr();
  writer.Write("two\n");
  const std::string report = ::testing::internal::GetCapturedStderr();
  // The report names the failing descriptor, so the expected text is built from this descriptor's
  // own number.
  EXPECT_NE(report.find("Catch IOException code:1009, message:write error. fd:" +
                        std::to_string(readOnly.Get())),
            std::string::npos)
      << report;
}

TEST(LogStdoutWriterTest, RecordIsOnStandardOutputWhenWriteReturns) {
  LogStdoutWriter writer;
  EXPECT_EQ(writer.GetFd(), 1);
  ::testing::internal::CaptureStdout();
  writer.Write("[INFO] to stdout\n");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[INFO] to stdout\n");
  EXPECT_EQ(LogStderrWriter().GetFd(), 2);
}

TEST(LogBufferWriterTest, KeepsRecordsWithoutFileAndWritesThemFirstInOrder) {
  TempDir dir;
  LogBufferWriter writer;
  writer.Write("a\n");
  writer.Write("b\n");
  FileFd file(dir.File("buffer.LOG"), O_WRONLY | O_CREAT | O_APPEND);
  writer.SetFd(file.Get());
  // SetFd alone writes nothing; the held records go out on the next Write, ahead of that Write's
  // own record, which gives "a\nb\nc\n".
  EXPECT_EQ(ReadWholeFile(dir.File("buffer.LOG")), "") << "kept records wait for the next Write";
  writer.Write("c\n");
  EXPECT_EQ(ReadWholeFile(dir.File("buffer.LOG")), "a\nb\nc\n");
}

// A descriptor that refuses writes must not cost records: they wait for a usable one.
TEST(LogBufferWriterTest, FailedWritesKeepEveryRecordForTheNextFile) {
  TempDir dir;
  testing::WriteWholeFile(dir.File("ro"), "");
  FileFd readOnly(dir.File("ro"), O_RDONLY);
  LogBufferWriter writer;
  writer.SetFd(readOnly.Get());
  ::testing::internal::CaptureStderr();
  writer.Write("a\n");
  writer.Write("b\n");
  const std::string reports = ::testing::internal::GetCapturedStderr();
  // Only that a failure was reported is checked, not how many lines were printed.
  EXPECT_NE(reports.find("write error. fd:"), std::string::npos);

  FileFd file(dir.File("buffer.LOG"), O_WRONLY | O_CREAT | O_APPEND);
  writer.SetFd(file.Get());
  writer.Write("c\n");
  EXPECT_EQ(ReadWholeFile(dir.File("buffer.LOG")), "a\nb\nc\n");
}

TEST(LogAsyncBufferWriterTest, WritesWithinTwoIntervalsInOrder) {
  TempDir dir;
  FileFd file(dir.File("async.LOG"), O_WRONLY | O_CREAT | O_APPEND);
  LogAsyncBufferWriter writer(kIntervalMicrosec);
  writer.SetFd(file.Get());
  writer.Write("one\n");
  writer.Write("two\n");
  // Two intervals are 200 ms; the 2000 ms limit leaves room for a loaded machine.
  EXPECT_TRUE(WaitFor([&] { return ReadWholeFile(dir.File("async.LOG")) == "one\ntwo\n"; },
                      std::chrono::milliseconds(2000)));
}

// Without a descriptor the writer holds records up to its two 8 MiB halves and refuses the
// rest; the next pass reports their number in one line (a report per record would flood
// standard error in a burst). What it holds is written, in order, once a file is set.
TEST(LogAsyncBufferWriterTest, HoldsBacklogWithinTheLimitAndWritesItAfterSetFd) {
  TempDir dir;
  LogAsyncBufferWriter writer(kIntervalMicrosec);
  const size_t recordSize = 1048576;
  const int records = 24;
  size_t refused = 0;
  ::testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  // 24 records of 1 MiB against two 8 MiB halves: at most 16 fit, and at least one full half of 8
  // is kept, hence the bounds on kept below.
  for (int i = 0; i < records; ++i) {
    std::string record(recordSize - 1, static_cast<char>('A' + i));
    if (!writer.Accept(record + "\n")) {
      ++refused;
    }
  }
  const auto burst = std::chrono::steady_clock::now() - start;
  // Three intervals, so a pass has run after the last refusal and reported its count.
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * kIntervalMicrosec / 1000));
  const std::string reports = ::testing::internal::GetCapturedStderr();
  const std::regex report(R"(log data cache reached max buffer size:8388608, refused records:(\d+))");
  size_t reported = 0;
  int64_t lines = 0;
  for (const std::string& line : testing::SplitLines(reports)) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, report)) << line;
    reported += std::stoul(match[1]);
    ++lines;
  }
  EXPECT_EQ(reported, refused) << reports;
  // At most one report per 100 ms of burst, plus two for the passes that straddle its start and
  // end.
  EXPECT_LE(lines, std::chrono::duration_cast<std::chrono::milliseconds>(burst).count() / 100 + 2) << reports;
  const size_t kept = records - refused;
  EXPECT_GE(kept, 8u);
  EXPECT_LE(kept, 16u);

  FileFd file(dir.File("async.LOG"), O_WRONLY | O_CREAT | O_APPEND);
  writer.SetFd(file.Get());
  ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(dir.File("async.LOG")).size() == kept * recordSize; },
                      std::chrono::milliseconds(5000)));
  // Records refused while the current half was full leave gaps; the kept ones stay in order.
  const std::string content = ReadWholeFile(dir.File("async.LOG"));
  for (size_t i = 1; i < kept; ++i) {
    // Record i is filled with the letter 'A' + i, so strictly rising first bytes prove order even
    // across gaps left by refused records.
    ASSERT_LT(content[(i - 1) * recordSize], content[i * recordSize]) << "record " << i;
  }
  EXPECT_EQ(content[0], 'A');
}

TEST(LogAsyncBufferWriterTest, FlushWritesBothHalvesAtOnce) {
  TempDir dir;
  FileFd file(dir.File("async.LOG"), O_WRONLY | O_CREAT | O_APPEND);
  // A 10 s interval means no pass runs during the test, so anything in the file after Flush was
  // written by Flush.
  LogAsyncBufferWriter writer(10000000);
  writer.SetFd(file.Get());
  writer.Write("one\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  writer.Write("two\n");
  writer.Flush();
  EXPECT_EQ(ReadWholeFile(dir.File("async.LOG")), "one\ntwo\n");
}

TEST(LogAsyncBufferWriterTest, DestructionEndsPromptlyAndNothingIsWrittenAfterwards) {
  TempDir dir;
  FileFd file(dir.File("async.LOG"), O_WRONLY | O_CREAT | O_APPEND);
  const auto start = std::chrono::steady_clock::now();
  {
    LogAsyncBufferWriter writer(kIntervalMicrosec);
    writer.SetFd(file.Get());
    for (int i = 0; i < 1000; ++i) {
      writer.Write("record\n");
    }
  }
  // The destructor must not wait out a long backlog of intervals; two seconds is the bound.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  const size_t sizeAtDestruction = ReadWholeFile(dir.File("async.LOG")).size();
  // Three more intervals: if a pass still ran after destruction, the size would grow.
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * kIntervalMicrosec / 1000));
  EXPECT_EQ(ReadWholeFile(dir.File("async.LOG")).size(), sizeAtDestruction);
}

}  // namespace
}  // namespace quorvel::common

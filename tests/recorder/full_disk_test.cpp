// A disk that fills during a recording (a small tmpfs, see small_disk.sh): the recording
// ends with the error in its stats, the producers go on without blocking and their samples
// are refused and counted, and the file keeps every chunk written before, which the
// reference reader decodes. A disk full from the start fails the constructor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <random>
#include <cstdlib>
#include <cstdio>
#include <cstring>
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
using Clock = std::chrono::steady_clock;

std::string SmallDisk() {
  const char* folder = std::getenv("QUORVEL_SMALL_DISK");
  return folder == nullptr ? "" : folder;
}

// Fills the rest of the disk with a file of its own.
void FillDisk(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const std::vector<char> block(4096, 'x');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  close(fd);
}

class FullDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    disk_ = SmallDisk();
    if (disk_.empty()) {
      GTEST_SKIP() << "QUORVEL_SMALL_DISK is not set: run through tests/recorder/small_disk.sh";
    }
  }
  void TearDown() override {
    if (!disk_.empty()) {
      unlink((disk_ + "/filler").c_str());
      unlink((disk_ + "/recording.mcap").c_str());
    }
  }
  std::string disk_;
};

TEST_F(FullDiskTest, DiskFillingDuringTheRecordingEndsItWithTheError) {
  // Uncompressed chunks of 32 KiB on a disk of 512 KiB: full after about 600 commands.
  for (const Compression compression : {Compression::kNone, Compression::kZstd}) {
    SCOPED_TRACE(compression == Compression::kNone ? "none" : "zstd");
    const std::string file = disk_ + "/recording.mcap";
    RecorderOptions options;
    options.compression = compression;
    options.chunk_bytes = 32 * 1024;
    Recorder recorder(file, options);

    LowCmd_ command;
    quorvel::driver::InitCommandSample(command);
    LowState_ state;
    std::memset(static_cast<void*>(&state), 0, sizeof(state));
    uint64_t calls = 0;
    uint64_t refused = 0;
    uint32_t number = 0;
    std::mt19937 random(7);  // values zstd cannot squeeze much
    const auto give_up = Clock::now() + std::chrono::seconds(60);
    // Producers go on past the error, as the control loop does.
    uint64_t calls_after_error = 0;
    while (calls_after_error < 200 && Clock::now() < give_up) {
      command.reserve() = number;
      for (auto& motor : command.motor_cmd()) {
        motor.q() = static_cast<float>(random()) / 1e9f;
        motor.kp() = static_cast<float>(random()) / 1e9f;
      }
      command.crc() = quorvel::driver::CommandSampleCrc(command);
      state.reserve() = number;
      state.tick() = random();
      // Looked at before the pushes: the error is set only after the recording has ended.
      const bool after_error = !recorder.Stats().error.empty();
      const int64_t now = quorvel::recorder::SystemClockNanoseconds();
      const auto before = Clock::now();
      refused += recorder.RecordCommand(command, now, now) ? 0 : 1;
      refused += recorder.RecordState(state, now, now) ? 0 : 1;
      EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(50)) << "a producer waited";
      calls += 2;
      ++number;
      if (after_error) {
        ++calls_after_error;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const RecordingStats stats = recorder.Finish();
    ASSERT_NE(stats.error, "") << "the disk never filled";
    EXPECT_NE(stats.error.find(file), std::string::npos) << stats.error;
    EXPECT_NE(stats.error.find(std::strerror(ENOSPC)), std::string::npos) << stats.error;
    EXPECT_GE(refused, 400u) << "samples after the error must be refused";
    EXPECT_EQ(stats.commands + stats.states + stats.dropped, calls);
    EXPECT_GT(stats.commands, 0u);

    // The file: the complete chunks, each sample in them whole. A summary where it still fit.
    const recorder_test::ReferenceReading reading = recorder_test::ReadWithReference(file, true);
    EXPECT_TRUE(reading.errors.empty()) << reading.ErrorText();
    EXPECT_EQ(reading.Topic("rt/lowcmd").count, stats.commands);
    EXPECT_EQ(reading.Topic("rt/lowstate").count, stats.states);
    EXPECT_EQ(reading.Topic("rt/lowcmd").crc_mismatches, 0u);
    std::printf("recording ended by: %s; the summary %s\n", stats.error.c_str(),
                reading.complete ? "fit on the disk" : "did not fit");
    if (reading.complete) {
      const recorder_test::ReferenceReading whole = recorder_test::ReadWithReference(file);
      EXPECT_TRUE(whole.errors.empty()) << whole.ErrorText();
    }
    struct stat status {};
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    EXPECT_EQ(stats.bytes, static_cast<uint64_t>(status.st_size));
    unlink(file.c_str());
  }
}

TEST_F(FullDiskTest, DiskFullFromTheStartFailsTheConstructorNamingThePath) {
  FillDisk(disk_ + "/filler");
  const std::string file = disk_ + "/recording.mcap";
  try {
    Recorder recorder(file);
    ADD_FAILURE() << "no exception on a full disk";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), ENOSPC);
    EXPECT_NE(std::string(error.what()).find(file), std::string::npos) << error.what();
  }
}

}  // namespace

// The recorder between real threads: producers of both topics, a thread reading the stats
// and a Finish that comes while the producers still run. Every call is accounted for, and
// what the file holds (judged by the reference reader) is what the counts say.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "quorvel/recorder/recorder.hpp"
#include "recorder/support/reference_reader.hpp"

namespace {

using quorvel::recorder::Recorder;
using quorvel::recorder::RecorderOptions;
using quorvel::recorder::RecordingStats;
using quorvel_kesh::msg::dds_::LowCmd_;
using quorvel_kesh::msg::dds_::LowState_;

struct ProducerLog {
  std::vector<uint32_t> accepted;  // numbers of the samples the recorder took
  uint64_t refused = 0;
};

template <typename Sample, typename Record>
void Produce(Record record, const std::atomic<bool>& running, std::chrono::microseconds pause, ProducerLog* log) {
  Sample sample;
  std::memset(static_cast<void*>(&sample), 0, sizeof(sample));
  for (uint32_t number = 0; running.load(); ++number) {
    sample.reserve() = number;
    const int64_t now = quorvel::recorder::SystemClockNanoseconds();
    if (record(sample, now)) {
      log->accepted.push_back(number);
    } else {
      ++log->refused;
    }
    std::this_thread::sleep_for(pause);
  }
}

// Accepted samples (true) are in the file in their order unless the end came first; refused
// ones never are; the counts add up to every call.
void ExpectFileMatchesLog(const recorder_test::ReferenceTopic& topic, const ProducerLog& log, uint64_t recorded,
                          uint64_t* missing) {
  EXPECT_EQ(topic.count, recorded);
  size_t next = 0;
  for (const auto& message : topic.messages) {
    while (next < log.accepted.size() && log.accepted[next] < message.reserve) {
      ++next;
    }
    ASSERT_LT(next, log.accepted.size()) << "sample " << message.reserve << " in the file was never accepted";
    ASSERT_EQ(log.accepted[next], message.reserve) << "a refused sample is in the file, or one twice";
    ++next;
  }
  *missing = log.accepted.size() - topic.count;
}

class ThreadsTest : public ::testing::Test {
 protected:
  recorder_test::TemporaryDirectory directory_;
};

TEST_F(ThreadsTest, FinishWhileProducersRunAccountsForEveryCall) {
  struct Case {
    const char* what;
    size_t command_slots;
    std::chrono::microseconds command_pause;
  };
  // Roomy rings at about 4 kHz; then rings so small that samples are refused all along.
  const Case cases[] = {{"roomy rings", 8192, std::chrono::microseconds(250)},
                        {"small rings", 16, std::chrono::microseconds(0)}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const std::string file = directory_.File("threads.mcap");
    RecorderOptions options;
    options.command_slots = test.command_slots;
    options.state_slots = test.command_slots / 4;
    options.drain_interval = std::chrono::milliseconds(10);
    options.chunk_bytes = 64 * 1024;
    Recorder recorder(file, options);

    std::atomic<bool> running{true};
    ProducerLog commands;
    ProducerLog states;
    std::thread command_thread([&] {
      Produce<LowCmd_>([&](const LowCmd_& s, int64_t t) { return recorder.RecordCommand(s, t, t); }, running,
                       test.command_pause, &commands);
    });
    std::thread state_thread([&] {
      Produce<LowState_>([&](const LowState_& s, int64_t t) { return recorder.RecordState(s, t, t); }, running,
                         test.command_pause * 4 + std::chrono::microseconds(50), &states);
    });
    std::atomic<bool> reading{true};
    std::thread stats_thread([&] {
      RecordingStats previous;
      while (reading.load()) {
        const RecordingStats now = recorder.Stats();
        EXPECT_GE(now.commands, previous.commands);
        EXPECT_GE(now.states, previous.states);
        EXPECT_GE(now.dropped, previous.dropped);
        EXPECT_GE(now.bytes, previous.bytes);
        previous = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });

    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const RecordingStats at_finish = recorder.Finish();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // producers go on after the end
    running = false;
    command_thread.join();
    state_thread.join();
    reading = false;
    stats_thread.join();

    const RecordingStats stats = recorder.Stats();
    EXPECT_EQ(stats.error, "");
    EXPECT_EQ(stats.commands, at_finish.commands);
    EXPECT_EQ(stats.states, at_finish.states);
    const uint64_t calls = commands.accepted.size() + commands.refused + states.accepted.size() + states.refused;
    EXPECT_EQ(stats.commands + stats.states + stats.dropped, calls);
    EXPECT_GT(stats.commands, 0u);
    if (test.command_slots < 100) {
      EXPECT_GT(commands.refused, 0u) << "the small ring never filled: the case tests nothing";
    }

    const recorder_test::ReferenceReading reading_file = recorder_test::ReadWithReference(file);
    EXPECT_TRUE(reading_file.errors.empty()) << reading_file.ErrorText();
    uint64_t missing_commands = 0;
    uint64_t missing_states = 0;
    ExpectFileMatchesLog(reading_file.Topic("rt/lowcmd"), commands, stats.commands, &missing_commands);
    ExpectFileMatchesLog(reading_file.Topic("rt/lowstate"), states, stats.states, &missing_states);
    // Accepted but not in the file: taken by the end; counted as dropped with the refused.
    EXPECT_EQ(stats.dropped, commands.refused + states.refused + missing_commands + missing_states);
  }
}

// The producer role passes from thread to thread, as the driver's control thread is stopped
// and started again while a recording runs.
TEST_F(ThreadsTest, ProducerThreadsTakingTurnsLoseNothing) {
  const std::string file = directory_.File("turns.mcap");
  Recorder recorder(file);
  uint32_t number = 0;
  for (int turn = 0; turn < 5; ++turn) {
    std::thread producer([&] {
      LowCmd_ sample;
      std::memset(static_cast<void*>(&sample), 0, sizeof(sample));
      for (int i = 0; i < 200; ++i, ++number) {
        sample.reserve() = number;
        ASSERT_TRUE(recorder.RecordCommand(sample, 1000 + number, 1000 + number));
      }
    });
    producer.join();
  }
  const RecordingStats stats = recorder.Finish();
  EXPECT_EQ(stats.commands, 1000u);
  const recorder_test::ReferenceReading reading = recorder_test::ReadWithReference(file);
  EXPECT_TRUE(reading.errors.empty()) << reading.ErrorText();
  ASSERT_EQ(reading.Topic("rt/lowcmd").count, 1000u);
  for (uint32_t n = 0; n < 1000; ++n) {
    ASSERT_EQ(reading.Topic("rt/lowcmd").messages[n].reserve, n);
  }
}

TEST_F(ThreadsTest, ConcurrentFinishesEndOnce) {
  const std::string file = directory_.File("finishes.mcap");
  Recorder recorder(file);
  LowState_ sample;
  std::memset(static_cast<void*>(&sample), 0, sizeof(sample));
  for (uint32_t n = 0; n < 300; ++n) {
    sample.reserve() = n;
    recorder.RecordState(sample, n, n);
  }
  std::vector<RecordingStats> results(4);
  std::vector<std::thread> finishers;
  for (auto& result : results) {
    finishers.emplace_back([&recorder, &result] { result = recorder.Finish(); });
  }
  for (auto& finisher : finishers) {
    finisher.join();
  }
  for (const auto& result : results) {
    EXPECT_EQ(result.states, 300u);
    EXPECT_EQ(result.bytes, results[0].bytes);
  }
  const recorder_test::ReferenceReading reading = recorder_test::ReadWithReference(file);
  EXPECT_TRUE(reading.errors.empty()) << reading.ErrorText();
  EXPECT_EQ(reading.Topic("rt/lowstate").count, 300u);
}

}  // namespace

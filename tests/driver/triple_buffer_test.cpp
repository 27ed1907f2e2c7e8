// TripleBuffer between two real threads: the reader only ever sees whole values, in the
// order they were published, and the newest one once the writer is done.
#include "quorvel/driver/triple_buffer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

namespace {

using quorvel::driver::TripleBuffer;

// Large enough that a torn copy would show: every word holds the same number.
struct Value {
  std::array<uint64_t, 64> words{};
  bool Whole() const {
    for (uint64_t word : words) {
      if (word != words[0]) return false;
    }
    return true;
  }
};

TEST(TripleBufferTest, AReaderSeesWholeValuesInOrderAndTheLastOne) {
  TripleBuffer<Value> buffer;
  constexpr uint64_t kValues = 200000;
  std::thread writer([&] {
    for (uint64_t n = 1; n <= kValues; ++n) {
      buffer.Back().words.fill(n);
      buffer.Publish();
    }
  });
  uint64_t last = 0;
  int torn = 0;
  int backwards = 0;
  while (last < kValues) {
    const Value& value = buffer.Read();
    torn += !value.Whole();
    backwards += value.words[0] < last;
    last = value.words[0];
  }
  writer.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(backwards, 0);
  EXPECT_EQ(buffer.Read().words[0], kValues);
}

TEST(TripleBufferTest, ReadKeepsTheLastValueUntilANewOneComes) {
  TripleBuffer<int> buffer(7);
  EXPECT_EQ(buffer.Read(), 7);
  buffer.Write(8);
  buffer.Write(9);
  EXPECT_EQ(buffer.Read(), 9) << "only the newest value counts";
  EXPECT_EQ(buffer.Read(), 9);
  buffer.Fill(3);
  EXPECT_EQ(buffer.Read(), 3);
}

}  // namespace

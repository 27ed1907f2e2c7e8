// The harness of the sample decoder targets: bytes as a reader receives them, decoded by the
// DDS library with our type support (ddsi_serdata_from_ser_iov, then ddsi_serdata_to_sample).
// Needs the loopback interface "lo": the type comes from a sample a probe sends itself.
#pragma once

#include <dds/dds.h>
#include <dds/ddsi/ddsi_serdata.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "msg/support/loopback.hpp"
#include "support/fuzz_check.hpp"

namespace quorvel::fuzz {

// The decoder runs in the uninstrumented DDS library, so libFuzzer sees no coverage of it.
// These counters, which libFuzzer reads as coverage, tell the inputs apart by outcome,
// representation byte and length against the type's plain size, so that inputs of every
// form stay in the corpus and are mutated further.
__attribute__((section("__libfuzzer_extra_counters"))) inline uint8_t decode_forms[2][256][3];

inline void CountForm(const uint8_t* data, size_t size, size_t whole_size, bool decoded) {
  const uint8_t representation = size >= 2 ? data[1] : 0;
  const int length = size < whole_size ? 0 : size == whole_size ? 1 : 2;
  ++decode_forms[decoded][representation][length];
}

// Zeroed storage for one sample of `size` bytes, padding included.
inline std::unique_ptr<uint64_t[]> ZeroSample(size_t size) {
  return std::unique_ptr<uint64_t[]>(new uint64_t[size / sizeof(uint64_t) + 1]());
}

// Decodes `data` as one sample of the probe's topic; false when the library refuses it.
inline bool Decode(const msg_test::CdrProbe& probe, const uint8_t* data, size_t size, void* sample) {
  return probe.Deserialise(std::vector<uint8_t>(data, data + size), sample);
}

// The sample serialised as the library would send it (the topic's plain CDR).
inline std::vector<uint8_t> Encode(const msg_test::CdrProbe& probe, const void* sample) {
  ddsi_serdata* serdata = ddsi_serdata_from_sample(probe.type(), SDK_DATA, sample);
  Require(serdata != nullptr, "a decoded sample serialises");
  std::vector<uint8_t> bytes(ddsi_serdata_size(serdata));
  ddsi_serdata_to_ser(serdata, 0, bytes.size(), bytes.data());
  ddsi_serdata_unref(serdata);
  return bytes;
}

// One input: refused, or decoded into a sample that came from at least a whole payload and
// that serialises and decodes again to the same memory image. `plain_size` is the plain CDR
// payload size of the type, the smallest a valid sample has.
inline void DecodeOne(const msg_test::CdrProbe& probe, size_t sample_size, size_t plain_size,
                      const uint8_t* data, size_t size) {
  constexpr size_t kHeaderSize = 4;
  const auto sample = ZeroSample(sample_size);
  const bool decoded = Decode(probe, data, size, sample.get());
  CountForm(data, size, kHeaderSize + plain_size, decoded);
  if (!decoded) return;
  Require(size >= kHeaderSize + plain_size, "a sample decodes only from a whole payload");

  const std::vector<uint8_t> again = Encode(probe, sample.get());
  Require(again.size() == kHeaderSize + plain_size, "a sample serialises to its fixed size");
  const auto twin = ZeroSample(sample_size);
  Require(Decode(probe, again.data(), again.size(), twin.get()), "a serialised sample decodes");
  Require(std::memcmp(sample.get(), twin.get(), sample_size) == 0,
          "a decoded sample survives a second trip through the wire form");
}

}  // namespace quorvel::fuzz

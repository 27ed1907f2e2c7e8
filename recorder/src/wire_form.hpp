// A sample's wire form, as the DDS library serialises and decodes it: the 4-byte
// encapsulation header, then the payload. The recorder's writer thread turns samples into
// the bytes it stores; quorvel_plot and the recorder turn stored or received bytes back into
// samples. Both go through the library's CDR stream with the type's generated program.
#pragma once

#include <dds/dds.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ddscxx/topic/topic_traits.hpp"

namespace quorvel::recorder {

// Serialises samples of one type, reusing one buffer; one thread at a time.
class WireWriter {
 public:
  explicit WireWriter(const dds_topic_descriptor_t* type);
  ~WireWriter();
  WireWriter(const WireWriter&) = delete;
  WireWriter& operator=(const WireWriter&) = delete;

  // `sample` (the memory image of the type) in little-endian plain CDR, the form the
  // library's writers send these final types in by default; the bytes stay valid until the
  // next call. Throws std::runtime_error when the library refuses the sample.
  const std::vector<uint8_t>& Write(const void* sample);

 private:
  const dds_topic_descriptor_t* type_;
  struct Stream;
  Stream* stream_;
  std::vector<uint8_t> bytes_;
};

// Decodes `size` bytes, header included, into `sample` (the memory image of the type):
// plain CDR or XCDR2 of either byte order, as the library's readers accept them. False, with
// `sample` unspecified, when the library makes no sample of them (another representation, a
// short or malformed payload). Any thread.
bool ReadWireForm(const dds_topic_descriptor_t* type, const uint8_t* bytes, size_t size, void* sample);

// True when `bytes` start with the header of little-endian plain CDR, the stored form.
inline bool IsLittleEndianPlainCdr(const uint8_t* bytes, size_t size) {
  return size >= 4 && bytes[0] == 0x00 && bytes[1] == 0x01 && bytes[2] == 0x00;
}

template <typename T>
const dds_topic_descriptor_t* TypeOf() {
  return dds::topic::TopicTraits<T>::Descriptor();
}

}  // namespace quorvel::recorder

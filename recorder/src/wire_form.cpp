#include "wire_form.hpp"

#include <dds/ddsi/ddsi_cdrstream.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace quorvel::recorder {

namespace {

// The library's values for the version argument of its streams (q_protocol.h, which is
// not meant for inclusion by applications).
constexpr uint32_t kXcdr1 = 1;
constexpr uint32_t kXcdr2 = 2;

// Representation identifiers of the encapsulation header's second byte; bit 0 is the
// little-endian flag.
constexpr uint8_t kPlainCdr = 0x00;
constexpr uint8_t kPlainCdr2 = 0x06;

}  // namespace

struct WireWriter::Stream {
  dds_ostreamLE_t stream;
};

WireWriter::WireWriter(const dds_topic_descriptor_t* type) : type_(type), stream_(new Stream) {
  // Sized for the sample at once; the library grows its own buffer if it ever must.
  dds_ostreamLE_init(&stream_->stream, type->m_size + 64, kXcdr1);
  bytes_.reserve(4 + type->m_size + 64);
}

WireWriter::~WireWriter() {
  dds_ostreamLE_fini(&stream_->stream);
  delete stream_;
}

const std::vector<uint8_t>& WireWriter::Write(const void* sample) {
  stream_->stream.x.m_index = 0;
  if (dds_stream_writeLE(&stream_->stream, static_cast<const char*>(sample), type_->m_ops) == nullptr) {
    throw std::runtime_error(std::string("the DDS library refused to serialise a ") + type_->m_typename);
  }
  const uint32_t payload = stream_->stream.x.m_index;
  // As the library's writer does: the payload padded to a multiple of 4, the padding's
  // length in the last header byte.
  const uint32_t padding = (4 - payload % 4) % 4;
  bytes_.assign({0x00, kPlainCdr | 0x01, 0x00, static_cast<uint8_t>(padding)});
  bytes_.insert(bytes_.end(), stream_->stream.x.m_buffer, stream_->stream.x.m_buffer + payload);
  bytes_.insert(bytes_.end(), padding, 0);
  return bytes_;
}

bool ReadWireForm(const dds_topic_descriptor_t* type, const uint8_t* bytes, size_t size, void* sample) {
  if (size < 4 || size > UINT32_MAX || bytes[0] != 0x00) {
    return false;
  }
  const uint8_t representation = bytes[1] & ~uint8_t{1};
  uint32_t version;
  if (representation == kPlainCdr) {
    version = kXcdr1;
  } else if (representation == kPlainCdr2) {
    version = kXcdr2;
  } else {
    return false;
  }
  const bool swap = (bytes[1] & 1) == 0;  // this host is little-endian
  const uint32_t padding = bytes[3] & 3u;
  if (size - 4 <= padding) {
    return false;  // no payload: no sample of a structure
  }
  // The library checks and byte-swaps in place: on a copy, so that the caller's bytes stay.
  std::vector<char> payload(bytes + 4, bytes + size - padding);
  uint32_t end = 0;
  if (dds_stream_normalize_data(payload.data(), &end, static_cast<uint32_t>(payload.size()), swap, version,
                                type->m_ops) == nullptr) {
    return false;
  }
  dds_istream_t stream;
  dds_istream_init(&stream, end, payload.data(), version);
  dds_stream_read(&stream, static_cast<char*>(sample), type->m_ops);
  dds_istream_fini(&stream);
  return true;
}

}  // namespace quorvel::recorder

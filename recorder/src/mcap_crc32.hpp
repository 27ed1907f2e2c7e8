// The CRC-32 of the MCAP format (the zlib / ISO-HDLC one: reflected polynomial 0xEDB88320,
// initial value and final XOR 0xFFFFFFFF), for chunk contents, the data section and the summary.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvel::recorder {

class McapCrc32 {
 public:
  void Update(const void* data, size_t size);
  uint32_t Value() const { return ~state_; }

  static uint32_t Of(const void* data, size_t size) {
    McapCrc32 crc;
    crc.Update(data, size);
    return crc.Value();
  }

 private:
  uint32_t state_ = 0xFFFFFFFFu;
};

}  // namespace quorvel::recorder

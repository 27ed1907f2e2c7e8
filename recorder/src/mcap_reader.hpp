// Reads an MCAP file from its start, record by record, as a streaming reader does: schemas,
// channels and messages, in and out of chunks (uncompressed or zstd, CRCs checked). A file
// cut short (a recorder that was killed) gives every message of its complete records.
// quorvel_plot reads recordings with it; the tests never judge the writer by it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "mcap_writer.hpp"

namespace quorvel::recorder {

struct McapMessage {
  uint16_t channel_id;
  uint32_t sequence;
  uint64_t log_time;
  uint64_t publish_time;
  const uint8_t* data;  // valid during the callback only
  size_t size;
};

class McapReader {
 public:
  using MessageHandler = std::function<void(const McapChannel& channel, const McapMessage& message)>;

  // Opens `path`; throws std::system_error naming the path when it cannot be read, and
  // std::runtime_error naming it when it is not an MCAP file.
  explicit McapReader(const std::string& path);
  ~McapReader();
  McapReader(const McapReader&) = delete;
  McapReader& operator=(const McapReader&) = delete;

  // Calls `on_message` for every message in file order. Throws std::runtime_error naming the
  // path and the offset for a malformed record, a wrong CRC, an unknown compression or a
  // message on an unknown channel; a file that merely ends early is read up to its end.
  void Read(const MessageHandler& on_message);

  // After Read: whether the file ended with its footer and magic.
  bool complete() const { return complete_; }
  const std::map<uint16_t, McapSchema>& schemas() const { return schemas_; }
  const std::map<uint16_t, McapChannel>& channels() const { return channels_; }

 private:
  void ReadRecords(const uint8_t* data, size_t size, uint64_t base, bool in_chunk, const MessageHandler& on_message,
                   bool* at_footer);
  [[noreturn]] void Fail(uint64_t offset, const std::string& what) const;

  std::string path_;
  const uint8_t* file_ = nullptr;
  size_t size_ = 0;
  bool complete_ = false;
  std::map<uint16_t, McapSchema> schemas_;
  std::map<uint16_t, McapChannel> channels_;
};

}  // namespace quorvel::recorder

// Writes an MCAP file: the magic, a header, schema and channel records at the start of the
// data section (so that every complete chunk after them decodes on its own), then chunks of
// message records, each followed by its message indexes, and at the end the data-end record,
// the summary (schemas, channels, statistics, chunk indexes), its offsets and the footer.
// The recorder's writer thread owns one; nothing here is shared between threads.
#pragma once

#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mcap_crc32.hpp"

namespace quorvel::recorder {

struct McapSchema {
  uint16_t id;  // 1 and up
  std::string name;
  std::string encoding;
  std::string data;
};

struct McapChannel {
  uint16_t id;
  uint16_t schema_id;
  std::string topic;
  std::string message_encoding;
};

class McapWriter {
 public:
  // Opens `path` (created or truncated) and writes the start of the file. `compression` is
  // "zstd" or "" (none). Throws std::system_error naming the path when it cannot.
  McapWriter(const std::string& path, const std::string& compression, const std::vector<McapSchema>& schemas,
             const std::vector<McapChannel>& channels);
  // Closes the file as it is when Finish did not: its complete chunks stay readable.
  ~McapWriter();
  McapWriter(const McapWriter&) = delete;
  McapWriter& operator=(const McapWriter&) = delete;

  // Appends a message to the open chunk (in memory); the channel must be one of the file's.
  void AddMessage(uint16_t channel_id, uint64_t log_time, uint64_t publish_time, const uint8_t* data,
                  size_t size);
  // Uncompressed bytes of the open chunk's records, and its message count.
  size_t ChunkSize() const { return chunk_records_.size(); }
  size_t ChunkMessages() const { return chunk_messages_; }

  // Writes the open chunk (compressed) and its message indexes; nothing when it is empty.
  // Throws std::system_error when the file does not take it wholly: the file is then cut back
  // to its end before the chunk, which stays open.
  void CloseChunk();
  // Empties the open chunk unwritten; returns its messages per channel id.
  std::map<uint16_t, uint64_t> DiscardChunk();
  // Closes the chunk, writes the data end, summary and footer, and closes the file. Throws
  // std::system_error when a write fails; the file then keeps its chunks without a summary,
  // and an unwritten chunk stays open.
  void Finish();
  // After an error: discards the open chunk, writes the summary of the chunks in the file
  // where the disk still takes it, and closes the file. Never throws.
  void Abandon() noexcept;

  // Bytes in the file; messages written per channel id.
  uint64_t BytesWritten() const { return file_size_; }
  const std::map<uint16_t, uint64_t>& MessagesWritten() const { return written_per_channel_; }
  const std::string& path() const { return path_; }

 private:
  struct ChunkIndex {
    uint64_t start_time;
    uint64_t end_time;
    uint64_t offset;
    uint64_t length;
    std::map<uint16_t, uint64_t> message_index_offsets;
    uint64_t message_index_length;
    uint64_t compressed_size;
    uint64_t uncompressed_size;
  };

  // Writes all of `parts` at the end of the file, or cuts the file back and throws.
  void WriteAll(const std::vector<std::pair<const uint8_t*, size_t>>& parts, const char* what);
  std::vector<uint8_t> SummaryAndFooter(uint64_t summary_start) const;
  void WriteEnd();
  void CloseFile() noexcept;
  [[noreturn]] void ThrowError(int error, const char* what) const;

  std::string path_;
  std::string compression_;
  int fd_ = -1;
  bool finished_ = false;
  uint64_t file_size_ = 0;
  McapCrc32 data_crc_;
  std::vector<McapSchema> schemas_;
  std::vector<McapChannel> channels_;

  // The open chunk: its records, message index entries (log time, offset) per channel.
  std::vector<uint8_t> chunk_records_;
  std::map<uint16_t, std::vector<std::pair<uint64_t, uint64_t>>> chunk_index_entries_;
  size_t chunk_messages_ = 0;
  uint64_t chunk_start_time_ = 0;
  uint64_t chunk_end_time_ = 0;
  std::vector<uint8_t> compressed_;
  ZSTD_CCtx* zstd_ = nullptr;

  std::vector<ChunkIndex> chunk_indexes_;
  std::map<uint16_t, uint32_t> sequence_per_channel_;
  std::map<uint16_t, uint64_t> written_per_channel_;
  uint64_t message_count_ = 0;
  uint64_t message_start_time_ = 0;
  uint64_t message_end_time_ = 0;
};

}  // namespace quorvel::recorder

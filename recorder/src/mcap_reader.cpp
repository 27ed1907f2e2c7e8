/*
 * Reads an MCAP file by mapping it read-only into memory and walking its records from just past
 * the leading magic. The constructor opens, sizes and maps the file and checks the magic. Read
 * passes the mapped span to ReadRecords, which parses each record's opcode and length, keeps
 * schemas and channels in maps by id, and hands each message to the caller's handler. A chunk is
 * decompressed or used in place, CRC-checked, then walked by a nested ReadRecords call. Malformed
 * input becomes std::runtime_error through Fail, while a file that simply stops early outside a
 * chunk just ends the walk.
 */
#include "mcap_reader.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "mcap_crc32.hpp"

namespace quorvel::recorder {

namespace {

constexpr uint8_t kMagic[] = {0x89, 'M', 'C', 'A', 'P', 0x30, '\r', '\n'};
constexpr uint8_t kFooter = 0x02;
constexpr uint8_t kSchema = 0x03;
constexpr uint8_t kChannel = 0x04;
constexpr uint8_t kMessage = 0x05;
constexpr uint8_t kChunk = 0x06;

// Little-endian fields of one record; any read past its end throws.
class FieldReader {
 public:
  FieldReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // Copies through memcpy, so a field at any byte position can be read without an unaligned
  // access.
  template <typename Integer>
  Integer Get() {
    Integer value;
    std::memcpy(&value, Take(sizeof(value)), sizeof(value));
    return value;
  }
  std::string GetString() {
    const uint32_t length = Get<uint32_t>();
    const auto* text = reinterpret_cast<const char*>(Take(length));
    return std::string(text, length);
  }
  const uint8_t* Take(size_t count) {
    // Compared against what is left rather than as at_ + count > size_, so a huge count cannot
    // overflow the sum; at_ never passes size_, so the subtraction cannot wrap.
    if (count > size_ - at_) {
      throw std::out_of_range("a field runs past the end of its record");
    }
    const uint8_t* field = data_ + at_;
    at_ += count;
    return field;
  }
  size_t remaining() const { return size_ - at_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace

McapReader::McapReader(const std::string& path) : path_(path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(), "open " + path);
  }
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    const int error = errno;
    close(fd);
    throw std::system_error(error, std::generic_category(), "fstat " + path);
  }
  size_ = static_cast<size_t>(status.st_size);
  // Checked before mapping: mmap refuses a zero length, and memcmp below reads the full magic.
  if (size_ < sizeof(kMagic)) {
    close(fd);
    throw std::runtime_error(path + ": not an MCAP file (shorter than its magic)");
  }
  void* mapped = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
  // Saved before close, which may overwrite errno; it is only used when the mapping failed.
  const int error = errno;
  close(fd);
  if (mapped == MAP_FAILED) {
    throw std::system_error(error, std::generic_category(), "mmap " + path);
  }
  file_ = static_cast<const uint8_t*>(mapped);
  if (std::memcmp(file_, kMagic, sizeof(kMagic)) != 0) {
    // Unmapped here because the destructor does not run for a constructor that throws.
    munmap(const_cast<uint8_t*>(file_), size_);
    throw std::runtime_error(path + ": not an MCAP file (no MCAP magic)");
  }
}

McapReader::~McapReader() { munmap(const_cast<uint8_t*>(file_), size_); }

void McapReader::Read(const MessageHandler& on_message) {
  bool at_footer = false;
  // A base of sizeof(kMagic) makes the offsets in error messages file offsets; complete_ turns
  // true only once a footer followed by the magic was reached.
  ReadRecords(file_ + sizeof(kMagic), size_ - sizeof(kMagic), sizeof(kMagic), false, on_message, &at_footer);
  complete_ = at_footer;
}

void McapReader::ReadRecords(const uint8_t* data, size_t size, uint64_t base, bool in_chunk,
                             const MessageHandler& on_message, bool* at_footer) {
  size_t at = 0;
  while (at < size) {
    const uint64_t offset = base + at;
    // Nine bytes are the opcode plus the 8-byte length. A chunk's records are all in memory, so a
    // short tail there is an error; at top level it is a file cut short.
    if (size - at < 9) {
      if (in_chunk) {
        Fail(offset, "a record header runs past the end of its chunk");
      }
      return;  // cut short
    }
    const uint8_t opcode = data[at];
    uint64_t length;
    std::memcpy(&length, data + at + 1, sizeof(length));
    // Also written so that a huge length cannot overflow before the comparison.
    if (length > size - at - 9) {
      if (in_chunk) {
        Fail(offset, "a record runs past the end of its chunk");
      }
      return;  // cut short: the complete records before it stand
    }
    FieldReader fields(data + at + 9, length);
    // Advanced before the switch, so that the footer case sees the bytes after its own record.
    at += 9 + length;
    try {
      switch (opcode) {
        case kSchema: {
          McapSchema schema;
          schema.id = fields.Get<uint16_t>();
          schema.name = fields.GetString();
          schema.encoding = fields.GetString();
          const uint32_t data_length = fields.Get<uint32_t>();
          const uint8_t* schema_data = fields.Take(data_length);
          schema.data.assign(reinterpret_cast<const char*>(schema_data), data_length);
          schemas_[schema.id] = schema;
          break;
        }
        case kChannel: {
          McapChannel channel;
          channel.id = fields.Get<uint16_t>();
          channel.schema_id = fields.Get<uint16_t>();
          channel.topic = fields.GetString();
          channel.message_encoding = fields.GetString();
          channels_[channel.id] = channel;
          break;
        }
        case kMessage: {
          McapMessage message;
          message.channel_id = fields.Get<uint16_t>();
          message.sequence = fields.Get<uint32_t>();
          message.log_time = fields.Get<uint64_t>();
          message.publish_time = fields.Get<uint64_t>();
          // The payload is the rest of the record and points into the mapping or the decompressed
          // chunk buffer, which is why it lives only during the callback.
          message.size = fields.remaining();
          message.data = fields.Take(message.size);
          const auto channel = channels_.find(message.channel_id);
          if (channel == channels_.end()) {
            // Fail never returns, so channel->second below is only reached for a known channel.
            Fail(offset, "a message on channel " + std::to_string(message.channel_id) + ", which no record defined");
          }
          on_message(channel->second, message);
          break;
        }
        case kChunk: {
          if (in_chunk) {
            Fail(offset, "a chunk inside a chunk");
          }
          fields.Get<uint64_t>();  // message start and end times
          fields.Get<uint64_t>();
          const uint64_t uncompressed_size = fields.Get<uint64_t>();
          const uint32_t crc = fields.Get<uint32_t>();
          const std::string compression = fields.GetString();
          const uint64_t records_size = fields.Get<uint64_t>();
          const uint8_t* records = fields.Take(records_size);
          std::vector<uint8_t> decompressed;
          if (compression == "zstd") {
            // Sized from the chunk's declared size; a result of any other size is rejected.
            decompressed.resize(uncompressed_size);
            const size_t result = ZSTD_decompress(decompressed.data(), decompressed.size(), records, records_size);
            if (ZSTD_isError(result) || result != uncompressed_size) {
              Fail(offset, "a zstd chunk that does not decompress to its size");
            }
            records = decompressed.data();
          } else if (!compression.empty()) {
            Fail(offset, "a chunk compressed with \"" + compression + "\", which this reader does not know");
          } else if (records_size != uncompressed_size) {
            Fail(offset, "an uncompressed chunk whose size differs from its records'");
          }
          // A stored CRC of 0 means none was written, so the check is skipped.
          if (crc != 0 && McapCrc32::Of(records, uncompressed_size) != crc) {
            Fail(offset, "a chunk whose CRC does not match its records");
          }
          // Base 0: offsets reported from inside a chunk count from the start of its records, not
          // of the file.
          ReadRecords(records, uncompressed_size, 0, true, on_message, at_footer);
          break;
        }
        // A footer at position p with length L leaves at = p + 9 + L; the file is complete only if
        // exactly the 8 magic bytes follow.
        case kFooter:
          if (in_chunk) {
            Fail(offset, "a footer inside a chunk");
          }
          *at_footer = size - at == sizeof(kMagic) && std::memcmp(data + at, kMagic, sizeof(kMagic)) == 0;
          if (!*at_footer) {
            Fail(offset, "no MCAP magic right after the footer");
          }
          return;
        default:
          break;  // indexes, statistics and the rest: not needed to read the messages
      }
    } catch (const std::out_of_range& error) {
      // FieldReader's overruns become the same error as every other fault, with this record's
      // offset.
      Fail(offset, error.what());
    }
  }
}

void McapReader::Fail(uint64_t offset, const std::string& what) const {
  throw std::runtime_error(path_ + ": at byte " + std::to_string(offset) + ": " + what);
}

}  // namespace quorvel::recorder

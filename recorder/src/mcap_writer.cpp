/*
 * Builds an MCAP recording on one POSIX file descriptor. The constructor writes the magic, header,
 * schemas and channels. AddMessage appends message records and per-channel index entries to an
 * in-memory chunk. CloseChunk compresses that chunk when zstd is chosen, writes it with its
 * message indexes, and keeps a ChunkIndex for the summary. Finish closes the last chunk, writes
 * the data-end record, summary and footer, then syncs; every write goes through WriteAll, which
 * keeps file_size_ and data_crc_ equal to the bytes on disk, so offsets taken from file_size_ hold
 * even after a failed write is cut back.
 */
#include "mcap_writer.hpp"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace quorvel::recorder {

// RecordBuffer and the hand-patched chunk length copy integers' memory bytes straight into the
// file, which gives MCAP's byte order only on such a host.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "MCAP integers are little-endian, as this host's");

namespace {

// Written by the constructor as the first bytes of the file, and again as its last bytes, after
// the footer.
constexpr uint8_t kMagic[] = {0x89, 'M', 'C', 'A', 'P', 0x30, '\r', '\n'};

// Each record is this byte, then a uint64 length of the body, then the body.
enum Opcode : uint8_t {
  kHeader = 0x01,
  kFooter = 0x02,
  kSchema = 0x03,
  kChannel = 0x04,
  kMessage = 0x05,
  kChunk = 0x06,
  kMessageIndex = 0x07,
  kChunkIndex = 0x08,
  kStatistics = 0x0B,
  kSummaryOffset = 0x0E,
  kDataEnd = 0x0F,
};

// Zstd's own default, about 300 MB/s on one core here: a small share of a core for the
// recorder's 5 MB/s.
constexpr int kZstdLevel = 3;

// Stored as the library field of the header record.
constexpr char kLibrary[] = "quorvel_recorder";

// Little-endian fields of MCAP records, appended to a byte buffer.
class RecordBuffer {
 public:
  // Appends to a vector the caller owns, which must outlive it. Only one record can be open at a
  // time, because a second Open before Close overwrites length_at_; BeginLength spans can nest,
  // since each caller keeps its own position.
  explicit RecordBuffer(std::vector<uint8_t>& bytes) : bytes_(bytes) {}

  // The field width is the argument's type, which is why callers cast, as in
  // static_cast<uint32_t>(size); a uint16_t 0x0102 is appended as the bytes 02 01.
  template <typename Integer>
  void Put(Integer value) {
    const auto* raw = reinterpret_cast<const uint8_t*>(&value);
    bytes_.insert(bytes_.end(), raw, raw + sizeof(value));
  }
  void PutBytes(const void* data, size_t size) {
    const auto* raw = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), raw, raw + size);
  }
  // A uint32 byte count, then the bytes with no terminator, so an empty string is four zero bytes.
  void PutString(const std::string& text) {
    Put(static_cast<uint32_t>(text.size()));
    PutBytes(text.data(), text.size());
  }
  // Opens a record: its opcode and a length that Close fills in.
  void Open(uint8_t opcode) {
    Put(opcode);
    length_at_ = bytes_.size();
    Put(uint64_t{0});
  }
  void Close() {
    // The length counts the body only. Opening at an empty buffer puts the placeholder at offsets
    // 1 to 8; a 10-byte body then leaves size 19, and 19 - 1 - 8 = 10.
    const uint64_t length = bytes_.size() - length_at_ - sizeof(uint64_t);
    std::copy_n(reinterpret_cast<const uint8_t*>(&length), sizeof(length), bytes_.begin() + length_at_);
  }
  // Opens a length-prefixed map or array whose byte length EndLength fills in.
  size_t BeginLength() {
    // Returns the offset just past the four-byte placeholder. EndLength writes the bytes appended
    // since then into the four bytes before it, so two 16-byte index entries give 32.
    Put(uint32_t{0});
    return bytes_.size();
  }
  void EndLength(size_t begin) {
    const auto length = static_cast<uint32_t>(bytes_.size() - begin);
    std::copy_n(reinterpret_cast<const uint8_t*>(&length), sizeof(length), bytes_.begin() + begin - sizeof(length));
  }
  size_t size() const { return bytes_.size(); }

 private:
  std::vector<uint8_t>& bytes_;
  size_t length_at_ = 0;
};

// The schema data carries the same uint32 prefix as a string. Used both in the data section and in
// the summary, so both list the same records.
void PutSchema(RecordBuffer& out, const McapSchema& schema) {
  out.Open(kSchema);
  out.Put(schema.id);
  out.PutString(schema.name);
  out.PutString(schema.encoding);
  out.Put(static_cast<uint32_t>(schema.data.size()));
  out.PutBytes(schema.data.data(), schema.data.size());
  out.Close();
}

void PutChannel(RecordBuffer& out, const McapChannel& channel) {
  out.Open(kChannel);
  out.Put(channel.id);
  out.Put(channel.schema_id);
  out.PutString(channel.topic);
  out.PutString(channel.message_encoding);
  out.Put(uint32_t{0});  // no metadata
  out.Close();
}

}  // namespace

// The compression name is checked before the file is opened, so a bad name leaves no file created
// or truncated.
McapWriter::McapWriter(const std::string& path, const std::string& compression,
                       const std::vector<McapSchema>& schemas, const std::vector<McapChannel>& channels)
    : path_(path), compression_(compression), schemas_(schemas), channels_(channels) {
  if (compression_ != "zstd" && !compression_.empty()) {
    throw std::invalid_argument("unknown MCAP compression \"" + compression_ + "\"");
  }
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    ThrowError(errno, "open");
  }
  if (compression_ == "zstd") {
    zstd_ = ZSTD_createCCtx();
    if (zstd_ == nullptr) {
      CloseFile();
      throw std::bad_alloc();
    }
    ZSTD_CCtx_setParameter(zstd_, ZSTD_c_compressionLevel, kZstdLevel);
  }
  // Seeds both per-channel maps so the statistics list every channel, with 0 when it got no
  // message, and each channel's sequence starts at 0.
  for (const McapChannel& channel : channels_) {
    sequence_per_channel_[channel.id] = 0;
    written_per_channel_[channel.id] = 0;
  }

  // The magic, header, schemas and channels go out in one WriteAll, so file_size_ afterwards is
  // the offset of the first chunk.
  std::vector<uint8_t> start(kMagic, kMagic + sizeof(kMagic));
  RecordBuffer out(start);
  out.Open(kHeader);
  out.PutString("");  // no profile: the schemas say what the samples are
  out.PutString(kLibrary);
  out.Close();
  for (const McapSchema& schema : schemas_) {
    PutSchema(out, schema);
  }
  for (const McapChannel& channel : channels_) {
    PutChannel(out, channel);
  }
  // A constructor that throws gets no destructor call, so the descriptor and the zstd context are
  // released here before rethrowing; with compression off the context is null, which ZSTD_freeCCtx
  // accepts.
  try {
    WriteAll({{start.data(), start.size()}}, "write");
  } catch (...) {
    CloseFile();
    ZSTD_freeCCtx(zstd_);
    throw;
  }
}

// Writes no summary: a file dropped without Finish ends after its last complete chunk.
McapWriter::~McapWriter() {
  CloseFile();
  ZSTD_freeCCtx(zstd_);
}

// Nothing reaches the file here; the record waits in chunk_records_ until CloseChunk.
void McapWriter::AddMessage(uint16_t channel_id, uint64_t log_time, uint64_t publish_time, const uint8_t* data,
                            size_t size) {
  // The first message of a chunk resets the range left by the previous chunk; min and max then
  // follow, since log times may arrive out of order.
  if (chunk_messages_ == 0) {
    chunk_start_time_ = log_time;
    chunk_end_time_ = log_time;
  }
  chunk_start_time_ = std::min(chunk_start_time_, log_time);
  chunk_end_time_ = std::max(chunk_end_time_, log_time);
  // The offset is the record's position in the uncompressed chunk records, taken before it is
  // appended. A message record is 31 bytes plus its data, so after a first message of 100 bytes
  // the second one's offset is 131.
  chunk_index_entries_[channel_id].emplace_back(log_time, chunk_records_.size());
  RecordBuffer out(chunk_records_);
  out.Open(kMessage);
  out.Put(channel_id);
  out.Put(sequence_per_channel_[channel_id]++);
  out.Put(log_time);
  out.Put(publish_time);
  out.PutBytes(data, size);
  out.Close();
  ++chunk_messages_;
}

// An empty chunk writes nothing and adds no chunk index.
void McapWriter::CloseChunk() {
  if (chunk_messages_ == 0) {
    return;
  }
  const uint8_t* records = chunk_records_.data();
  size_t records_size = chunk_records_.size();
  // compressed_ is scratch reused across chunks, and ZSTD_compressBound is the worst-case output
  // size, so one call has room for any result. A compression error throws before anything is
  // written, leaving the chunk open.
  if (zstd_ != nullptr) {
    compressed_.resize(ZSTD_compressBound(records_size));
    const size_t compressed_size =
        ZSTD_compress2(zstd_, compressed_.data(), compressed_.size(), chunk_records_.data(), chunk_records_.size());
    if (ZSTD_isError(compressed_size)) {
      throw std::runtime_error(std::string("zstd compression of a chunk failed: ") +
                               ZSTD_getErrorName(compressed_size));
    }
    records = compressed_.data();
    records_size = compressed_size;
  }

  // head holds the chunk record up to its records field. The records are not in head, so Close
  // cannot size the record and the length is patched by hand below.
  std::vector<uint8_t> head;
  RecordBuffer chunk(head);
  chunk.Open(kChunk);
  chunk.Put(chunk_start_time_);
  chunk.Put(chunk_end_time_);
  chunk.Put(static_cast<uint64_t>(chunk_records_.size()));
  // The CRC is of the uncompressed records.
  chunk.Put(McapCrc32::Of(chunk_records_.data(), chunk_records_.size()));
  chunk.PutString(compression_);
  chunk.Put(static_cast<uint64_t>(records_size));
  // With "zstd" the head is 53 bytes (opcode 1, length 8, two times 16, size 8, CRC 4, string 8,
  // records size 8), so 1000 compressed bytes give chunk_length 1053 and a record length of 1053 -
  // 9 = 1044.
  const uint64_t chunk_length = head.size() + records_size;
  const uint64_t record_length = chunk_length - 1 - sizeof(uint64_t);
  std::copy_n(reinterpret_cast<const uint8_t*>(&record_length), sizeof(record_length), head.begin() + 1);

  // file_size_ is where the chunk will start, since WriteAll appends at the end of the file;
  // message_index_length is set once the indexes are built.
  ChunkIndex index{chunk_start_time_, chunk_end_time_, file_size_, chunk_length, {}, 0, records_size,
                   chunk_records_.size()};
  std::vector<uint8_t> message_indexes;
  RecordBuffer out(message_indexes);
  for (auto& [channel_id, entries] : chunk_index_entries_) {
    // Readers take the entries in time order; two rings merged may not be.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Each MessageIndex sits after the chunk and after the indexes of lower channel ids, which the
    // map visits first.
    index.message_index_offsets[channel_id] = file_size_ + chunk_length + out.size();
    out.Open(kMessageIndex);
    out.Put(channel_id);
    const size_t begin = out.BeginLength();
    for (const auto& [time, offset] : entries) {
      out.Put(time);
      out.Put(offset);
    }
    out.EndLength(begin);
    out.Close();
  }
  index.message_index_length = message_indexes.size();

  // The chunk and its indexes go out in one WriteAll, so a failure cuts the file back to before
  // the chunk. The bookkeeping below runs only after success, so a throw leaves the chunk open to
  // be written again.
  WriteAll({{head.data(), head.size()}, {records, records_size}, {message_indexes.data(), message_indexes.size()}},
           "write");

  for (const auto& [channel_id, entries] : chunk_index_entries_) {
    written_per_channel_[channel_id] += entries.size();
  }
  // message_count_ is 0 until the first chunk is written, so that chunk seeds the file's time
  // range.
  if (message_count_ == 0) {
    message_start_time_ = chunk_start_time_;
    message_end_time_ = chunk_end_time_;
  }
  message_start_time_ = std::min(message_start_time_, chunk_start_time_);
  message_end_time_ = std::max(message_end_time_, chunk_end_time_);
  message_count_ += chunk_messages_;
  chunk_indexes_.push_back(std::move(index));
  chunk_records_.clear();
  chunk_index_entries_.clear();
  chunk_messages_ = 0;
}

// The counts come from the index entries, one per message added to the open chunk; sequence
// numbers already handed out are not taken back.
std::map<uint16_t, uint64_t> McapWriter::DiscardChunk() {
  std::map<uint16_t, uint64_t> discarded;
  for (const auto& [channel_id, entries] : chunk_index_entries_) {
    discarded[channel_id] = entries.size();
  }
  chunk_records_.clear();
  chunk_index_entries_.clear();
  chunk_messages_ = 0;
  return discarded;
}

// summary_start is the absolute offset these bytes will land at, so each group starts at
// summary_start plus the bytes built so far. With summary_start 5000, the schema group starts at
// 5000 and the channel group right after the last schema.
std::vector<uint8_t> McapWriter::SummaryAndFooter(uint64_t summary_start) const {
  std::vector<uint8_t> bytes;
  RecordBuffer out(bytes);
  struct Group {
    uint8_t opcode;
    uint64_t start;
    uint64_t length;
  };
  std::vector<Group> groups;
  auto open_group = [&](uint8_t opcode) { groups.push_back({opcode, summary_start + out.size(), 0}); };
  auto close_group = [&]() { groups.back().length = summary_start + out.size() - groups.back().start; };

  open_group(kSchema);
  for (const McapSchema& schema : schemas_) {
    PutSchema(out, schema);
  }
  close_group();
  open_group(kChannel);
  for (const McapChannel& channel : channels_) {
    PutChannel(out, channel);
  }
  close_group();

  // Per-channel counts come from written_per_channel_, so only messages in written chunks count.
  open_group(kStatistics);
  out.Open(kStatistics);
  out.Put(message_count_);
  out.Put(static_cast<uint16_t>(schemas_.size()));
  out.Put(static_cast<uint32_t>(channels_.size()));
  out.Put(uint32_t{0});  // attachments
  out.Put(uint32_t{0});  // metadata
  out.Put(static_cast<uint32_t>(chunk_indexes_.size()));
  out.Put(message_start_time_);
  out.Put(message_end_time_);
  const size_t counts = out.BeginLength();
  for (const auto& [channel_id, count] : written_per_channel_) {
    out.Put(channel_id);
    out.Put(count);
  }
  out.EndLength(counts);
  out.Close();
  close_group();

  // With no chunk written there is no chunk index group, so no summary offset points at an empty
  // group.
  if (!chunk_indexes_.empty()) {
    open_group(kChunkIndex);
    for (const ChunkIndex& index : chunk_indexes_) {
      out.Open(kChunkIndex);
      out.Put(index.start_time);
      out.Put(index.end_time);
      out.Put(index.offset);
      out.Put(index.length);
      const size_t offsets = out.BeginLength();
      for (const auto& [channel_id, offset] : index.message_index_offsets) {
        out.Put(channel_id);
        out.Put(offset);
      }
      out.EndLength(offsets);
      out.Put(index.message_index_length);
      out.PutString(compression_);
      out.Put(index.compressed_size);
      out.Put(index.uncompressed_size);
      out.Close();
    }
    close_group();
  }

  // The summary offset section follows the last group; the footer points at it and at the summary.
  const uint64_t summary_offset_start = summary_start + out.size();
  for (const Group& group : groups) {
    out.Open(kSummaryOffset);
    out.Put(group.opcode);
    out.Put(group.start);
    out.Put(group.length);
    out.Close();
  }
  // The footer's CRC covers the summary and the footer up to the CRC itself, its length
  // field included: written whole, not filled in afterwards.
  out.Put(kFooter);
  // The length covers the two offsets and the CRC that follow.
  out.Put(uint64_t{8 + 8 + 4});
  out.Put(summary_start);
  out.Put(summary_offset_start);
  out.Put(McapCrc32::Of(bytes.data(), bytes.size()));
  out.PutBytes(kMagic, sizeof(kMagic));
  return bytes;
}

// The data-end CRC is data_crc_, taken over every byte WriteAll has written so far, magic
// included. The summary starts right after the 13-byte data-end record, because the one WriteAll
// below writes both.
void McapWriter::WriteEnd() {
  std::vector<uint8_t> data_end;
  RecordBuffer out(data_end);
  out.Open(kDataEnd);
  out.Put(data_crc_.Value());
  out.Close();
  const std::vector<uint8_t> summary = SummaryAndFooter(file_size_ + data_end.size());
  WriteAll({{data_end.data(), data_end.size()}, {summary.data(), summary.size()}}, "write");
}

// A call after success does nothing. If the descriptor was already closed, by Abandon or by a
// WriteAll that could not cut the file back, the call throws EBADF. If CloseChunk or WriteEnd
// throws, finished_ stays false and the descriptor stays open.
void McapWriter::Finish() {
  if (finished_) {
    return;
  }
  if (fd_ < 0) {
    ThrowError(EBADF, "write");
  }
  CloseChunk();
  WriteEnd();
  // The file is whole: nothing is written to it any more, whatever fails below. Once Finish
  // returns, the recording is on the disk, not only in the page cache.
  const int fd = fd_;
  // finished_ is set before syncing, so a failed sync or close is reported once and a later call
  // returns without writing.
  fd_ = -1;
  finished_ = true;
  const bool synced = fdatasync(fd) == 0;
  // errno is saved before close can overwrite it. A close error is reported only when the sync
  // succeeded, so a sync error takes precedence.
  const int sync_error = errno;
  if (close(fd) != 0 && synced) {
    ThrowError(errno, "close");
  }
  if (!synced) {
    ThrowError(sync_error, "fdatasync");
  }
}

// Does nothing once finished or once the descriptor is closed. The open chunk is dropped so the
// summary covers only chunks already in the file; a WriteEnd that fails is cut back by WriteAll.
void McapWriter::Abandon() noexcept {
  if (fd_ < 0 || finished_) {
    return;
  }
  DiscardChunk();
  try {
    WriteEnd();
  } catch (...) {
    // The file keeps its complete chunks, which readers recover without a summary.
  }
  CloseFile();
}

// Parts of size 0 are dropped, and at most IOV_MAX buffers go to each writev. A short write skips
// the buffers it finished and advances into the one it split. For parts of 10 and 20 bytes, a
// result of 15 skips the first and leaves 15 bytes of the second, starting 5 bytes in.
void McapWriter::WriteAll(const std::vector<std::pair<const uint8_t*, size_t>>& parts, const char* what) {
  std::vector<iovec> pending;
  for (const auto& [data, size] : parts) {
    if (size > 0) {
      pending.push_back({const_cast<uint8_t*>(data), size});
    }
  }
  size_t first = 0;
  uint64_t written = 0;
  while (first < pending.size()) {
    const ssize_t result = writev(fd_, &pending[first], static_cast<int>(std::min<size_t>(pending.size() - first, IOV_MAX)));
    // Interrupted before writing anything, so the call is retried.
    if (result < 0 && errno == EINTR) {
      continue;
    }
    // A writev that returns 0 is reported as ENOSPC. The file is cut back only when this call
    // wrote something, and only to file_size_, its size before the call.
    if (result <= 0) {
      const int error = result < 0 ? errno : ENOSPC;
      // A record cut short would end the data of every reader: the file goes back to its end
      // before this write; where it cannot be cut, nothing more is written to it.
      if (written > 0 && (ftruncate(fd_, static_cast<off_t>(file_size_)) != 0 ||
                          lseek(fd_, static_cast<off_t>(file_size_), SEEK_SET) < 0)) {
        CloseFile();
      }
      ThrowError(error, what);
    }
    written += static_cast<uint64_t>(result);
    size_t done = static_cast<size_t>(result);
    while (first < pending.size() && done >= pending[first].iov_len) {
      done -= pending[first].iov_len;
      ++first;
    }
    if (done > 0) {
      pending[first].iov_base = static_cast<uint8_t*>(pending[first].iov_base) + done;
      pending[first].iov_len -= done;
    }
  }
  // The CRC and the size change only after every byte is written, so after a throw they still
  // describe the file as cut back.
  for (const auto& [data, size] : parts) {
    data_crc_.Update(data, size);
  }
  file_size_ += written;
}

// Errors from close are ignored. fd_ is -1 afterwards, which Finish and Abandon check.
void McapWriter::CloseFile() noexcept {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
}

// The message is the operation and the path, as in "write out.mcap", with errno as a generic error
// code.
void McapWriter::ThrowError(int error, const char* what) const {
  throw std::system_error(error, std::generic_category(), std::string(what) + " " + path_);
}

}  // namespace quorvel::recorder

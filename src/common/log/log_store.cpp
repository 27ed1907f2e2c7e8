/*
 * Sends records out through writers: the stdout and stderr stores write each record at once, while
 * the file stores hand records to a buffering writer registered with a LogKeeper. They also tell
 * the keeper how many bytes arrived, so that it can roll the file. The async store only queues
 * records; the writer's own thread writes them every QV_LOG_ASYNC_INTERVAL_MICROSEC microseconds.
 */
#include "quorvel/common/log/log_store.hpp"

namespace quorvel::common {

namespace {
const uint64_t QV_LOG_ASYNC_INTERVAL_MICROSEC = 100000;
}

// The console stores hold nothing back, so there is nothing to flush.
void LogStore::Flush() {}

LogStdoutStore::LogStdoutStore() : writer_(std::make_shared<LogStdoutWriter>()) {}

void LogStdoutStore::Append(const std::string& record) { writer_->Write(record); }

LogStderrStore::LogStderrStore() : writer_(std::make_shared<LogStderrWriter>()) {}

void LogStderrStore::Append(const std::string& record) { writer_->Write(record); }

LogFileStore::LogFileStore(std::shared_ptr<LogKeeper> keeper)
    : keeper_(std::move(keeper)), writer_(std::make_shared<LogBufferWriter>()) {
  keeper_->SetWriter(writer_);
}

void LogFileStore::Append(const std::string& record) {
  writer_->Write(record);
  keeper_->AppendDataSize(static_cast<int64_t>(record.size()));
}

void LogFileStore::Flush() { keeper_->Flush(); }

LogFileAsyncStore::LogFileAsyncStore(std::shared_ptr<LogKeeper> keeper)
    : writer_(std::make_shared<LogAsyncBufferWriter>(QV_LOG_ASYNC_INTERVAL_MICROSEC)),
      keeper_(std::move(keeper)) {
  keeper_->SetWriter(writer_);
}

// A refused record never reaches the file: counted, it would roll the file too early.
void LogFileAsyncStore::Append(const std::string& record) {
  if (writer_->Accept(record)) {
    keeper_->AppendDataSize(static_cast<int64_t>(record.size()));
  }
}

void LogFileAsyncStore::Flush() { keeper_->Flush(); }

}  // namespace quorvel::common

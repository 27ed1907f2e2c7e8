// The recorder tests' judge: runs the reference MCAP reader and IDL decoder (read_mcap.mjs
// under Node.js) over a recording and hands back what it found, and starts the programs the
// tests drive (a child process with its output, or one left running to be signalled).
#pragma once

#include <rapidjson/document.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace recorder_test {

struct ReferenceMessage {
  int64_t log_time;
  int64_t publish_time;
  uint32_t sequence;
  uint32_t reserve;  // the tests number their samples in `reserve`
  int crc_ok;        // commands: 1 when the decoded crc matches the image, else 0; states: -1
};

struct ReferenceTopic {
  uint64_t count = 0;
  uint64_t crc_mismatches = 0;
  uint64_t undecoded = 0;
  std::vector<ReferenceMessage> messages;
};

struct ReferenceReading {
  bool complete = false;
  std::vector<std::string> errors;
  std::map<std::string, ReferenceTopic> topics;
  rapidjson::Document json;  // everything read_mcap.mjs printed

  const ReferenceTopic& Topic(const std::string& name) const;
  std::string ErrorText() const;
};

// Reads `file` with the reference reader: the whole file (indexes, summary), or with
// stream_only as a streaming reader recovers a file cut short. `full` decoded messages of
// each topic are in json["full"][topic]. Fails the calling test when Node.js fails.
ReferenceReading ReadWithReference(const std::string& file, bool stream_only = false, int full = 0);

struct ProgramResult {
  int exit_code = -1;  // the exit status, or 128 + the signal that ended it
  std::string output;  // standard output
  std::string errors;  // standard error
};

// Runs `argv` to its end.
ProgramResult RunProgram(const std::vector<std::string>& argv);

// A program left running: its standard output is a pipe the test reads line by line.
class RunningProgram {
 public:
  explicit RunningProgram(const std::vector<std::string>& argv);
  ~RunningProgram();  // SIGKILL and reap, if still running
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  pid_t pid() const { return pid_; }
  // The next line of standard output (without its newline); false at its end or after
  // timeout_ms.
  bool ReadLine(std::string* line, int timeout_ms);
  void Signal(int signal);
  // Waits for the end (at most timeout_ms; then SIGKILL) and returns the exit code as
  // RunProgram does; the rest of standard output goes to *rest when given.
  int Wait(int timeout_ms, std::string* rest = nullptr);

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string buffer_;
};

// A fresh directory below the test temporary folder, removed with its files at the end.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace recorder_test

/*
 * Starts child programs for the recorder tests and turns the reference reader's JSON into a
 * ReferenceReading. Spawn forks and execs a program with its standard output, and optionally its
 * standard error, on close-on-exec pipes. RunProgram drains both pipes to their ends within 120 s
 * and then reaps the child. RunningProgram keeps only the output pipe and a line buffer, so a test
 * can mix ReadLine, Signal and Wait in any order. ReadWithReference builds the Node.js command
 * line, runs it through RunProgram and copies the complete flag, the errors and each topic's
 * messages out of the printed JSON.
 */
#include "recorder/support/reference_reader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace recorder_test {

namespace {

// Starts argv with its standard output (and, when wanted, standard error) on pipes.
pid_t Spawn(const std::vector<std::string>& argv, int* output, int* errors) {
  // err_pipe stays at −1 when standard error is not wanted.
  int out_pipe[2];
  int err_pipe[2] = {-1, -1};
  // O_CLOEXEC closes these pipe ends in the child at execv; dup2 makes descriptors 1 and 2 without
  // the flag, so only those copies survive.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || (errors != nullptr && pipe2(err_pipe, O_CLOEXEC) != 0)) {
    throw std::runtime_error("pipe2 failed");
  }
  // args points into argv's strings, which stay alive until execv has run.
  std::vector<char*> args;
  for (const std::string& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    if (errors != nullptr) {
      dup2(err_pipe[1], STDERR_FILENO);
    }
    // execv does not search PATH, so argv[0] must be a path; if it fails, the message goes to
    // standard error, which is the pipe when one was asked for, and the child exits with 127.
    execv(args[0], args.data());
    std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
    _exit(127);
  }
  // The parent closes its write ends so that a read sees end of file once the child and its
  // descendants have closed theirs.
  close(out_pipe[1]);
  *output = out_pipe[0];
  if (errors != nullptr) {
    close(err_pipe[1]);
    *errors = err_pipe[0];
  }
  if (pid < 0) {
    throw std::runtime_error("fork failed");
  }
  return pid;
}

// Signals map as the shell does: a child killed by SIGKILL (9) gives 137.
int ExitCode(int status) {
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// Reads both pipes to their ends; false when they stay open past `deadline`.
bool Drain(int output, int errors, std::string* out, std::string* err,
           std::chrono::steady_clock::time_point deadline) {
  // When errors is −1, the second entry is ignored because poll is given a count of 1.
  pollfd fds[2] = {{output, POLLIN, 0}, {errors, POLLIN, 0}};
  int open_count = errors >= 0 ? 2 : 1;
  char buffer[65536];
  while (open_count > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // Once the deadline passes, the still-open pipes are closed and false is returned; the caller
    // kills the child.
    if (left <= 0) {
      for (pollfd& fd : fds) {
        if (fd.fd >= 0) {
          close(fd.fd);
        }
      }
      return false;
    }
    // poll waits no longer than the time left before the deadline.
    const int ready = poll(fds, errors >= 0 ? 2 : 1, static_cast<int>(left));
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      // A poll error other than EINTR ends the loop, and true is returned with whatever was read
      // so far.
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      const ssize_t got = read(fds[i].fd, buffer, sizeof(buffer));
      if (got > 0) {
        (i == 0 ? out : err)->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  return true;
}

}  // namespace

const ReferenceTopic& ReferenceReading::Topic(const std::string& name) const {
  // An unknown topic returns a shared empty topic with count 0, so a test can check a topic that
  // never appeared.
  static const ReferenceTopic kEmpty;
  const auto found = topics.find(name);
  return found == topics.end() ? kEmpty : found->second;
}

std::string ReferenceReading::ErrorText() const {
  std::string text;
  for (const std::string& error : errors) {
    text += error + "\n";
  }
  return text;
}

ReferenceReading ReadWithReference(const std::string& file, bool stream_only, int full) {
  std::vector<std::string> argv = {NODE_EXECUTABLE, READ_MCAP_SCRIPT, "--modules", NODE_MODULES_DIR};
  if (stream_only) {
    argv.push_back("--stream");
  }
  if (full > 0) {
    argv.push_back("--full");
    argv.push_back(std::to_string(full));
  }
  argv.push_back(file);
  const ProgramResult run = RunProgram(argv);
  ReferenceReading reading;
  EXPECT_EQ(run.exit_code, 0) << "the reference reader failed on " << file << ":\n" << run.errors;
  // If no JSON object was printed, the reading holds "no JSON" as its error and complete stays
  // false, so the caller's checks on errors fail as well.
  reading.json.Parse(run.output.c_str());
  if (reading.json.HasParseError() || !reading.json.IsObject()) {
    ADD_FAILURE() << "the reference reader printed no JSON for " << file << ":\n"
                  << run.output.substr(0, 2000) << run.errors;
    reading.errors.push_back("no JSON");
    return reading;
  }
  reading.complete = reading.json["complete"].GetBool();
  for (const auto& error : reading.json["errors"].GetArray()) {
    reading.errors.push_back(error.GetString());
  }
  for (const auto& topic : reading.json["topics"].GetObject()) {
    ReferenceTopic& out = reading.topics[topic.name.GetString()];
    out.count = topic.value["count"].GetUint64();
    out.crc_mismatches = topic.value["crcMismatches"].GetUint64();
    out.undecoded = topic.value["undecoded"].GetUint64();
    for (const auto& message : topic.value["messages"].GetArray()) {
      const auto& fields = message.GetArray();
      // Times arrive as strings and are parsed with strtoll as 64-bit values; the CRC field maps
      // null (a state) to −1, true to 1 and false to 0.
      out.messages.push_back({std::strtoll(fields[0].GetString(), nullptr, 10),
                              std::strtoll(fields[1].GetString(), nullptr, 10), fields[2].GetUint(),
                              fields[3].GetUint(), fields[4].IsNull() ? -1 : (fields[4].GetBool() ? 1 : 0)});
    }
  }
  return reading;
}

ProgramResult RunProgram(const std::vector<std::string>& argv) {
  ProgramResult result;
  int output = -1;
  int errors = -1;
  // Standard error is requested here so that a failing program's messages reach the result.
  const pid_t pid = Spawn(argv, &output, &errors);
  // A program of the tests never needs this long: one that hangs fails the test, not CTest.
  if (!Drain(output, errors, &result.output, &result.errors,
             std::chrono::steady_clock::now() + std::chrono::seconds(120))) {
    // The killed child is reaped below, so its exit code becomes 137.
    kill(pid, SIGKILL);
    result.errors += "\n(killed after 120 s: " + argv[0] + " hung)";
  }
  int status = 0;
  // waitpid is retried only when a signal interrupts it.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = ExitCode(status);
  return result;
}

// Only standard output is piped; the program's standard error goes to the test's own.
RunningProgram::RunningProgram(const std::vector<std::string>& argv) { pid_ = Spawn(argv, &output_, nullptr); }

RunningProgram::~RunningProgram() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
  if (output_ >= 0) {
    close(output_);
  }
}

// buffer_ keeps the bytes read past the last returned line, so one read that brings several lines
// returns them one per call.
bool RunningProgram::ReadLine(std::string* line, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const size_t newline = buffer_.find('\n');
    if (newline != std::string::npos) {
      *line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || output_ < 0) {
      return false;
    }
    pollfd fd{output_, POLLIN, 0};
    // A poll timeout or interruption loops back so the deadline is checked again.
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
      continue;
    }
    char buffer[4096];
    const ssize_t got = read(output_, buffer, sizeof(buffer));
    // At end of file the pipe is closed and marked −1; lines already in buffer_ are still
    // returned, and after that every call returns false.
    if (got <= 0) {
      close(output_);
      output_ = -1;
      return false;
    }
    buffer_.append(buffer, static_cast<size_t>(got));
  }
}

void RunningProgram::Signal(int signal) {
  if (pid_ > 0) {
    kill(pid_, signal);
  }
}

// The child is polled with WNOHANG while its output is read in 20 ms slices, so a full pipe cannot
// block it from exiting.
int RunningProgram::Wait(int timeout_ms, std::string* rest) {
  if (pid_ <= 0) {
    return -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // Past the deadline the child is killed and reaped, giving exit code 137.
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::string line;
    if (output_ < 0) {
      usleep(10000);  // the output has ended before the process: poll its end
    } else if (ReadLine(&line, 20) && rest != nullptr) {
      *rest += line + "\n";
    }
  }
  // pid_ is cleared so that the destructor and Signal do not act on a pid that has already been
  // reaped.
  pid_ = -1;
  std::string line;
  // After the exit, the remaining lines are read until end of file, each within 1 s, and any last
  // text without a newline is appended as it stands.
  while (rest != nullptr && ReadLine(&line, 1000)) {
    *rest += line + "\n";
  }
  if (rest != nullptr) {
    *rest += buffer_;
  }
  return ExitCode(status);
}

TemporaryDirectory::TemporaryDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvel_recorder_XXXXXX").string();
  // mkdtemp replaces the XXXXXX in pattern's own buffer with a unique name and creates the
  // directory.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing if removal fails.
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace recorder_test

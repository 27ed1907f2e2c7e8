/*
 * Starts the writer peer with posix_spawn, with its standard input and output each redirected to a
 * pipe whose other end this object keeps in input_ and output_. AwaitReady reads the output in
 * chunks into buffered_ until a whole line arrives, then parses it as the ready line. CloseInput
 * ends the peer's input, Kill signals it, and AwaitExit reaps it within a deadline. The destructor
 * kills and reaps a peer that has not been reaped yet and closes both pipe ends.
 */
#include "robot/support/writer_peer_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace quorvel::test {

WriterPeerProcess::WriterPeerProcess(const std::string& program, uint32_t domain, const std::string& topic,
                                     int lease_ms, int delay_ms) {
  int input[2];
  int output[2];
  // Close-on-exec, so that no other child of this process holds our ends open.
  if (pipe2(input, O_CLOEXEC) != 0) {
    // When a pipe cannot be made, pid_ and both descriptors stay -1.
    return;
  }
  if (pipe2(output, O_CLOEXEC) != 0) {
    close(input[0]);
    close(input[1]);
    return;
  }
  // The argument strings live in `arguments` until posix_spawn returns; argv points into them and
  // ends with the null entry that exec requires.
  std::vector<std::string> arguments{program, std::to_string(domain), topic, std::to_string(lease_ms),
                                     std::to_string(delay_ms)};
  std::vector<char*> argv;
  for (auto& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, the read end of `input` becomes stdin and the write end of `output` becomes
  // stdout; dup2 clears close-on-exec on these copies, so they survive exec.
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  pid_t child = -1;
  // On failure pid_ stays -1, but the pipe ends are still kept below and closed later by the
  // destructor.
  if (posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    pid_ = child;
  }
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends are closed here so that reading output_ sees end of file once the child
  // exits, and the child sees the end of its input once input_ is closed.
  close(input[0]);
  close(output[1]);
  input_ = input[1];
  output_ = output[0];
}

WriterPeerProcess::~WriterPeerProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  CloseInput();
  if (output_ >= 0) {
    close(output_);
  }
}

bool WriterPeerProcess::AwaitReady(Ready& ready, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // A line already buffered is consumed first; bytes after its newline stay in buffered_ for a
    // later call.
    const size_t end = buffered_.find('\n');
    if (end != std::string::npos) {
      std::istringstream line(buffered_.substr(0, end));
      buffered_.erase(0, end + 1);
      std::string word;
      // The expected shape is "ready <hex> <hex> <ns>"; a missing or non-numeric field sets the
      // stream's fail flag.
      line >> word >> ready.writer_id >> ready.participant_id >> ready.writer_created_ns;
      return word == "ready" && !line.fail();
    }
    // The remaining time is recomputed on every pass, so several partial reads together still stop
    // at one deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd readable{output_, POLLIN, 0};
    if (output_ < 0 || left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
      return false;
    }
    char chunk[256];
    const ssize_t got = read(output_, chunk, sizeof(chunk));
    // Zero means the peer closed its stdout, for example by exiting, before writing a full line.
    if (got <= 0) {
      return false;
    }
    buffered_.append(chunk, static_cast<size_t>(got));
  }
}

void WriterPeerProcess::CloseInput() {
  if (input_ >= 0) {
    close(input_);
    input_ = -1;
  }
}

void WriterPeerProcess::Kill() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
  }
}

int WriterPeerProcess::AwaitExit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) {
    return -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  pid_t reaped = 0;
  // Polls every 5 ms with WNOHANG instead of blocking, so the wait can stop at the deadline.
  while ((reaped = waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // On timeout the peer is killed and reaped so that it does not remain, and the result is -1.
  if (reaped == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  // Marks the peer as reaped, so the destructor sends no signal to a pid that may since have been
  // reused.
  pid_ = -1;
  // A process ended by a signal, such as one stopped with Kill, is not WIFEXITED and gives -1.
  return reaped > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace quorvel::test

// Runs writer_peer (tests/robot/peer/writer_peer.cpp) as a child process for the writer
// discovery tests: started with its standard input and output on pipes, ended cleanly by
// closing its input or at once by SIGKILL, and never left behind by a failing test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace quorvel::test {

class WriterPeerProcess {
 public:
  struct Ready {
    std::string writer_id;
    std::string participant_id;
    int64_t writer_created_ns = 0;  // CLOCK_MONOTONIC, just before the peer made its writer
  };

  // Starts `program` with DOMAIN TOPIC LEASE_MS DELAY_MS (see writer_peer.cpp); pid() is
  // -1 when it could not start.
  WriterPeerProcess(const std::string& program, uint32_t domain, const std::string& topic, int lease_ms,
                    int delay_ms);
  // Kills the peer if it still runs and reaps it.
  ~WriterPeerProcess();
  WriterPeerProcess(const WriterPeerProcess&) = delete;
  WriterPeerProcess& operator=(const WriterPeerProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Reads the peer's "ready" line, waiting at most `timeout`; false without one.
  bool AwaitReady(Ready& ready, std::chrono::milliseconds timeout);

  // Closes the peer's input: it deletes its entities and exits 0.
  void CloseInput();
  void Kill();
  // The peer's exit code, -1 when it was killed or did not end within `timeout` (it is
  // killed then).
  int AwaitExit(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int input_ = -1;   // the peer's standard input, our end
  int output_ = -1;  // the peer's standard output, our end
  std::string buffered_;
};

}  // namespace quorvel::test

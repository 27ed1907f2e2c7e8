// Runs a benchmark in a network namespace of its own, so that no other DDS program on "lo"
// mixes into the robot's topics: the program executes itself again through
// tests/driver/peer/private_loopback.sh (QUORVEL_PRIVATE_LOOPBACK_SCRIPT), once.
// Used by the benchmarks that publish or read "rt/lowcmd" or "rt/lowstate".
#pragma once

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace quorvel::bench {

// Set by private_loopback.sh in the namespace it made.
inline constexpr const char* kPrivateNetwork = "QUORVEL_PRIVATE_NETWORK";
inline constexpr const char* kReexecuted = "QUORVEL_BENCH_REEXECUTED";

// Returns when this program runs in a private namespace already, or when the script ran it
// without one (where no namespace may be made), or when the script could not be run.
inline void ReexecInPrivateNamespace(char** argv) {
  if (std::getenv(kPrivateNetwork) != nullptr || std::getenv(kReexecuted) != nullptr) {
    return;
  }
  setenv(kReexecuted, "1", 1);
  std::vector<char*> arguments{const_cast<char*>(QUORVEL_PRIVATE_LOOPBACK_SCRIPT)};
  char self[PATH_MAX] = {};
  if (readlink("/proc/self/exe", self, sizeof(self) - 1) > 0) {
    arguments.push_back(self);
    for (char** argument = argv + 1; *argument != nullptr; ++argument) {
      arguments.push_back(*argument);
    }
    arguments.push_back(nullptr);
    execv(QUORVEL_PRIVATE_LOOPBACK_SCRIPT, arguments.data());
  }
  std::fprintf(stderr, "could not run through %s: %s\n", QUORVEL_PRIVATE_LOOPBACK_SCRIPT,
               std::strerror(errno));
}

inline const char* NetworkNamespace() {
  return std::getenv(kPrivateNetwork) != nullptr
             ? "private network namespace"
             : "SHARED network namespace: other DDS programs on lo may mix in";
}

}  // namespace quorvel::bench

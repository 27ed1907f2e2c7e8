// Writer discovery latency: a peer process makes a writer on a topic; this process
// measures the time from that to WriterWatch's callback listing it, beside a bare C
// listener on the DDS library's DCPSPublication reader, in the same run. Two cases: a
// writer made by a process whose participant is known already, and a new process (from
// its start to the callback that names its pid, which is what a driver sees when a second
// controller starts). Runs in a network namespace of its own; all traffic stays on "lo".
//   writer_watch_bench [RUNS]       (default 10)
#include <dds/dds.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "private_network.hpp"
#include "quorvel/robot/channel/channel_factory.hpp"
#include "quorvel/robot/channel/writer_watch.hpp"
#include "quorvel_kesh/msg/dds_/LowCmd_.h"

// Passed to posix_spawn, so each peer gets this process's environment.
extern char** environ;

namespace {

using quorvel::robot::WriterInfo;
using quorvel::robot::WriterWatch;

// The peer's domain uses this to stay on lo.
const char* const kLoopbackConfig =
    "<CycloneDDS><Domain Id=\"any\"><General><Interfaces><NetworkInterface name=\"lo\"/></Interfaces></General>"
    "</Domain></CycloneDDS>";

// CLOCK_MONOTONIC is shared by the processes on one machine, so a peer's printed `created` time
// can be compared with this process's readings.
int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Each of the GUID's 16 bytes becomes two lowercase hex digits (digits[3] holds two digits plus
// the terminator). The peer prints this text, and both listeners and the main loop key on it.
std::string Hex(const dds_guid_t& guid) {
  std::string text;
  char digits[3];
  for (const uint8_t byte : guid.v) {
    std::snprintf(digits, sizeof(digits), "%02x", byte);
    text += digits;
  }
  return text;
}

// Returns true only when stdin is readable and read gives end of file or an error. A timeout, or a
// byte actually read, gives false. The parent never writes, so only closing the pipe ends the
// wait.
bool InputEnded(int milliseconds) {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  char byte;
  return poll(&input, 1, milliseconds) > 0 && read(STDIN_FILENO, &byte, 1) <= 0;
}

// The peer: joins domain 0, waits `delay_ms`, makes a writer on `topic`, prints its GUID
// and the monotonic time just before it, and ends (deleting everything) with its input.
int RunPeer(const char* topic_name, int delay_ms) {
  const dds_entity_t domain = dds_create_domain(0, kLoopbackConfig);
  const dds_entity_t participant = dds_create_participant(0, nullptr, nullptr);
  const dds_entity_t topic =
      dds_create_topic(participant, &quorvel_kesh_msg_dds__LowCmd__desc, topic_name, nullptr, nullptr);
  if (domain < 0 || participant < 0 || topic < 0) {
    return 1;
  }
  // The delay lets the parent discover this participant before the writer exists. If the parent
  // closes the pipe during it, the peer ends without a writer.
  if (delay_ms > 0 && InputEnded(delay_ms)) {
    return 0;
  }
  // Read before dds_create_writer, so the figures include the writer's creation.
  const int64_t created = MonotonicNs();
  const dds_entity_t writer = dds_create_writer(participant, topic, nullptr, nullptr);
  dds_guid_t guid{};
  if (writer < 0 || dds_get_guid(writer, &guid) != DDS_RETCODE_OK) {
    return 1;
  }
  // The one line the parent reads with fscanf("%63s %lld").
  std::printf("%s %lld\n", Hex(guid).c_str(), static_cast<long long>(created));
  std::fflush(stdout);
  // Keeps the writer alive until the parent closes the pipe, which EndPeer does after measuring.
  while (!InputEnded(1000)) {
  }
  dds_delete(domain);
  return 0;
}

// First arrival time of each writer GUID in the bare DCPSPublication reader.
class BareListener {
 public:
  // A participant of its own in domain 0, whose reader on the built-in DCPSPublication topic hears
  // every writer announced there.
  BareListener() {
    participant_ = dds_create_participant(0, nullptr, nullptr);
    dds_listener_t* listener = dds_create_listener(this);
    dds_lset_data_available(listener, &BareListener::OnData);
    reader_ = dds_create_reader(participant_, DDS_BUILTIN_TOPIC_DCPSPUBLICATION, nullptr, listener);
    dds_delete_listener(listener);
  }
  ~BareListener() { dds_delete(participant_); }
  bool valid() const { return participant_ > 0 && reader_ > 0; }

  // Waits up to 10 s for the id and returns -1 if it never came. The count check comes before
  // operator[], so a missing id is not inserted.
  int64_t ArrivalOf(const std::string& id) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return arrivals_.count(id) != 0; });
    return arrivals_.count(id) != 0 ? arrivals_[id] : -1;
  }

 private:
  // The time is read before the take, so the arrival time leaves out take and lock time. emplace
  // keeps an id's first arrival when later updates of the same writer come.
  static void OnData(dds_entity_t reader, void* self_pointer) {
    const int64_t now = MonotonicNs();
    auto* self = static_cast<BareListener*>(self_pointer);
    void* buffer[16] = {};
    dds_sample_info_t infos[16];
    const int32_t count = dds_take(reader, buffer, infos, 16, 16);
    std::lock_guard<std::mutex> lock(self->mutex_);
    for (int32_t i = 0; i < count; ++i) {
      if (infos[i].valid_data) {
        self->arrivals_.emplace(Hex(static_cast<const dds_builtintopic_endpoint_t*>(buffer[i])->key), now);
      }
    }
    if (count > 0) {
      dds_return_loan(reader, buffer, count);
    }
    self->changed_.notify_all();
  }

  dds_entity_t participant_ = 0;
  dds_entity_t reader_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, int64_t> arrivals_;
};

// The watch's calls: when each writer id was first listed, and first listed with its pid.
class WatchCalls {
 public:
  // The callback captures `this`. In main, `calls` is declared before `watch`, so it is destroyed
  // after the watch. A writer with pid -1 is listed but does not count as announced.
  WriterWatch::Callback Callback() {
    return [this](const std::vector<WriterInfo>& writers) {
      const int64_t now = MonotonicNs();
      std::lock_guard<std::mutex> lock(mutex_);
      for (const WriterInfo& writer : writers) {
        listed_.emplace(writer.id, now);
        if (writer.pid != -1) announced_.emplace(writer.id, now);
      }
      changed_.notify_all();
    };
  }
  // Waits up to 10 s; -1 when the writer was never listed (with its pid).
  int64_t Listed(const std::string& id, bool with_pid) {
    std::unique_lock<std::mutex> lock(mutex_);
    // `with_pid` selects the times of first listing with a pid rather than first listing at all.
    auto& times = with_pid ? announced_ : listed_;
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return times.count(id) != 0; });
    return times.count(id) != 0 ? times[id] : -1;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, int64_t> listed_;
  std::map<std::string, int64_t> announced_;
};

// pid -1 and a null output mean the peer was not started.
struct Peer {
  pid_t pid = -1;
  int input = -1;
  FILE* output = nullptr;
};

Peer StartPeer(const std::string& topic, int delay_ms) {
  int input[2];
  int output[2];
  Peer peer;
  // O_CLOEXEC keeps every pipe end out of the peer except the two that dup2 places on its stdin
  // and stdout.
  if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
    return peer;
  }
  // The peer is this same program, relaunched with "--peer <topic> <delay>", which matches main's
  // argc == 4 check. The strings are copies because argv needs non-const char*.
  std::string self = "/proc/self/exe";
  std::string role = "--peer";
  std::string delay = std::to_string(delay_ms);
  std::string topic_name = topic;
  char* argv[] = {self.data(), role.data(), topic_name.data(), delay.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  if (posix_spawn(&peer.pid, self.c_str(), &actions, nullptr, argv, environ) != 0) {
    peer.pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  // Closing the child's ends here lets each side see end of file when the other side closes: the
  // peer through InputEnded, the parent through fscanf.
  close(input[0]);
  close(output[1]);
  peer.input = input[1];
  peer.output = fdopen(output[0], "r");
  return peer;
}

// Closing the input first makes the peer's InputEnded return true, so the peer deletes its domain
// and exits. Only then can waitpid return.
void EndPeer(Peer& peer) {
  close(peer.input);
  if (peer.output != nullptr) fclose(peer.output);
  if (peer.pid > 0) waitpid(peer.pid, nullptr, 0);
}

struct Figures {
  std::vector<double> ms;
  void Add(int64_t from, int64_t to) {
    // Drops pairs where either time is -1 (a timeout) or 0. For example, 1,000,000,000 to
    // 1,003,500,000 ns adds 3.5 ms.
    if (from > 0 && to > 0) ms.push_back(static_cast<double>(to - from) / 1e6);
  }
  void Print(const char* what) {
    if (ms.empty()) {
      std::printf("  %-46s no measurement\n", what);
      return;
    }
    std::sort(ms.begin(), ms.end());
    // The median is the upper middle value, so with 10 runs it is index 5 of the sorted times.
    std::printf("  %-46s median %7.2f ms, min %7.2f, max %7.2f (%zu runs)\n", what, ms[ms.size() / 2], ms.front(),
                ms.back(), ms.size());
  }
};

}  // namespace

int main(int argc, char** argv) {
  // The peer branch is checked first, so a peer neither re-executes nor joins the watch.
  if (argc == 4 && std::strcmp(argv[1], "--peer") == 0) {
    return RunPeer(argv[2], std::atoi(argv[3]));
  }
  // A non-numeric argument gives atoi 0, which is raised to 1.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  quorvel::bench::ReexecInPrivateNamespace(argv);
  std::printf("writer_watch_bench: %s, %d runs per case, another process on \"lo\"\n",
              quorvel::bench::NetworkNamespace(), runs);
  quorvel::robot::ChannelFactory::Instance()->Init(0, "lo");
  BareListener bare;
  if (!bare.valid()) {
    std::fprintf(stderr, "writer_watch_bench: the bare listener could not be made\n");
    return 1;
  }
  Figures watch_known, bare_known, watch_known_pid, watch_new, bare_new;
  for (int run = 0; run < runs; ++run) {
    for (const bool new_process : {false, true}) {
      // Each run and case gets its own topic, so a writer left from an earlier peer cannot satisfy
      // a later wait.
      const std::string topic = "quorvel/bench/writers/" + std::to_string(run) + (new_process ? "/new" : "/known");
      WatchCalls calls;
      WriterWatch watch(topic, calls.Callback());
      // Read before posix_spawn, so the new-process case includes process start, DDS start-up and
      // discovery. That case uses no delay, while the known case waits 500 ms and is measured from
      // `created`.
      const int64_t spawned = MonotonicNs();
      Peer peer = StartPeer(topic, new_process ? 0 : 500);
      char id[64] = {};
      long long created = 0;
      // fscanf blocks until the peer prints its line, or until it exits and its output pipe
      // closes.
      if (peer.pid < 0 || peer.output == nullptr || std::fscanf(peer.output, "%63s %lld", id, &created) != 2) {
        std::fprintf(stderr, "writer_watch_bench: the peer did not start\n");
        EndPeer(peer);
        return 1;
      }
      if (new_process) {
        // Each wait takes up to 10 s, one after another.
        watch_new.Add(spawned, calls.Listed(id, true));
        bare_new.Add(spawned, bare.ArrivalOf(id));
      } else {
        watch_known.Add(created, calls.Listed(id, false));
        watch_known_pid.Add(created, calls.Listed(id, true));
        bare_known.Add(created, bare.ArrivalOf(id));
      }
      EndPeer(peer);
    }
  }
  std::printf("a writer made by a process already discovered, from its creation:\n");
  watch_known.Print("WriterWatch callback listing it");
  watch_known_pid.Print("WriterWatch callback with its pid");
  bare_known.Print("bare C listener on DCPSPublication");
  std::printf("a new process, from its start (posix_spawn) to:\n");
  watch_new.Print("WriterWatch callback listing it with its pid");
  bare_new.Print("bare C listener on DCPSPublication");
  // Runs after `bare`, `watch` and `calls` from the loop are gone. `bare` itself is destroyed only
  // when main returns.
  quorvel::robot::ChannelFactory::Instance()->Release();
  return 0;
}

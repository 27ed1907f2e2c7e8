// state_wait_bench: state to Python through quorvel_api's wait_for_state, each figure beside
// its peer in the same run.
//   1. from a peer process's write of a LowState_ to the return of wait_for_state in a
//      Python program, against a bare C reader's write-to-listener time (a C listener in
//      this process), both receiving the same samples;
//   2. the iteration rate of a second Python thread while one waits in wait_for_state,
//      against its rate alone; also while the wait is paced by arriving state.
// The peer writes every 5 ms, stamping each sample with the monotonic clock (in sn for the
// C reader, in foot_force for Python). Runs in a network namespace of its own.
#include <dds/dds.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "private_network.hpp"
#include "quorvel/common/time/time_tool.hpp"
#include "stamped_state_writer.hpp"
#include "quorvel_kesh/msg/dds_/LowState_.h"
#include "quorvel_kesh/msg/dds_/LowState_.hpp"

namespace {

using quorvel::common::GetCurrentMonotonicTimeNanosecond;
using quorvel_kesh::msg::dds_::LowState_;

// At one sample each 5 ms (200 Hz, the rate named in part 2's output), 2000 samples take about 10
// s per Python run; kSamples reaches the Python program as its first argument.
constexpr auto kWritePeriod = std::chrono::milliseconds(5);
constexpr int kSamples = 2000;

// The bare C reader's write-to-listener latencies, in microseconds.
struct BareLatencies {
  // Guards `microseconds`, which the DDS listener thread appends to while main clears and copies
  // it between Python runs.
  std::mutex mutex;
  std::vector<double> microseconds;
};

// Takes at most 4 samples per call and returns the loan only when dds_take gave a positive count,
// since a negative count is an error code with nothing loaned.
void OnBareData(dds_entity_t reader, void* arg) {
  void* samples[4] = {};
  dds_sample_info_t infos[4];
  const int32_t count = dds_take(reader, samples, infos, 4, 4);
  // Read once after the take and before the lock, so every sample in a batch gets the same arrival
  // time and time spent waiting for main's lock is not counted.
  const uint64_t now = GetCurrentMonotonicTimeNanosecond();
  auto* latencies = static_cast<BareLatencies*>(arg);
  std::lock_guard<std::mutex> lock(latencies->mutex);
  for (int32_t i = 0; i < count; ++i) {
    if (infos[i].valid_data) {
      const auto& sample = *static_cast<const LowState_*>(samples[i]);
      const uint64_t stamp = quorvel::bench::StampOf(sample);
      latencies->microseconds.push_back(static_cast<double>(now - stamp) / 1000.0);
    }
  }
  if (count > 0) {
    dds_return_loan(reader, samples, count);
  }
}

// Contains no single quote, because RunPython wraps it in single quotes for the shell. It prints
// one "python median p99 count" line, then three "rate_<name> value" lines. Masking each
// foot_force part with 0xFFFF undoes the int16 sign, so a part of -1 adds 0xFFFF << (16 * i) back
// into the stamp.
constexpr const char* kPythonProgram = R"PY(
import statistics, sys, threading, time, quorvel_api
samples, direct = int(sys.argv[1]), sys.argv[2] == "direct"
driver = quorvel_api.QuorvelDriver("lo", 1000)
driver.set_direct_state_delivery(direct)
driver.initialize()
driver.wait_for_state(30.0)
latencies = []
while len(latencies) < samples and driver.wait_for_state(5.0):
    now = time.monotonic_ns()
    parts = driver.get_low_state().foot_force
    stamp = sum((part & 0xFFFF) << (16 * i) for i, part in enumerate(parts))
    latencies.append((now - stamp) / 1000.0)
latencies.sort()
print("python", latencies[len(latencies) // 2], latencies[len(latencies) * 99 // 100], len(latencies))

class Counter(threading.Thread):
    def __init__(self):
        super().__init__(daemon=True)
        self.count = 0
        self.done = False
    def run(self):
        while not self.done:
            self.count += 1

def rate(counter, seconds, during):
    start, began = counter.count, time.monotonic()
    during(seconds)
    return (counter.count - start) / (time.monotonic() - began)

def paced(seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        driver.wait_for_state(1.0)

idle = quorvel_api.QuorvelDriver("lo", 1000)  # never initialised: no state comes
counter = Counter()
counter.start()
rates = {"alone": [], "waiting": [], "paced": []}
for _ in range(5):
    rates["alone"].append(rate(counter, 0.5, time.sleep))
    rates["waiting"].append(rate(counter, 0.5, idle.wait_for_state))
    rates["paced"].append(rate(counter, 0.5, paced))
counter.done = True
for name, values in rates.items():
    print("rate_" + name, statistics.median(values))
)PY";

// `samples` is a double because it is parsed with %lf along with the two latencies.
struct PythonFigures {
  double median_us = 0;
  double p99_us = 0;
  double samples = 0;
  double rate_alone = 0;
  double rate_waiting = 0;
  double rate_paced = 0;
};

// Blocks until the Python process ends. If popen fails, or no line matches, every figure stays 0.
PythonFigures RunPython(const char* delivery) {
  const std::string command = std::string("PYTHONPATH=") + QUORVEL_PYTHON_DIR + " " +
                              QUORVEL_PYTHON_EXECUTABLE + " -c '" + kPythonProgram + "' " +
                              std::to_string(kSamples) + " " + delivery;
  PythonFigures figures;
  FILE* output = popen(command.c_str(), "r");
  char line[256];
  while (output != nullptr && std::fgets(line, sizeof(line), output) != nullptr) {
    char name[32] = {};
    double first = 0, second = 0, third = 0;
    const int read = std::sscanf(line, "%31s %lf %lf %lf", name, &first, &second, &third);
    // If sscanf reads nothing, `name` stays empty and matches no branch.
    const std::string which = name;
    if (which == "python" && read == 4) {
      // Assigning the whole struct zeroes the rates, which works only because the Python program
      // prints this line before the rate_ lines.
      figures = PythonFigures{first, second, third, 0, 0, 0};
    } else if (which == "rate_alone") {
      figures.rate_alone = first;
    } else if (which == "rate_waiting") {
      figures.rate_waiting = first;
    } else if (which == "rate_paced") {
      figures.rate_paced = first;
    }
  }
  if (output != nullptr) {
    pclose(output);
  }
  return figures;
}

// Sorts a copy and picks index floor(fraction × (n − 1)). With 2000 values, 0.5 gives index 999
// and 0.99 gives 1979. An empty set gives 0.
double At(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(fraction * static_cast<double>(values.size() - 1))];
}

// Gives 0 rather than dividing by a non-positive peer figure, such as the 0 of a failed Python
// run.
double Ratio(double ours, double peer) { return peer > 0 ? ours / peer : 0; }

}  // namespace

int main(int, char** argv) {
  quorvel::bench::ReexecInPrivateNamespace(argv);
  std::printf("state_wait_bench: %s\n", quorvel::bench::NetworkNamespace());
  std::fflush(stdout);
  // The child runs only the writer loop and leaves through _exit with its result. SIGTERM later
  // ends that loop.
  const pid_t writer = fork();
  if (writer == 0) {
    _exit(quorvel::bench::RunStampedStateWriter("rt/lowstate", kWritePeriod));
  }

  BareLatencies bare;
  // This process's own domain, on lo, with a reader at default QoS whose listener fills `bare` for
  // as long as the reader exists.
  const dds_entity_t domain = dds_create_domain(0, quorvel::bench::kLoopbackConfig);
  const dds_entity_t participant = dds_create_participant(0, nullptr, nullptr);
  const dds_entity_t topic = dds_create_topic(participant, &quorvel_kesh_msg_dds__LowState__desc,
                                              "rt/lowstate", nullptr, nullptr);
  dds_listener_t* listener = dds_create_listener(&bare);
  dds_lset_data_available(listener, OnBareData);
  const dds_entity_t reader = dds_create_reader(participant, topic, nullptr, listener);
  dds_delete_listener(listener);

  std::printf("1. state to Python: a peer process's write to the return of wait_for_state (us)\n");
  PythonFigures python;
  // Runs "queued" first and "direct" second. `python` is overwritten each time, so part 2's rates
  // come from the direct run.
  for (const char* delivery : {"queued", "direct"}) {
    {
      // Cleared just before each Python run, so the bare figures cover that run's window only,
      // including its start-up and rate phases.
      std::lock_guard<std::mutex> lock(bare.mutex);
      bare.microseconds.clear();
    }
    python = RunPython(delivery);
    std::vector<double> bare_us;
    {
      std::lock_guard<std::mutex> lock(bare.mutex);
      // Copied under the lock because the listener keeps appending while the writer runs.
      bare_us = bare.microseconds;
    }
    std::printf("   %-6s Python, wait_for_state        samples %6.0f  median %7.1f  p99 %8.1f\n",
                delivery, python.samples, python.median_us, python.p99_us);
    std::printf("          bare C reader, to listener  samples %6zu  median %7.1f  p99 %8.1f\n",
                bare_us.size(), At(bare_us, 0.5), At(bare_us, 0.99));
    std::printf("          median ratio %.2f   (goal: <= 1.5)\n",
                Ratio(python.median_us, At(bare_us, 0.5)));
  }
  std::printf("   (queued: the default, through the \"rlsnr\" thread; direct: "
              "set_direct_state_delivery(True))\n");
  // The reader goes first so its listener stops before the writer is stopped. waitpid reaps the
  // child before the domain is deleted.
  dds_delete(reader);
  kill(writer, SIGTERM);
  waitpid(writer, nullptr, 0);
  dds_delete(domain);

  std::printf("2. a second Python thread's iterations per second\n");
  // For example, alone 1,000,000 and waiting 960,000 iterations per second print 96.0%.
  std::printf("   alone %.0f; while one waits in wait_for_state %.0f: %.1f%%   (goal: >= 95%%)\n",
              python.rate_alone, python.rate_waiting, 100 * Ratio(python.rate_waiting, python.rate_alone));
  std::printf("   while one waits for each sample (200 Hz) %.0f: %.1f%%\n", python.rate_paced,
              100 * Ratio(python.rate_paced, python.rate_alone));
  return 0;
}

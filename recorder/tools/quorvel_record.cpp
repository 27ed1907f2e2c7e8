// quorvel_record: records "rt/lowcmd" and "rt/lowstate" as DDS domain 0 shows them on one
// network interface, from whichever programs publish them (a robot, a simulator, a
// controller), into an MCAP file; see Usage() below.
#include <dds/dds.h>
#include <dds/ddsi/ddsi_serdata.h>
#include <net/if.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "ddscxx/topic/topic_traits.hpp"
#include "quorvel/recorder/recorder.hpp"

namespace {

using quorvel::recorder::Compression;
using quorvel::recorder::Recorder;
using quorvel::recorder::RecordingStats;
using quorvel_kesh::msg::dds_::LowCmd_;
using quorvel_kesh::msg::dds_::LowState_;

// Kept apart from exit status 1, which means the recording could not be made or finished.
constexpr int kUsageError = 2;

// Goes to stdout for --help and to stderr after a parse failure.
void Usage(std::FILE* out) {
  std::fprintf(out,
               "usage: quorvel_record --interface IF --output FILE [--duration S] [--compression zstd|none]\n"
               "Records \"rt/lowcmd\" and \"rt/lowstate\" as DDS domain 0 shows them on the network interface\n"
               "IF (from any program) into the MCAP file FILE, until SIGINT or SIGTERM, or for S seconds.\n"
               "Prints one progress line per second. Exit status: 0 when the file was finished, 1 when it\n"
               "could not be written whole, 2 for a usage error.\n");
}

// The interface and output start empty, so ParseOptions can tell when either was never given.
struct Options {
  std::string interface;
  std::string output;
  double duration_s = 0;  // 0: until a signal
  Compression compression = Compression::kZstd;
};

// The options, or an empty interface after printing what is wrong.
bool ParseOptions(int argc, char** argv, Options* options) {
  // Every option except --help takes the next argument as its value, so a flag given last is
  // refused. A repeated option keeps the last value given.
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--help" || name == "-h") {
      Usage(stdout);
      std::exit(0);
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "quorvel_record: %s needs a value\n", name.c_str());
      return false;
    }
    // The pre-increment consumes the value, so the loop does not read it again as an option name.
    const std::string value = argv[++i];
    if (name == "--interface") {
      options->interface = value;
    } else if (name == "--output") {
      options->output = value;
    } else if (name == "--duration") {
      char* end = nullptr;
      // errno is cleared because strtod only sets it on a range error such as "1e999". Also
      // refused: an empty value, trailing text ("5s" stops at 's'), NaN, "inf", and 0 or less. A
      // duration of 0 would otherwise mean running until a signal.
      errno = 0;
      options->duration_s = std::strtod(value.c_str(), &end);
      if (end == value.c_str() || *end != '\0' || errno != 0 || !std::isfinite(options->duration_s) ||
          options->duration_s <= 0) {
        std::fprintf(stderr, "quorvel_record: --duration wants seconds above 0, not \"%s\"\n", value.c_str());
        return false;
      }
    } else if (name == "--compression") {
      if (value == "zstd") {
        options->compression = Compression::kZstd;
      } else if (value == "none") {
        options->compression = Compression::kNone;
      } else {
        std::fprintf(stderr, "quorvel_record: --compression is zstd or none, not \"%s\"\n", value.c_str());
        return false;
      }
    } else {
      std::fprintf(stderr, "quorvel_record: unknown option \"%s\"\n", name.c_str());
      return false;
    }
  }
  // Checked after the loop, so the options may come in any order.
  if (options->interface.empty() || options->output.empty()) {
    std::fprintf(stderr, "quorvel_record: --interface and --output are required\n");
    return false;
  }
  // if_nametoindex gives 0 for an unknown name, so a mistyped interface is reported here and not
  // as a failure to create the DDS domain.
  if (if_nametoindex(options->interface.c_str()) == 0) {
    std::fprintf(stderr, "quorvel_record: no network interface \"%s\" on this machine\n", options->interface.c_str());
    return false;
  }
  return true;
}

// The name goes into an attribute value: escaped, it cannot end the attribute.
std::string EscapeXml(const std::string& text) {
  // Each of the five XML special characters becomes its entity, and every other character is
  // copied as is: a"b becomes a&quot;b.
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&apos;"; break;
      default: escaped += c; break;
    }
  }
  return escaped;
}

// What a reader's listener needs: the recorder and which of its topics the reader takes.
struct Reception {
  Recorder* recorder;
  bool commands;
};

// On a DDS thread, one at a time per reader: takes every sample in its serialised form and
// hands it over with the time it arrived and the time its writer stamped on it.
void OnDataAvailable(dds_entity_t reader, void* argument) {
  // The argument is the Reception pointer that AddReader gave to dds_create_listener.
  const auto* reception = static_cast<const Reception*>(argument);
  constexpr int kBatch = 32;
  ddsi_serdata* samples[kBatch];
  dds_sample_info_t infos[kBatch];
  uint8_t bytes[Recorder::kMaxSerializedSize];
  // Takes batches of up to 32 until none are left; a return of zero or a negative error ends the
  // call.
  for (;;) {
    const dds_return_t taken = dds_takecdr(reader, samples, kBatch, infos, DDS_ANY_STATE);
    if (taken <= 0) {
      return;
    }
    // One arrival time for the whole batch.
    const int64_t now = quorvel::recorder::SystemClockNanoseconds();
    for (dds_return_t i = 0; i < taken; ++i) {
      // Samples without valid data are not recorded, but their references are still released
      // below.
      if (infos[i].valid_data) {
        const size_t size = ddsi_serdata_size(samples[i]);
        // Longer than any sample of the type: handed over by its size alone, to be counted.
        if (size <= sizeof(bytes)) {
          ddsi_serdata_to_ser(samples[i], 0, size, bytes);
        }
        // A source timestamp of 0 or less means the writer stamped none, so the arrival time is
        // used for both.
        const int64_t published = infos[i].source_timestamp > 0 ? infos[i].source_timestamp : now;
        if (reception->commands) {
          reception->recorder->RecordSerializedCommand(bytes, size, now, published);
        } else {
          reception->recorder->RecordSerializedState(bytes, size, now, published);
        }
      }
      // Each taken sample holds a reference, released whether or not it was recorded.
      ddsi_serdata_unref(samples[i]);
    }
  }
}

// Domain 0 on one interface with a reader per topic; deleting it ends the deliveries.
class DdsReception {
 public:
  // The XML limits every domain it configures to the one interface, escaped so that quotes in the
  // name cannot break the attribute. Creating domain 0 with it before the participant lets the
  // participant join that domain.
  DdsReception(const std::string& interface, Recorder* recorder)
      : commands_{recorder, true}, states_{recorder, false} {
    const std::string config =
        "<CycloneDDS><Domain Id=\"any\"><General><Interfaces><NetworkInterface name=\"" + EscapeXml(interface) +
        "\" priority=\"default\" multicast=\"default\"/></Interfaces></General></Domain></CycloneDDS>";
    domain_ = dds_create_domain(0, config.c_str());
    if (domain_ < 0) {
      throw std::runtime_error(std::string("DDS domain 0 on \"") + interface + "\": " + dds_strretcode(domain_));
    }
    // On failure Check deletes the domain first, and with it everything created under it, before
    // throwing.
    const dds_entity_t participant = Check(dds_create_participant(0, nullptr, nullptr), "dds_create_participant");
    // Best effort matches every writer, reliable or not; all samples are kept until taken.
    dds_qos_t* qos = dds_create_qos();
    dds_qset_reliability(qos, DDS_RELIABILITY_BEST_EFFORT, 0);
    dds_qset_history(qos, DDS_HISTORY_KEEP_ALL, 0);
    // Accepting both representations lets writers that use either XCDR1 or XCDR2 match.
    const dds_data_representation_id_t representations[] = {DDS_DATA_REPRESENTATION_XCDR1,
                                                             DDS_DATA_REPRESENTATION_XCDR2};
    dds_qset_data_representation(qos, 2, representations);
    // The QoS is freed on both paths, since the readers were made from it.
    try {
      AddReader(participant, dds::topic::TopicTraits<LowCmd_>::Descriptor(), quorvel::recorder::kCommandTopic, qos,
                &commands_);
      AddReader(participant, dds::topic::TopicTraits<LowState_>::Descriptor(), quorvel::recorder::kStateTopic, qos,
                &states_);
    } catch (...) {
      dds_delete_qos(qos);
      dds_delete(domain_);
      throw;
    }
    dds_delete_qos(qos);
  }
  // Deleting the domain deletes the participant, topics and readers. The Reception members are
  // destroyed after this body, so they outlive every listener callback.
  ~DdsReception() { dds_delete(domain_); }
  // A copy would give two owners of domain_ and move the Reception objects whose addresses the
  // listeners hold.
  DdsReception(const DdsReception&) = delete;
  DdsReception& operator=(const DdsReception&) = delete;

 private:
  // Negative entity values are DDS error codes; any other value is passed through.
  dds_entity_t Check(dds_entity_t result, const char* what) {
    if (result < 0) {
      dds_delete(domain_);
      throw std::runtime_error(std::string(what) + ": " + dds_strretcode(result));
    }
    return result;
  }

  // The listener is deleted as soon as the reader has been created and before Check, so it is
  // freed even when creation failed.
  void AddReader(dds_entity_t participant, const dds_topic_descriptor_t* type, const char* name, const dds_qos_t* qos,
                 Reception* reception) {
    const dds_entity_t topic = Check(dds_create_topic(participant, type, name, nullptr, nullptr), "dds_create_topic");
    dds_listener_t* listener = dds_create_listener(reception);
    dds_lset_data_available(listener, OnDataAvailable);
    const dds_entity_t reader = dds_create_reader(participant, topic, qos, listener);
    dds_delete_listener(listener);
    Check(reader, "dds_create_reader");
  }

  Reception commands_;
  Reception states_;
  dds_entity_t domain_ = -1;
};

// 3145728 bytes gives 3.00.
double MiB(uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// The order is: parse the options, block the signals, open the recorder, start DDS, loop, stop
// DDS, and finish the file.
int Run(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    Usage(stderr);
    return kUsageError;
  }
  // SIGINT and SIGTERM are taken by this thread alone (sigtimedwait), never by DDS threads:
  // blocked before any thread starts, which inherit the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Blocked before DdsReception starts any DDS thread.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::unique_ptr<Recorder> recorder;
  try {
    recorder = std::make_unique<Recorder>(options.output, options.compression);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quorvel_record: %s\n", error.what());
    return 1;
  }
  std::unique_ptr<DdsReception> reception;
  try {
    reception = std::make_unique<DdsReception>(options.interface, recorder.get());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quorvel_record: %s\n", error.what());
    // The recorder is finished so the file is closed even though nothing was recorded.
    recorder->Finish();
    return 1;
  }
  std::printf("quorvel_record: recording %s and %s of DDS domain 0 on \"%s\" into %s\n",
              quorvel::recorder::kCommandTopic, quorvel::recorder::kStateTopic, options.interface.c_str(),
              options.output.c_str());
  std::fflush(stdout);

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  // A duration of 2.5 puts the end 2.5 s after the start. Without a duration the end is the
  // clock's maximum, which is never reached.
  const auto end = options.duration_s > 0
                       ? start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.duration_s))
                       : Clock::time_point::max();
  auto next_report = start + std::chrono::seconds(1);
  RecordingStats previous;
  int seconds = 0;
  for (;;) {
    // Wakes for the next report or the end, whichever comes first. With a duration of 2.5, reports
    // come at 1 s and 2 s, then the loop wakes at 2.5 s and stops.
    const auto wake = std::min(next_report, end);
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(wake - Clock::now());
    if (left.count() > 0) {
      // Splits the nanoseconds: 1.5e9 becomes 1 s and 500000000 ns.
      timespec timeout{static_cast<time_t>(left.count() / 1'000'000'000), static_cast<long>(left.count() % 1'000'000'000)};
      // Returns -1 on a timeout or EINTR, and the loop goes round again. Once nothing is left to
      // wait, the code below runs.
      const int signal = sigtimedwait(&stop_signals, nullptr, &timeout);
      if (signal == SIGINT || signal == SIGTERM) {
        break;
      }
      continue;  // the timeout, or another interruption: look at the clock again
    }
    // The end is checked before the report, so with a duration of 2 the loop stops at 2 s without
    // printing a line for second 2.
    if (Clock::now() >= end) {
      break;
    }
    // Per-second rates are differences from the snapshot taken one report earlier.
    const RecordingStats stats = recorder->Stats();
    ++seconds;
    std::printf("quorvel_record: %d s  %s %llu (%llu/s)  %s %llu (%llu/s)  %.2f MiB written  %llu dropped\n", seconds,
                quorvel::recorder::kCommandTopic, static_cast<unsigned long long>(stats.commands),
                static_cast<unsigned long long>(stats.commands - previous.commands), quorvel::recorder::kStateTopic,
                static_cast<unsigned long long>(stats.states),
                static_cast<unsigned long long>(stats.states - previous.states), MiB(stats.bytes),
                static_cast<unsigned long long>(stats.dropped));
    std::fflush(stdout);
    // A recorder error stops the loop early; the final lines report it.
    if (!stats.error.empty()) {
      break;
    }
    previous = stats;
    // Advances from the start in whole seconds, not from now, so reports do not drift. A late
    // report finds no time left and prints at once.
    next_report += std::chrono::seconds(1);
  }

  // Stops DDS before Finish, so no callback can record into a recorder that is finishing.
  reception.reset();  // no sample arrives after this
  const RecordingStats stats = recorder->Finish();
  std::printf("quorvel_record: %s: %llu commands, %llu states, %llu dropped, %.2f MiB\n", options.output.c_str(),
              static_cast<unsigned long long>(stats.commands), static_cast<unsigned long long>(stats.states),
              static_cast<unsigned long long>(stats.dropped), MiB(stats.bytes));
  if (!stats.error.empty()) {
    std::fprintf(stderr, "quorvel_record: the recording ended early: %s\n", stats.error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }

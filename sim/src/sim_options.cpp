/*
 * Turns the command-line arguments into SimOptions and provides the usage text. Only --help/-h and
 * --test-pattern stand alone; every other option consumes the following argument. An unknown
 * option or a missing value throws CommonException. Values are only parsed here: the ranges are
 * checked later by the Checked functions of Simulator and StateFaults. A repeated option
 * overwrites the earlier value, except --silence, which adds another window.
 */
#include "quorvel/sim/sim_options.hpp"

#include <charconv>
#include <cstdlib>

#include "quorvel/common/exception.hpp"

namespace quorvel::sim {
namespace {

using quorvel::common::CommonException;

// strtod must consume the whole text, so "5x" is rejected. The empty check is needed because for
// "" strtod leaves end at the terminating NUL and would otherwise yield 0. Words such as "nan" or
// "inf" parse here and are left for the later range checks to reject.
double ParseNumber(const std::string& option, const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0') {
    QV_THROW(CommonException, "option " + option + " needs a number, got \"" + text + "\"");
  }
  return value;
}

// from_chars accepts no sign, no whitespace and no trailing text, so "-1", " 3" and "3x" are
// rejected, and a value above the uint64_t range reports result_out_of_range.
uint64_t ParseSeed(const std::string& option, const std::string& text) {
  uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) {
    QV_THROW(CommonException, "option " + option +
                                  " needs a whole number from 0 to 18446744073709551615, got \"" +
                                  text + "\"");
  }
  return value;
}

// The text is split at the first colon: "2:0.5" gives a start of 2 s and a length of 0.5 s, while
// ":5" or "2:3:4" fails in ParseNumber on the empty or colon-bearing part.
SilenceWindow ParseSilence(const std::string& option, const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) {
    QV_THROW(CommonException,
             "option " + option + " needs START:SECONDS, got \"" + text + "\"");
  }
  return SilenceWindow{ParseNumber(option, text.substr(0, colon)),
                       ParseNumber(option, text.substr(colon + 1))};
}

}  // namespace

std::string SimUsage() {
  return "usage: quorvel_sim [--interface NAME] [--rate HZ] [--realtime-factor X]\n"
         "                   [--duration SECONDS] [--model FILE] [--silence START:SECONDS]...\n"
         "                   [--drop FRACTION] [--seed N] [--delay MS] [--test-pattern]\n"
         "                   [--trace FILE]\n"
         "  Plays the quadruped robot in DDS domain 0: reads \"rt/lowcmd\", publishes\n"
         "  \"rt/lowstate\". Defaults: interface lo, 500 Hz, real-time factor 1, run until\n"
         "  Ctrl-C, the model " + DefaultModelPath() + ".\n"
         "  Faults of the state samples, for tests (times in wall-clock seconds from the start):\n"
         "    --silence START:SECONDS  send no state from START for SECONDS; may be repeated\n"
         "    --drop FRACTION          lose that share of the state samples (0 to 1), picked at\n"
         "                             random, the same ones in every run with one --seed\n"
         "    --seed N                 the seed of the losses (default 1)\n"
         "    --delay MS               send each state sample MS milliseconds late (0 to 10000)\n"
         "    --test-pattern           send a pattern instead of the physics: every field a\n"
         "                             driver reads is the sample's number plus a fixed offset,\n"
         "                             so a mix of two samples shows\n"
         "  --trace FILE writes the trunk height every 10 ms of wall-clock time, a line\n"
         "  \"<system clock ns> <height m>\" each, for tests that watch the robot stand.\n"
         "  The summary at exit counts the state samples sent, dropped, withheld by a\n"
         "  silence and still delayed.\n";
}

// Options are read left to right, and --help does not stop the loop, so an invalid option after it
// still throws.
SimOptions ParseSimOptions(const std::vector<std::string>& arguments) {
  SimOptions options;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    if (option == "--help" || option == "-h") {
      options.help = true;
      continue;
    }
    if (option == "--test-pattern") {
      options.test_pattern = true;
      continue;
    }
    // An unrecognised flag in the last position lands here too, which is why the message names
    // both causes.
    if (i + 1 >= arguments.size()) {
      QV_THROW(CommonException, "unknown option or missing value: \"" + option + "\"");
    }
    // Consuming the value with ++i keeps it from being read as an option, even when it starts with
    // "--": "--interface --rate" sets the interface name to "--rate".
    const std::string& value = arguments[++i];
    if (option == "--interface") {
      options.network_interface = value;
    } else if (option == "--rate") {
      options.rate_hz = ParseNumber(option, value);
    } else if (option == "--realtime-factor") {
      options.realtime_factor = ParseNumber(option, value);
    } else if (option == "--duration") {
      options.duration_s = ParseNumber(option, value);
    } else if (option == "--model") {
      options.model_path = value;
    } else if (option == "--silence") {
      options.faults.silences.push_back(ParseSilence(option, value));
    } else if (option == "--drop") {
      options.faults.drop_fraction = ParseNumber(option, value);
    } else if (option == "--seed") {
      options.faults.seed = ParseSeed(option, value);
    } else if (option == "--delay") {
      options.faults.delay_ms = ParseNumber(option, value);
    } else if (option == "--trace") {
      options.trace_path = value;
    } else {
      QV_THROW(CommonException, "unknown option: \"" + option + "\"");
    }
  }
  return options;
}

}  // namespace quorvel::sim

// The simulated robot's settings and their command-line form.
// Used by the quorvel_sim program; the simulator's loop takes the settings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quorvel/sim/model_path.hpp"
#include "quorvel/sim/state_faults.hpp"

namespace quorvel::sim {

struct SimOptions {
  std::string network_interface = "lo";
  double rate_hz = 500.0;        // state samples per simulated second
  double realtime_factor = 1.0;  // simulated seconds per wall-clock second
  double duration_s = 0.0;       // wall-clock seconds to run; 0 runs until stopped
  std::string model_path = DefaultModelPath();
  uint32_t domain_id = 0;        // the robot's domain; tests may pick another
  StateFaultOptions faults;      // none by default
  bool test_pattern = false;     // state from test_pattern.hpp instead of the physics
  std::string trace_path;        // where the trunk height goes every 10 ms; "": nowhere
  bool help = false;             // --help: print the usage and do nothing else
};

// The usage text that --help prints.
std::string SimUsage();

// Reads the arguments after the program name: --interface NAME, --rate HZ,
// --realtime-factor X, --duration S, --model FILE, --silence START:SECONDS (repeatable),
// --drop FRACTION, --seed N, --delay MS, --test-pattern, --trace FILE, --help. Throws CommonException
// naming the argument for an unknown option, a missing value, a value that is not a
// number, a silence not of the form START:SECONDS, or a seed that is not a whole number
// from 0 to 2^64-1; ranges are checked by the simulator.
SimOptions ParseSimOptions(const std::vector<std::string>& arguments);

}  // namespace quorvel::sim

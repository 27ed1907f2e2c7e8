// Where the simulated robot's model lies when no --model is given: beside an installed
// quorvel_sim, wherever its prefix was moved, or else in the source tree it was built from.
// Used by the simulator's options.
#pragma once

#include <string>

namespace quorvel::sim {

// The installed model (QUORVEL_SIM_INSTALLED_MODEL, relative to the program's folder) when
// that file exists, else QUORVEL_SIM_MODEL. Reads the file system on each call.
std::string DefaultModelPath();

}  // namespace quorvel::sim

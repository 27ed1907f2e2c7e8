// Where the simulated robot's model lies when no --model is given: relative to the program's
// own folder, as installed (wherever its prefix was moved) and as in the build tree. Used by
// the simulator's options.
#pragma once

#include <string>

namespace quorvel::sim {

// The model at QUORVEL_SIM_INSTALLED_MODEL relative to the running program's folder, whether
// or not it exists (loading a missing one fails with its path).
std::string DefaultModelPath();

}  // namespace quorvel::sim

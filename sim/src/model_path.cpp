#include "quorvel/sim/model_path.hpp"

#include <filesystem>

#include "quorvel/common/os.hpp"

namespace quorvel::sim {

std::string DefaultModelPath() {
  const std::string program_directory = common::OsHelper::Instance()->GetProcessDirectory(false);
  // Without the program's folder a relative path would be taken from the working directory;
  // the bare relative path then fails to load with its name in the error.
  if (program_directory.empty()) {
    return QUORVEL_SIM_INSTALLED_MODEL;
  }
  return (std::filesystem::path(program_directory) / QUORVEL_SIM_INSTALLED_MODEL).lexically_normal().string();
}

}  // namespace quorvel::sim

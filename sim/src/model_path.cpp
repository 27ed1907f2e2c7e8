#include "quorvel/sim/model_path.hpp"

#include <filesystem>
#include <system_error>

#include "quorvel/common/os.hpp"

namespace quorvel::sim {

std::string DefaultModelPath() {
  const std::string program_directory = common::OsHelper::Instance()->GetProcessDirectory(false);
  // Without the program's folder a relative path would be taken from the working directory.
  if (!program_directory.empty()) {
    const std::filesystem::path installed =
        std::filesystem::path(program_directory) / QUORVEL_SIM_INSTALLED_MODEL;
    std::error_code error;
    if (std::filesystem::is_regular_file(installed, error)) {
      return installed.lexically_normal().string();
    }
  }
  return QUORVEL_SIM_MODEL;
}

}  // namespace quorvel::sim

// The log configuration reader (LogInitor::ParseConf) on arbitrary text: a configuration is
// refused with one of the library's exceptions, or read into policies that keep the bounds
// of the format. Stores are not built: a fuzzed configuration must not create files.
#include <cstddef>
#include <cstdint>
#include <string>

#include "quorvel/common/exception.hpp"
#include "quorvel/common/json/json.hpp"
#include "quorvel/common/log/log_decl.hpp"
#include "quorvel/common/log/log_initor.hpp"
#include "quorvel/common/string_tool.hpp"
#include "support/fuzz_check.hpp"

namespace {

using namespace quorvel::common;
using quorvel::fuzz::Require;

bool Trimmed(const std::string& text) {
  return !text.empty() && QV_TRIM_DELIM_STR.find(text.front()) == std::string::npos &&
         QV_TRIM_DELIM_STR.find(text.back()) == std::string::npos;
}

void CheckPolicies(const LogInitor& initor) {
  for (const auto& policy : initor.GetPolicies()) {
    Require(Trimmed(policy->tag), "a policy tag is trimmed and not empty");
    Require(policy->level >= QV_LOG_LEVEL_NONE && policy->level <= QV_LOG_LEVEL_ALL,
            "a policy level is a known level");
  }
  for (const auto& store : initor.GetStorePolicies()) {
    Require(store->type >= QV_LOG_STORE_FILEASYNC && store->type <= QV_LOG_STORE_STDERR,
            "a store type is a known type");
    Require(store->fileNumber >= 2 && store->fileNumber <= 1000, "a file number is within 2..1000");
    Require(store->fileSize >= 8388608 && store->fileSize <= 10737418240,
            "a file size is within 8 MiB..10 GiB");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LogInitor initor;
  try {
    initor.ParseConf(FromJsonString(std::string(reinterpret_cast<const char*>(data), size)));
  } catch (const Exception&) {
    return 0;
  }
  CheckPolicies(initor);
  return 0;
}

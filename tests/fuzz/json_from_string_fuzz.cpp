// FromJsonString on arbitrary text, then back and forth: whatever it accepts must write
// (compact and pretty) and read back to the same tree.
#include <cstddef>
#include <cstdint>
#include <string>

#include "quorvel/common/json/json.hpp"
#include "support/fuzz_check.hpp"
#include "support/json_tree.hpp"

using quorvel::common::Any;
using quorvel::common::FromJsonString;
using quorvel::common::JsonException;
using quorvel::common::ToJsonString;
using quorvel::fuzz::Require;
using quorvel::fuzz::SameJsonValue;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Any tree;
  try {
    tree = FromJsonString(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const JsonException&) {
    return 0;
  }
  // Everything the reader makes has a JSON form, so neither write may throw.
  for (const bool pretty : {false, true}) {
    const std::string text = ToJsonString(tree, pretty);
    Require(SameJsonValue(tree, FromJsonString(text)), "a parsed tree reads back unchanged");
  }
  return 0;
}

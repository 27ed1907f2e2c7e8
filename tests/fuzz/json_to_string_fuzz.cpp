// ToJsonString on trees of Any built from the input, then back: a tree of JSON kinds must
// write and read back to the same values; a tree holding a type or number without a JSON
// form must throw JsonException, never give text.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <string>

#include "quorvel/common/json/json.hpp"
#include "support/fuzz_check.hpp"
#include "support/json_tree.hpp"

namespace {

using quorvel::common::Any;
using quorvel::common::JsonArray;
using quorvel::common::JsonMap;

constexpr int kMaxDepth = 16;
constexpr size_t kMaxElements = 8;
constexpr size_t kMaxText = 32;

// Builds a tree from the input and records whether every value in it has a JSON form.
class TreeMaker {
 public:
  TreeMaker(const uint8_t* data, size_t size) : input_(data, size) {}

  Any Make(int depth) {
    switch (input_.ConsumeIntegralInRange<int>(0, 12)) {
      case 0: return Any();
      case 1: return Any(input_.ConsumeBool());
      case 2: return Any(input_.ConsumeRandomLengthString(kMaxText));
      case 3: return Any(input_.ConsumeIntegral<int>());
      case 4: return Any(input_.ConsumeIntegral<unsigned int>());
      case 5: return Any(input_.ConsumeIntegral<long>());
      case 6: return Any(input_.ConsumeIntegral<unsigned long>());
      case 7: return MakeFloating<double, uint64_t>();
      case 8: return MakeFloating<float, uint32_t>();
      case 9: writable_ = false; return Any(input_.ConsumeIntegral<short>());
      case 10: writable_ = false; return Any(input_.ConsumeIntegral<char>());
      case 11: return depth < kMaxDepth ? Any(MakeArray(depth + 1)) : Any();
      default: return depth < kMaxDepth ? Any(MakeMap(depth + 1)) : Any();
    }
  }

  bool ConsumeBool() { return input_.ConsumeBool(); }
  bool writable() const { return writable_; }

 private:
  // Any bit pattern, NaNs, infinities and subnormals included.
  template <typename Floating, typename Bits>
  Any MakeFloating() {
    const Bits bits = input_.ConsumeIntegral<Bits>();
    Floating value;
    std::memcpy(&value, &bits, sizeof value);
    writable_ = writable_ && std::isfinite(value);
    return Any(value);
  }

  JsonArray MakeArray(int depth) {
    JsonArray array(input_.ConsumeIntegralInRange<size_t>(0, kMaxElements));
    for (Any& element : array) element = Make(depth);
    return array;
  }

  JsonMap MakeMap(int depth) {
    JsonMap map;
    const size_t count = input_.ConsumeIntegralInRange<size_t>(0, kMaxElements);
    for (size_t i = 0; i < count; ++i) {
      std::string key = input_.ConsumeRandomLengthString(kMaxText);
      // A repeated key drops its value, and with it whatever that value had no JSON form for.
      const bool writable_before = writable_;
      writable_ = true;
      Any value = Make(depth);
      const bool value_writable = writable_;
      writable_ = writable_before;
      if (map.emplace(std::move(key), std::move(value)).second) {
        writable_ = writable_ && value_writable;
      }
    }
    return map;
  }

  FuzzedDataProvider input_;
  bool writable_ = true;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using quorvel::common::FromJsonString;
  using quorvel::common::JsonException;
  using quorvel::common::ToJsonString;
  using quorvel::fuzz::Require;

  TreeMaker maker(data, size);
  const bool pretty = maker.ConsumeBool();
  const Any tree = maker.Make(0);
  std::string text;
  try {
    text = ToJsonString(tree, pretty);
  } catch (const JsonException&) {
    Require(!maker.writable(), "a tree of JSON values writes");
    return 0;
  }
  Require(maker.writable(), "a value without a JSON form makes the write throw");
  Require(quorvel::fuzz::SameJsonValue(tree, FromJsonString(text)), "a written tree reads back");
  return 0;
}

/*
 * Checks that a tree of Any comes back from its JSON text unchanged, walking both trees together.
 * Integers of the four supported types are widened to one 128-bit value and must return in the
 * type the reader gives that value. Floats and doubles must return as a double within a small
 * tolerance. Booleans, strings, arrays and maps must match in type and content, and array elements
 * and map values are compared by calling SameJsonValue again. Any other type counts as a mismatch.
 */
#include "support/json_tree.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <typeinfo>

namespace quorvel::fuzz {
namespace {

using common::Any;
using common::AnyCast;
using common::JsonArray;
using common::JsonMap;

// Widens int, unsigned int, long and unsigned long to __int128, which holds every value of each of
// them, so values of different types can be compared directly. Any other type, short and char
// included, gives nullopt.
std::optional<__int128> IntegerValue(const Any& any) {
  const std::type_info& type = any.GetTypeInfo();
  if (type == typeid(int)) return AnyCast<int>(any);
  if (type == typeid(unsigned int)) return AnyCast<unsigned int>(any);
  if (type == typeid(long)) return AnyCast<long>(any);
  if (type == typeid(unsigned long)) return AnyCast<unsigned long>(any);
  return std::nullopt;
}

std::optional<double> FloatingValue(const Any& any) {
  if (any.GetTypeInfo() == typeid(double)) return AnyCast<double>(any);
  if (any.GetTypeInfo() == typeid(float)) return AnyCast<float>(any);
  return std::nullopt;
}

// Returns the first of int, unsigned int, long and unsigned long whose range holds the value. For
// example, 3000000000 is above the int maximum but fits a 32-bit unsigned int, so it gives
// unsigned int. With a 64-bit long, -3000000000 fails the first two checks and gives long.
const std::type_info& ReaderTypeOf(__int128 value) {
  if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max()) {
    return typeid(int);
  }
  if (value >= 0 && value <= std::numeric_limits<unsigned int>::max()) return typeid(unsigned int);
  if (value >= std::numeric_limits<long>::min() && value <= std::numeric_limits<long>::max()) {
    return typeid(long);
  }
  return typeid(unsigned long);
}

// The reader's default (not full) precision may miss the nearest double by a few units in
// the last place; below the normal range those units are absolute.
bool CloseDoubles(double written, double read) {
  // The tolerance is eight units of epsilon scaled by the larger magnitude, about 1.8e-15 around
  // 1.0. Near zero the floor of eight smallest subnormals takes over, so 0 and 4.9e-324 still
  // match.
  const double scale = std::max(std::fabs(written), std::fabs(read));
  const double tolerance = std::max(scale * 8 * std::numeric_limits<double>::epsilon(),
                                    8 * std::numeric_limits<double>::denorm_min());
  return std::fabs(written - read) <= tolerance;
}

bool SameArray(const JsonArray& written, const JsonArray& read) {
  // The four-iterator std::equal also returns false when the lengths differ.
  return std::equal(written.begin(), written.end(), read.begin(), read.end(), SameJsonValue);
}

// Entries are paired in iteration order, so both the keys and their order must agree, and each
// value must match.
bool SameMap(const JsonMap& written, const JsonMap& read) {
  return std::equal(written.begin(), written.end(), read.begin(), read.end(),
                    [](const auto& a, const auto& b) {
                      return a.first == b.first && SameJsonValue(a.second, b.second);
                    });
}

}  // namespace

bool SameJsonValue(const Any& written, const Any& read) {
  if (written.Empty()) return read.Empty();
  if (const auto integer = IntegerValue(written)) {
    // An integer must come back in the type ReaderTypeOf picks and with the same value. The two
    // optionals compare equal only when the read value is an integer too.
    return read.GetTypeInfo() == ReaderTypeOf(*integer) && IntegerValue(read) == integer;
  }
  if (const auto floating = FloatingValue(written)) {
    // A written float is widened to double before it is compared, and the read value must be a
    // double.
    return read.GetTypeInfo() == typeid(double) && CloseDoubles(*floating, AnyCast<double>(read));
  }
  if (written.GetTypeInfo() != read.GetTypeInfo()) return false;
  const std::type_info& type = written.GetTypeInfo();
  if (type == typeid(bool)) return AnyCast<bool>(written) == AnyCast<bool>(read);
  if (type == typeid(std::string)) {
    return AnyCast<std::string>(written) == AnyCast<std::string>(read);
  }
  if (type == typeid(JsonArray)) return SameArray(AnyCast<JsonArray>(written), AnyCast<JsonArray>(read));
  if (type == typeid(JsonMap)) return SameMap(AnyCast<JsonMap>(written), AnyCast<JsonMap>(read));
  return false;
}

}  // namespace quorvel::fuzz

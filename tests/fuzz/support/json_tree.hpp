// What a tree of Any must look like after a trip through JSON text, for the JSON fuzz targets.
#pragma once

#include "quorvel/common/any.hpp"

namespace quorvel::fuzz {

// Whether `read`, parsed from the JSON text written for `written`, holds the same value: the
// same shape, keys, strings and booleans; an empty Any as an empty Any; an integer of any
// type as the same value in the type the reader's range table gives it (int, unsigned int,
// long, unsigned long, the first that holds it); a double or float as a double within the
// reader's default precision.
bool SameJsonValue(const common::Any& written, const common::Any& read);

}  // namespace quorvel::fuzz

#pragma once

#include "vemo/core/Error.h"
#include "vemo/core/Result.h"
#include "vemo/core/Value.h"

#include <optional>

namespace vemo {

// Values of every kind in files that hold only JSON: data, dates and numbers that JSON cannot
// spell become one-member objects with a "$" key, and a real dictionary that would look like
// such a tag is wrapped so that it reads back as itself:
//
//   data                      {"$data": "<Base64>"}
//   date                      {"$date": <seconds since 1970>}
//   NaN, Infinity, -Infinity  {"$number": "NaN"}
//   {"$x": ...}               {"$dictionary": {"$x": ...}}
Value tagForJson(const Value& value);

// The inverse of tagForJson; the reason when a tag is malformed.
Result<Value> untagFromJson(const Value& json);

} // namespace vemo

#pragma once

#include "vemo/json/DBJsonBase.h"

#include <optional>
#include <string>
#include <string_view>

namespace vemo {

// One-call conversions between JSON text and values. Each makes a fresh parser or writer with
// the default settings; on failure it writes the error trace to the system log (one line,
// "-JSONValue failed. Error trace is: (...)" and so on) and returns nothing. They share no state
// and may run on any thread.

// A list or dictionary (top level must be an array or an object).
std::optional<DBJsonValue> JSONValue(std::string_view text);
// Any JSON value.
std::optional<DBJsonValue> JSONFragmentValue(std::string_view text);
// Compact JSON text of a list or dictionary.
std::optional<std::string> JSONRepresentation(const DBJsonValue& value);
// Compact JSON text of any value that can be written.
std::optional<std::string> JSONFragment(const DBJsonValue& value);

} // namespace vemo

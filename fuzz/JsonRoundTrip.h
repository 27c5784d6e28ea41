#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vemo::fuzz {

// The property the JSON fuzz target checks, shared with the test that replays the saved corpus.
//
// `input` is parsed as a fragment with no depth limit. A failure must leave a well-linked error
// trace and no value. A success must write (compactly, and indented with sorted keys) to texts
// that parse again to an equal value, and writing that value compactly again must give the very
// same text. Returns what went wrong, or nothing when the property holds.
std::optional<std::string> checkJsonRoundTrip(std::string_view input);

} // namespace vemo::fuzz

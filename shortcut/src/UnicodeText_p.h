#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Unicode operations on UTF-8 text that key names need, independent of the process locale.
namespace vemo::detail {

// Full case mappings of the root locale ("ß" upper-cases to "SS").
std::string uppercased(std::string_view text);
std::string lowercased(std::string_view text);

// Number of code points.
std::size_t characterCount(std::string_view text);

// Whether every character is a letter, mark, digit, punctuation or symbol, that is, none is a
// control, format, separator (space), private-use or unassigned character. False for text that is
// not valid UTF-8.
bool isPrintable(std::string_view text);

} // namespace vemo::detail

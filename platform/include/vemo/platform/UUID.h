#pragma once

#include <string>

namespace vemo {

// A new random (version 4, RFC 4122 variant) UUID in its 36-character text form: upper-case
// hexadecimal digits in groups of 8-4-4-4-12 separated by "-".
std::string uuidString();

} // namespace vemo

#pragma once

#include "vemo/core/Value.h"

#include <optional>
#include <string>
#include <string_view>

namespace vemo {

// Standard Base64 (RFC 4648, with padding, no line breaks), for storing bytes in text files.
std::string base64Encode(const Data& bytes);
// Nothing when the text is not canonical padded Base64.
std::optional<Data> base64Decode(std::string_view text);

} // namespace vemo

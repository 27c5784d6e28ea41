#pragma once

#include "vemo/core/Value.h"
#include "vemo/core/Result.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Conversions between UTF-8 text and bytes in another encoding named by its IANA name (or any
// alias the system's iconv knows, such as "UTF-8", "ISO-8859-1", "latin1", "US-ASCII",
// "windows-1252", "UTF-16", "UTF-16LE"). Conversions are strict: an unknown name, bytes that are
// not valid in the source encoding and characters the target encoding cannot represent all give
// an Error in kPOSIXErrorDomain (EINVAL for the name and for truncated input, EILSEQ for the rest)
// and no text. Decoding "UTF-16" honours a byte-order mark and otherwise reads big-endian;
// encoding to "UTF-16" writes a mark.
namespace vemo {

// The bytes, read in `encoding`, as UTF-8 text.
Result<std::string> decodeText(std::span<const std::uint8_t> bytes, std::string_view encoding);
// The UTF-8 text as bytes in `encoding`. The text must be valid UTF-8.
Result<Data> encodeText(std::string_view text, std::string_view encoding);

} // namespace vemo

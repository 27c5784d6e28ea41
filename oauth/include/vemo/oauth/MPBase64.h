#pragma once

#include <cstddef>
#include <cstdint>

// Base64 (RFC 4648 alphabet) on buffers the caller supplies; nothing is allocated. The encoder
// breaks its output into lines of 72 characters, each followed by CR LF; the decoder skips white
// space and bytes outside the alphabet and stops at the first "=".
namespace vemo {

// Output bytes MPBase64Encode needs for `inputLength` bytes: 4 characters per 3 input bytes
// (rounded up) plus 2 for every complete line of 72 characters. SIZE_MAX when that does not fit.
std::size_t MPBase64EncodedCapacity(std::size_t inputLength);

// Encodes the input. `outputLength` gives the buffer's size on entry and receives the number of
// bytes written; too small a buffer gives false and nothing written. No terminating zero.
bool MPBase64Encode(const std::uint8_t* input, std::size_t inputLength, char* output, std::size_t& outputLength);

// Output bytes MPBase64Decode needs for `inputLength` characters: 3 per 4, rounded up.
std::size_t MPBase64DecodedCapacity(std::size_t inputLength);

// Decodes the input. The whole buffer (its size as given on entry) is first filled with "."
// bytes; too small a buffer gives false. Otherwise `outputLength` receives the number of bytes
// decoded. Letters of the alphabet carry 6 bits each; "=" ends the data; white space, bytes of
// value 128 and above and other characters are skipped; a zero byte counts as the value 0. Bits
// that do not fill a whole byte at the end are dropped, so "QQ" decodes like "QQ==".
bool MPBase64Decode(const char* input, std::size_t inputLength, std::uint8_t* output, std::size_t& outputLength);

} // namespace vemo

/*
 * Converts bytes to and from base64 text in buffers the caller supplies. Each direction pairs a
 * capacity function with a worker: the caller sizes the buffer by the capacity, and the worker
 * returns false for a smaller buffer. Encoding writes padded four-character groups and ends each
 * 72-character line with CRLF. Decoding looks each byte up in a 256-entry table built at compile
 * time, skips bytes outside the alphabet and stops at the first "=".
 */
#include "vemo/oauth/MPBase64.h"

#include <array>
#include <cstring>
#include <limits>

namespace vemo {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// 72 is a multiple of 4, so a line always ends exactly after its 18th group, and endGroup can test
// for equality.
constexpr std::size_t kLineLength = 72;

enum : std::int8_t { kSkip = -1, kEnd = -2 };

// Decoding class of each byte: a 6-bit value, skipped (white space, bytes outside the alphabet and
// every byte from 128 up), or the end of the data ("=").
constexpr std::array<std::int8_t, 256> makeDecodingTable()
{
    std::array<std::int8_t, 256> table {};
    for (auto& entry : table)
        entry = kSkip;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    table['='] = kEnd;
    // A zero byte is not skipped: it carries the value 0.
    table[0] = 0;
    return table;
}

constexpr std::array<std::int8_t, 256> kDecodingTable = makeDecodingTable();

} // namespace

std::size_t MPBase64EncodedCapacity(std::size_t inputLength)
{
    constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
    // Groups round up: 4 input bytes give 2 groups, or 8 characters. 54 bytes give 18 groups, 72
    // characters and one line, so 74 with its CRLF.
    std::size_t groups = inputLength / 3 + (inputLength % 3 != 0);
    // A size whose count would overflow gives the maximum, and MPBase64Encode treats that value as
    // a refusal.
    if (groups > kMax / 4)
        return kMax;
    std::size_t characters = groups * 4;
    std::size_t lines = characters / kLineLength;
    if (characters > kMax - lines * 2)
        return kMax;
    return characters + lines * 2;
}

bool MPBase64Encode(const std::uint8_t* input, std::size_t inputLength, char* output, std::size_t& outputLength)
{
    std::size_t needed = MPBase64EncodedCapacity(inputLength);
    if (outputLength < needed || needed == std::numeric_limits<std::size_t>::max())
        return false;
    outputLength = needed;

    char* out = output;
    std::size_t lineFill = 0;
    auto endGroup = [&] {
        lineFill += 4;
        if (lineFill == kLineLength) {
            *out++ = '\r';
            *out++ = '\n';
            lineFill = 0;
        }
    };
    std::size_t i = 0;
    for (; inputLength - i >= 3; i += 3) {
        std::uint32_t bits = (std::uint32_t {input[i]} << 16) | (std::uint32_t {input[i + 1]} << 8) | input[i + 2];
        *out++ = kAlphabet[(bits >> 18) & 0x3F];
        *out++ = kAlphabet[(bits >> 12) & 0x3F];
        *out++ = kAlphabet[(bits >> 6) & 0x3F];
        *out++ = kAlphabet[bits & 0x3F];
        endGroup();
    }
    // One leftover byte gives two characters and "==", two leftover bytes give three characters
    // and "=". The padded group still counts toward the line.
    if (std::size_t left = inputLength - i; left > 0) {
        std::uint32_t bits = std::uint32_t {input[i]} << 16;
        if (left == 2)
            bits |= std::uint32_t {input[i + 1]} << 8;
        *out++ = kAlphabet[(bits >> 18) & 0x3F];
        *out++ = kAlphabet[(bits >> 12) & 0x3F];
        *out++ = left == 2 ? kAlphabet[(bits >> 6) & 0x3F] : '=';
        *out++ = '=';
        endGroup();
    }
    return true;
}

std::size_t MPBase64DecodedCapacity(std::size_t inputLength)
{
    return (inputLength / 4 + (inputLength % 4 != 0)) * 3;
}

bool MPBase64Decode(const char* input, std::size_t inputLength, std::uint8_t* output, std::size_t& outputLength)
{
    if (outputLength > 0)
        std::memset(output, '.', outputLength);
    // The capacity assumes no character is skipped: each started group of four may give three
    // bytes, so 5 characters need room for 6.
    if (outputLength < MPBase64DecodedCapacity(inputLength))
        return false;

    std::size_t written = 0;
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (std::size_t i = 0; i < inputLength; ++i) {
        std::int8_t sextet = kDecodingTable[static_cast<unsigned char>(input[i])];
        if (sextet == kEnd)
            break;
        if (sextet == kSkip)
            continue;
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(sextet);
        bits += 6;
        // Each sextet adds 6 bits, and once 8 or more are held the top 8 leave as one byte.
        // Traced: bits run 6, 12→4, 10→2, 8→0, so four sextets give three bytes. Two sextets give
        // one byte, and their last 4 bits are dropped at the end.
        if (bits >= 8) {
            bits -= 8;
            output[written++] = static_cast<std::uint8_t>(accumulator >> bits);
            accumulator &= (1u << bits) - 1;
        }
    }
    // outputLength becomes the number of bytes written. This can be less than the capacity when
    // there is padding, white space or other skipped bytes.
    outputLength = written;
    return true;
}

} // namespace vemo

/*
 * Encodes bytes as standard Base64 (alphabet "A–Z a–z 0–9 + /", padded with '=') and decodes it
 * strictly. Decoding turns each group of four characters into up to three bytes through a
 * 256-entry lookup table. A text whose length is not a multiple of 4, or that holds any character
 * outside the alphabet, gives nothing; an empty text gives empty data.
 */
#include "vemo/platform/Base64.h"

#include <array>

namespace vemo {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte that is not one of the 64 alphabet characters maps to -1, which marks it as invalid
// when decoding; '=' is handled before this table is consulted.
constexpr std::array<std::int8_t, 256> decodingTable()
{
    std::array<std::int8_t, 256> table {};
    for (auto& entry : table)
        entry = -1;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

constexpr auto kDecoding = decodingTable();

} // namespace

std::string base64Encode(const Data& bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t n = (std::uint32_t {bytes[i]} << 16) | (std::uint32_t {bytes[i + 1]} << 8) | bytes[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    // A final one or two bytes are padded to four characters. For example, "Ma" (0x4D 0x61) gives
    // n = 0x4D6100, whose 6-bit groups 19, 22 and 4 spell "TWE", followed by one '='.
    if (std::size_t rest = bytes.size() - i) {
        std::uint32_t n = std::uint32_t {bytes[i]} << 16;
        if (rest == 2)
            n |= std::uint32_t {bytes[i + 1]} << 8;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<Data> base64Decode(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    Data out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int padding = 0;
        std::uint32_t n = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            char c = text[i + j];
            // '=' is accepted only in the last group and only in its third or fourth place, so
            // "A===" and padding in an earlier group are rejected. Shifting n keeps the real
            // digits in their byte positions.
            if (c == '=' && last && j >= 2) {
                ++padding;
                n <<= 6;
                continue;
            }
            std::int8_t digit = kDecoding[static_cast<unsigned char>(c)];
            // Any alphabet digit after a '=' (as in "AA=A") is rejected.
            if (digit < 0 || padding)
                return std::nullopt;
            n = (n << 6) | static_cast<std::uint32_t>(digit);
        }
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        // Two '=' leave one byte and one '=' leaves two.
        if (padding < 2)
            out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (padding < 1)
            out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

} // namespace vemo

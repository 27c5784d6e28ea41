#pragma once

// Byte-level helpers shared by the parser and the writer: finding the end of a run of ordinary
// string bytes and checking that a run is well-formed UTF-8.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vemo::jsontext {

// The stop set: the bytes that end a run of ordinary string bytes when parsing, and the bytes
// that must be escaped when writing: the double quote, the backslash and every byte below 0x20
// (NUL included).
struct StopSet {
    bool stop[256] = {};
    constexpr StopSet()
    {
        for (int b = 0; b < 0x20; ++b)
            stop[b] = true;
        stop[static_cast<unsigned char>('"')] = true;
        stop[static_cast<unsigned char>('\\')] = true;
    }
};
inline constexpr StopSet kStopSet;

inline bool isStopByte(char c) noexcept
{
    return kStopSet.stop[static_cast<unsigned char>(c)];
}

// The first byte of [p, end) in the stop set, or end. `nonAscii` is set when some byte before
// the returned position is 0x80 or above, so that only such runs need a UTF-8 check.
inline const char* findStop(const char* p, const char* end, bool& nonAscii) noexcept
{
    std::uint32_t high = 0;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i lastControl = _mm_set1_epi8(0x1F);
    // Stop bytes in a block of 16, as a bit mask.
    auto stops = [&](__m128i bytes) {
        // min(b, 0x1F) == b exactly when b <= 0x1F, compared unsigned.
        __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, lastControl), bytes);
        __m128i hit
            = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)), control);
        return static_cast<std::uint32_t>(_mm_movemask_epi8(hit));
    };
    auto highBits = [](__m128i bytes) { return static_cast<std::uint32_t>(_mm_movemask_epi8(bytes)); };
    auto found = [&](std::uint32_t stopMask, std::uint32_t highMask) {
        unsigned offset = static_cast<unsigned>(std::countr_zero(stopMask));
        high |= highMask & ((std::uint32_t {1} << offset) - 1);
        nonAscii = high != 0;
        return p + offset;
    };
    // Two blocks per step: long texts are common, and this halves the loop overhead.
    while (end - p >= 32) {
        __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        std::uint32_t stopMask = stops(first) | stops(second) << 16;
        std::uint32_t highMask = highBits(first) | highBits(second) << 16;
        if (stopMask != 0)
            return found(stopMask, highMask);
        high |= highMask;
        p += 32;
    }
    if (end - p >= 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (std::uint32_t stopMask = stops(bytes))
            return found(stopMask, highBits(bytes));
        high |= highBits(bytes);
        p += 16;
    }
#endif
    for (; p != end; ++p) {
        unsigned char b = static_cast<unsigned char>(*p);
        if (kStopSet.stop[b])
            break;
        high |= b & 0x80u;
    }
    nonAscii = high != 0;
    return p;
}

inline bool isWhitespace(char c) noexcept
{
    // Space, and tab through carriage return: vertical tab and form feed count too.
    auto b = static_cast<unsigned char>(c);
    return b == ' ' || (b >= '\t' && b <= '\r');
}

// The first byte of [p, end) that is not whitespace, or end. Pretty-printed documents are mostly
// indentation, so runs longer than a byte or two are skipped sixteen bytes at a time.
inline const char* skipWhitespace(const char* p, const char* end) noexcept
{
    if (p == end || !isWhitespace(*p))
        return p;
    ++p;
    if (p == end || !isWhitespace(*p))
        return p;
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i span = _mm_set1_epi8('\r' - '\t');
    while (end - p >= 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // b - '\t' <= '\r' - '\t', compared unsigned, picks tab through carriage return.
        __m128i shifted = _mm_sub_epi8(bytes, tab);
        __m128i controls = _mm_cmpeq_epi8(_mm_min_epu8(shifted, span), shifted);
        __m128i blank = _mm_or_si128(_mm_cmpeq_epi8(bytes, space), controls);
        unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(blank)) & 0xFFFFu;
        if (other != 0)
            return p + std::countr_zero(other);
        p += 16;
    }
#endif
    while (p != end && isWhitespace(*p))
        ++p;
    return p;
}

// The first byte of the first ill-formed sequence in [p, end), or nullptr when the whole range is
// well-formed UTF-8 (shortest forms only, no surrogates, nothing above U+10FFFF).
inline const char* findInvalidUtf8(const char* p, const char* end) noexcept
{
    auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u; };
    while (p != end) {
        unsigned char lead = static_cast<unsigned char>(*p);
        if (lead < 0x80) {
            // Skip ASCII in blocks; text in other scripts still has ASCII stretches (spaces,
            // digits, markup).
#if defined(__SSE2__)
            while (end - p >= 16) {
                auto high
                    = static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
                if (high != 0) {
                    p += std::countr_zero(high);
                    break;
                }
                p += 16;
            }
#endif
            while (p != end && static_cast<unsigned char>(*p) < 0x80)
                ++p;
            continue;
        }
        std::ptrdiff_t left = end - p;
        if ((lead & 0xF0u) == 0xE0u) {
            // Three bytes, the form of most non-Latin scripts: U+0800 to U+FFFF, no surrogates.
            if (left < 3 || !continuation(p[1]) || !continuation(p[2]))
                return p;
            unsigned cp = (lead & 0x0Fu) << 12 | (static_cast<unsigned char>(p[1]) & 0x3Fu) << 6
                | (static_cast<unsigned char>(p[2]) & 0x3Fu);
            if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))
                return p;
            p += 3;
            continue;
        }
        if ((lead & 0xE0u) == 0xC0u) {
            if (lead < 0xC2 || left < 2 || !continuation(p[1]))
                return p; // overlong, or cut short
            p += 2;
            continue;
        }
        if (lead >= 0xF0 && lead < 0xF5) {
            if (left < 4 || !continuation(p[1]) || !continuation(p[2]) || !continuation(p[3]))
                return p;
            unsigned char second = static_cast<unsigned char>(p[1]);
            if ((lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
                return p; // overlong, or above U+10FFFF
            p += 4;
            continue;
        }
        return p; // a continuation byte first, or a byte that never occurs in UTF-8
    }
    return nullptr;
}

} // namespace vemo::jsontext

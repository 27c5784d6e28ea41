#pragma once

// Byte-level helpers shared by the parser and the writer: finding the end of a run of ordinary
// string bytes and checking that a run is well-formed UTF-8.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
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

#if defined(__x86_64__) || defined(__i386__)
#define VEMO_JSON_HAVE_SSSE3_UTF8 1

// Whole-range UTF-8 validation sixteen bytes at a time, with the lookup-table method of Keiser
// and Lemire ("Validating UTF-8 in less than one instruction per byte", 2021): the error classes
// of each pair of neighbouring bytes come from three table lookups on their nibbles, and the
// continuation bytes that three- and four-byte leads require are checked with saturating
// subtractions. Needs SSSE3 (pshufb, palignr), which is checked at run time.
struct Utf8Checker {
    static constexpr std::uint8_t kTooShort = 1 << 0, kTooLong = 1 << 1, kOverlong3 = 1 << 2, kTooLarge = 1 << 3,
                                  kSurrogate = 1 << 4, kOverlong2 = 1 << 5, kTooLarge1000 = 1 << 6, kOverlong4 = 1 << 6,
                                  kTwoConts = 1 << 7;
    static constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;
    static constexpr std::uint8_t kBig = kCarry | kTooLarge | kTooLarge1000;
    // Error classes of the first byte of a pair, by its high and by its low nibble, and of the
    // second byte by its high nibble.
    alignas(16) static constexpr std::uint8_t kFirstHigh[16] = {kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
        kTooLong, kTooLong, kTooLong, kTwoConts, kTwoConts, kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort,
        kTooShort | kOverlong3 | kSurrogate, kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};
    alignas(16) static constexpr std::uint8_t kFirstLow[16]
        = {kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry, kCarry | kTooLarge, kBig,
            kBig, kBig, kBig, kBig, kBig, kBig, kBig, kBig | kSurrogate, kBig, kBig};
    alignas(16) static constexpr std::uint8_t kSecondHigh[16] = {kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
        kTooShort, kTooShort, kTooShort, kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
        kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
        kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
        kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge, kTooShort, kTooShort, kTooShort, kTooShort};
    // The most a block's last three bytes may be without leaving a sequence open.
    alignas(16) static constexpr std::uint8_t kLastComplete[16]
        = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0xF0 - 1, 0xE0 - 1, 0xC0 - 1};

    __m128i error = _mm_setzero_si128();
    __m128i previous = _mm_setzero_si128();
    __m128i previousIncomplete = _mm_setzero_si128();

    static __m128i load(const std::uint8_t (&table)[16])
    {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(table));
    }

    __attribute__((target("ssse3"))) void check(__m128i input) noexcept
    {
        if (_mm_movemask_epi8(input) == 0) {
            // All ASCII: only a sequence left open by the previous block can be wrong.
            error = _mm_or_si128(error, previousIncomplete);
            previous = input;
            previousIncomplete = _mm_setzero_si128();
            return;
        }
        const __m128i lowNibble = _mm_set1_epi8(0x0F);
        __m128i prev1 = _mm_alignr_epi8(input, previous, 15);
        __m128i classes = _mm_and_si128(
            _mm_and_si128(_mm_shuffle_epi8(load(kFirstHigh), _mm_and_si128(_mm_srli_epi16(prev1, 4), lowNibble)),
                _mm_shuffle_epi8(load(kFirstLow), _mm_and_si128(prev1, lowNibble))),
            _mm_shuffle_epi8(load(kSecondHigh), _mm_and_si128(_mm_srli_epi16(input, 4), lowNibble)));
        __m128i prev2 = _mm_alignr_epi8(input, previous, 14);
        __m128i prev3 = _mm_alignr_epi8(input, previous, 13);
        __m128i thirdByte = _mm_subs_epu8(prev2, _mm_set1_epi8(static_cast<char>(0xE0 - 0x80)));
        __m128i fourthByte = _mm_subs_epu8(prev3, _mm_set1_epi8(static_cast<char>(0xF0 - 0x80)));
        __m128i mustContinue
            = _mm_and_si128(_mm_or_si128(thirdByte, fourthByte), _mm_set1_epi8(static_cast<char>(0x80)));
        error = _mm_or_si128(error, _mm_xor_si128(mustContinue, classes));
        previousIncomplete = _mm_subs_epu8(input, load(kLastComplete));
        previous = input;
    }
};

__attribute__((target("ssse3"))) inline bool isValidUtf8Ssse3(const char* p, const char* end) noexcept
{
    Utf8Checker checker;
    for (; end - p >= 16; p += 16)
        checker.check(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    if (p != end) {
        // The tail, padded with NULs (ASCII), which also catches a sequence cut short at the end.
        alignas(16) char tail[16] = {};
        std::memcpy(tail, p, static_cast<std::size_t>(end - p));
        checker.check(_mm_load_si128(reinterpret_cast<const __m128i*>(tail)));
    }
    __m128i error = _mm_or_si128(checker.error, checker.previousIncomplete);
    return _mm_movemask_epi8(_mm_cmpeq_epi8(error, _mm_setzero_si128())) == 0xFFFF;
}

inline bool haveSsse3() noexcept
{
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}
#endif

// As findInvalidUtf8, using the vector check where the processor has it; the byte-by-byte scan
// then only runs to find where an ill-formed range goes wrong.
inline const char* findInvalidUtf8Fast(const char* p, const char* end) noexcept
{
#if defined(VEMO_JSON_HAVE_SSSE3_UTF8)
    if (haveSsse3() && isValidUtf8Ssse3(p, end))
        return nullptr;
#endif
    return findInvalidUtf8(p, end);
}

} // namespace vemo::jsontext

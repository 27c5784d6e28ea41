/*
 * Tests the Base64 functions: the capacities reported for encoding and decoding, and encoding into
 * 72-character lines broken by CR LF. It also covers lenient decoding, refusal of buffers that are
 * too small, round trips over lengths 0 to 300, and that neither call allocates. The encode and
 * decode helpers size a string by the reported capacity, pass that size in as the room, and shrink
 * the string to the length the call hands back. A replaced global operator new counts allocations
 * for the last test.
 */
#include "vemo/oauth/MPBase64.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <vector>

// Counts every allocation of this test program, so that a test can show a call allocates nothing.
// AddressSanitizer brings its own operator new; under it the count is not taken.
#if defined(__SANITIZE_ADDRESS__)
#define VEMO_COUNTS_ALLOCATIONS 0
#else
// Counting replaces the global operator new and both plain deletes, so every allocation in the
// program passes through the counter, whether it comes from the tests or the library.
#define VEMO_COUNTS_ALLOCATIONS 1
namespace {
std::atomic<std::size_t> allocationCount {0};
}

void* operator new(std::size_t size)
{
    ++allocationCount;
    // malloc(0) may return null, which would be taken as failure, so a zero-size request asks for
    // one byte.
    if (void* block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}

// The deletes are replaced along with new because blocks now come from malloc and must go back
// through free.
void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}
#endif

using namespace vemo;

namespace {

std::string encode(const std::string& input)
{
    // Length goes in as the room available and comes back as the count written, so the string is
    // cut to the actual output.
    std::string output(MPBase64EncodedCapacity(input.size()), '\0');
    std::size_t length = output.size();
    EXPECT_TRUE(
        MPBase64Encode(reinterpret_cast<const std::uint8_t*>(input.data()), input.size(), output.data(), length));
    output.resize(length);
    return output;
}

std::string decode(const std::string& input)
{
    std::string output(MPBase64DecodedCapacity(input.size()), '\0');
    std::size_t length = output.size();
    EXPECT_TRUE(MPBase64Decode(input.data(), input.size(), reinterpret_cast<std::uint8_t*>(output.data()), length));
    output.resize(length);
    return output;
}

TEST(MPBase64, Capacities)
{
    struct Row {
        std::size_t input, encoded, decoded;
    };
    // Encoded capacity is four characters per started group of three bytes, plus two for each full
    // 72-character line. For example, 55 bytes make 19 groups, giving 76 characters and one CR LF,
    // so 78. Decoded capacity is three bytes per started group of four characters, so 4 characters
    // give 3 and 5 give 6.
    const Row rows[] = {
        {0, 0, 0},
        {1, 4, 3},
        {2, 4, 3},
        {3, 4, 3},
        {4, 8, 3},
        {5, 8, 6},
        {20, 28, 15},
        {53, 72 + 2, 42},
        {54, 72 + 2, 42},
        {55, 76 + 2, 42},
        {57, 76 + 2, 45},
        {108, 144 + 4, 81},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(MPBase64EncodedCapacity(row.input), row.encoded) << row.input;
        EXPECT_EQ(MPBase64DecodedCapacity(row.input), row.decoded) << row.input;
    }
    // At the top of the range the encoded capacity saturates at the maximum instead of wrapping,
    // also for kMax/4*3 once line breaks are added. The decoded capacity keeps its ceiling
    // formula, which stays near three quarters of kMax.
    constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
    EXPECT_EQ(MPBase64EncodedCapacity(kMax), kMax);
    EXPECT_EQ(MPBase64EncodedCapacity(kMax / 4 * 3), kMax);
    EXPECT_EQ(MPBase64DecodedCapacity(kMax), (kMax / 4 + 1) * 3);
}

TEST(MPBase64, Encode)
{
    struct Row {
        std::string input, expected;
    };
    const Row rows[] = {
        // RFC 4648 section 10.
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xFB\xFF\xBF", 3), "+/+/"},
        {std::string(3, '\0'), "AAAA"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(encode(row.input), row.expected) << row.input;

    // A line holds 72 characters; a group that completes one is followed by CR LF.
    std::string lines54 = encode(std::string(54, 'x'));
    EXPECT_EQ(lines54.size(), 74u);
    EXPECT_EQ(lines54.substr(72), "\r\n");
    EXPECT_EQ(lines54.find_first_not_of("eHh4"), 72u);
    // 57 bytes put one more group after the break: 72 + 2 + 4 = 78.
    std::string lines57 = encode(std::string(57, 'x'));
    EXPECT_EQ(lines57.size(), 78u);
    EXPECT_EQ(lines57.substr(72, 2), "\r\n");
    EXPECT_EQ(lines57.substr(74), "eHh4");
    // 56 bytes leave two in the last group, which is padded with one '='.
    std::string lines56 = encode(std::string(56, 'x'));
    EXPECT_EQ(lines56.substr(72), "\r\neHg=");
    // 108 bytes fill two lines, each followed by CR LF: 2 × 74 = 148.
    std::string twoLines = encode(std::string(108, 'x'));
    EXPECT_EQ(twoLines.size(), 148u);
    EXPECT_EQ(twoLines.substr(72, 2), "\r\n");
    EXPECT_EQ(twoLines.substr(146), "\r\n");
}

TEST(MPBase64, EncodeRefusesASmallBuffer)
{
    const std::uint8_t input[] = {1, 2, 3, 4};
    char output[8];
    std::fill(std::begin(output), std::end(output), '#');
    // Four bytes need eight characters. With room for only seven, the call fails and leaves both
    // the length and every byte of the buffer untouched.
    std::size_t length = 7;
    EXPECT_FALSE(MPBase64Encode(input, sizeof input, output, length));
    EXPECT_EQ(length, 7u);
    EXPECT_EQ(std::string(output, 8), std::string(8, '#'));

    length = 9; // more than enough: the length comes back as what was written
    char roomy[9];
    EXPECT_TRUE(MPBase64Encode(input, sizeof input, roomy, length));
    EXPECT_EQ(std::string(roomy, length), "AQIDBA==");
}

TEST(MPBase64, Decode)
{
    struct Row {
        std::string input, expected;
    };
    // Decoding is lenient. Padding is optional, and a lone leftover character yields nothing
    // because six bits make no byte. White space is skipped like any other byte outside the
    // alphabet.
    const Row rows[] = {
        {"QQ==", "A"},
        {"QQ", "A"},
        {"QQ=", "A"},
        {"QUJD", "ABC"},
        {"QU JD", "ABC"},
        {"QUI", "AB"},
        {"QUI=", "AB"},
        {"Q", ""},
        {"", ""},
        {"QU\r\nJD\t\v\f", "ABC"},
        // Bytes outside the alphabet are skipped, not errors.
        {"Q!U*J-D", "ABC"},
        {"QU\xC3\xA9JD", "ABC"},
        // Decoding ends at the first "=", wherever it stands.
        {"QQ==QUJD", "A"},
        {"QU =JD", "A"},
        {"=QUJD", ""},
        // A zero byte is the value 0.
        {std::string(4, '\0'), std::string(3, '\0')},
        {"Zm9vYmFy", "foobar"},
        {"+/+/", "\xFB\xFF\xBF"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(decode(row.input), row.expected) << row.input;
}

TEST(MPBase64, DecodeRefusesASmallBufferAndFillsItWithDots)
{
    // Three decoded bytes do not fit in two, so the call fails and keeps the length.
    std::uint8_t output[2] = {0, 0};
    std::size_t length = 2;
    EXPECT_FALSE(MPBase64Decode("QUJD", 4, output, length));
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(output[0], '.');
    EXPECT_EQ(output[1], '.');

    // Room beyond what is decoded keeps the dots.
    std::uint8_t roomy[6] = {};
    length = sizeof roomy;
    EXPECT_TRUE(MPBase64Decode("QQ==", 4, roomy, length));
    EXPECT_EQ(length, 1u);
    // The buffer started zeroed, so the call wrote dots over all six bytes and the decoded 'A'
    // over the first.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(roomy), 6), "A.....");
}

TEST(MPBase64, RoundTripsEveryLength)
{
    // Lengths 0 to 300 cover every remainder modulo 3 and outputs with zero to five line breaks.
    // The byte pattern mixes i and n so that each length gets different data.
    for (std::size_t n = 0; n <= 300; ++n) {
        std::string input(n, '\0');
        for (std::size_t i = 0; i < n; ++i)
            input[i] = static_cast<char>((i * 37 + n) & 0xFF);
        std::string encoded = encode(input);
        // The output length equals the capacity exactly, so for encoding the capacity is the true
        // size and not only a bound.
        ASSERT_EQ(encoded.size(), MPBase64EncodedCapacity(n)) << n;
        ASSERT_EQ(decode(encoded), input) << n;
    }
}

TEST(MPBase64, AllocatesNothing)
{
#if !VEMO_COUNTS_ALLOCATIONS
    GTEST_SKIP() << "allocations are not counted under AddressSanitizer";
#else
    // Only stack buffers are used, so any allocation counted between the two loads comes from the
    // Base64 calls. 200 bytes encode to 268 characters plus three CR LF, 274 in all, which fits in
    // 300.
    std::uint8_t bytes[200];
    for (std::size_t i = 0; i < sizeof bytes; ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    char encoded[300];
    std::uint8_t decoded[300];

    // Results are checked only after the second load, since a failing EXPECT may allocate inside
    // the measured span.
    std::size_t before = allocationCount.load();
    std::size_t encodedLength = sizeof encoded;
    bool encodedOK = MPBase64Encode(bytes, sizeof bytes, encoded, encodedLength);
    std::size_t decodedLength = sizeof decoded;
    bool decodedOK = MPBase64Decode(encoded, encodedLength, decoded, decodedLength);
    std::size_t after = allocationCount.load();

    EXPECT_TRUE(encodedOK);
    EXPECT_TRUE(decodedOK);
    EXPECT_EQ(decodedLength, sizeof bytes);
    EXPECT_EQ(after, before);
#endif
}

} // namespace

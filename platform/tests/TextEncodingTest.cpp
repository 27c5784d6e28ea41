/*
 * Checks decodeText and encodeText by encoding name. It covers round trips, the UTF-16 byte-order
 * mark, long input, and the errors for unknown names and for invalid or incomplete bytes. The
 * errors are POSIX errors whose description names the encoding and a byte offset.
 */
#include "vemo/platform/TextEncoding.h"

#include "vemo/platform/PosixError.h"

#include <gtest/gtest.h>

#include <errno.h>

using namespace vemo;

namespace {

// Each int keeps only its low 8 bits.
Data bytesOf(std::initializer_list<int> values)
{
    Data bytes;
    for (int v : values)
        bytes.push_back(static_cast<std::uint8_t>(v));
    return bytes;
}

} // namespace

// Every row must round-trip: decoding the bytes gives the text, and encoding the text gives the
// same bytes. Aliases such as "latin1" are accepted. The UTF-16 rows hold a character outside the
// basic plane, so they check surrogate pairs in both byte orders.
TEST(TextEncoding, DecodesAndEncodesByName)
{
    struct Row {
        const char* encoding;
        Data bytes;
        std::string text;
    } rows[] = {
        {"UTF-8", bytesOf({0x63, 0x61, 0x66, 0xC3, 0xA9}), "caf\u00e9"},
        {"ISO-8859-1", bytesOf({0x63, 0x61, 0x66, 0xE9}), "caf\u00e9"},
        {"latin1", bytesOf({0xFF}), "\u00ff"},
        {"US-ASCII", bytesOf({0x41, 0x7E}), "A~"},
        {"windows-1252", bytesOf({0x80, 0x20, 0x93, 0x71, 0x94}), "\u20ac \u201cq\u201d"},
        {"UTF-16BE", bytesOf({0x00, 0x41, 0xD8, 0x3D, 0xDE, 0x00}), "A\U0001F600"},
        {"UTF-16LE", bytesOf({0x41, 0x00, 0x3D, 0xD8, 0x00, 0xDE}), "A\U0001F600"},
        {"UTF-8", {}, ""},
    };
    for (const auto& row : rows) {
        auto decoded = decodeText(row.bytes, row.encoding);
        ASSERT_TRUE(decoded) << row.encoding << ": " << decoded.error().toString();
        EXPECT_EQ(*decoded, row.text) << row.encoding;
        auto encoded = encodeText(row.text, row.encoding);
        ASSERT_TRUE(encoded) << row.encoding << ": " << encoded.error().toString();
        EXPECT_EQ(*encoded, row.bytes) << row.encoding;
    }
}

TEST(TextEncoding, UTF16HonoursTheByteOrderMark)
{
    // With plain "UTF-16", a leading mark chooses the byte order and is not part of the text. With
    // no mark, the input is read big-endian.
    EXPECT_EQ(*decodeText(bytesOf({0xFF, 0xFE, 0x41, 0x00}), "UTF-16"), "A");
    EXPECT_EQ(*decodeText(bytesOf({0xFE, 0xFF, 0x00, 0x41}), "UTF-16"), "A");
    EXPECT_EQ(*decodeText(bytesOf({0x00, 0x41}), "UTF-16"), "A") << "no mark reads big-endian";

    const std::string text = "Gr\u00fc\u00dfe \u65e5\u672c \U0001F600";
    // Encoding to plain "UTF-16" writes a mark, in either order, which decoding then honours.
    auto encoded = encodeText(text, "UTF-16");
    ASSERT_TRUE(encoded);
    ASSERT_GE(encoded->size(), 2u);
    EXPECT_TRUE(((*encoded)[0] == 0xFF && (*encoded)[1] == 0xFE) || ((*encoded)[0] == 0xFE && (*encoded)[1] == 0xFF))
        << "encoded UTF-16 starts with a byte-order mark";
    EXPECT_EQ(*decodeText(*encoded, "UTF-16"), text);
}

// Each of the 5000 repetitions holds two characters that each fit in one 16-bit unit. That is
// 10000 units of 2 bytes, 20000 bytes in all, so any dropped part of a long text would show in the
// size.
TEST(TextEncoding, LongTextsConvertWhole)
{
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += "\u00e9\u20ac";
    auto encoded = encodeText(text, "UTF-16LE");
    ASSERT_TRUE(encoded);
    EXPECT_EQ(encoded->size(), 20000u);
    EXPECT_EQ(*decodeText(*encoded, "UTF-16LE"), text);
}

// Each Result is computed when the array is built. EINVAL stands for an unknown name or for input
// that ends inside a character, and EILSEQ for invalid bytes. The offset is that of the first byte
// of the bad character. A "//IGNORE" suffix is refused as an unknown name, so lossy conversion
// cannot be asked for through the name.
TEST(TextEncoding, RefusesUnknownNamesAndInvalidBytes)
{
    struct Row {
        const char* what;
        Result<std::string> result;
        int code;
        const char* description;
    } rows[] = {
        {"unknown name", decodeText(bytesOf({0x41}), "NO-SUCH-ENCODING"), EINVAL,
            "Unknown text encoding: NO-SUCH-ENCODING"},
        {"empty name", decodeText(bytesOf({0x41}), ""), EINVAL, "Unknown text encoding: "},
        {"lossy suffix", decodeText(bytesOf({0xC3, 0x28}), "UTF-8//IGNORE"), EINVAL,
            "Unknown text encoding: UTF-8//IGNORE"},
        {"invalid UTF-8", decodeText(bytesOf({0x41, 0xC3, 0x28}), "UTF-8"), EILSEQ,
            "Invalid or unrepresentable character for UTF-8 at byte offset 1"},
        {"overlong UTF-8", decodeText(bytesOf({0xC0, 0xAF}), "UTF-8"), EILSEQ,
            "Invalid or unrepresentable character for UTF-8 at byte offset 0"},
        {"UTF-8 surrogate", decodeText(bytesOf({0xED, 0xA0, 0x80}), "UTF-8"), EILSEQ,
            "Invalid or unrepresentable character for UTF-8 at byte offset 0"},
        {"truncated UTF-8", decodeText(bytesOf({0x41, 0xE2, 0x82}), "UTF-8"), EINVAL,
            "Incomplete character for UTF-8 at byte offset 1"},
        {"8-bit byte in ASCII", decodeText(bytesOf({0x41, 0xE9}), "US-ASCII"), EILSEQ,
            "Invalid or unrepresentable character for US-ASCII at byte offset 1"},
        {"lone UTF-16 surrogate", decodeText(bytesOf({0xD8, 0x3D, 0x00, 0x41}), "UTF-16BE"), EILSEQ,
            "Invalid or unrepresentable character for UTF-16BE at byte offset 0"},
        {"odd length after a mark", decodeText(bytesOf({0xFF, 0xFE, 0x41, 0x00, 0x42}), "UTF-16"), EINVAL,
            "Incomplete character for UTF-16 at byte offset 4"},
        {"odd UTF-16 length", decodeText(bytesOf({0x00, 0x41, 0x00}), "UTF-16BE"), EINVAL,
            "Incomplete character for UTF-16BE at byte offset 2"},
    };
    for (const auto& row : rows) {
        ASSERT_FALSE(row.result) << row.what << " gave " << *row.result;
        EXPECT_EQ(row.result.error().domain(), kPOSIXErrorDomain) << row.what;
        EXPECT_EQ(row.result.error().code(), row.code) << row.what;
        EXPECT_EQ(row.result.error().localizedDescription(), row.description) << row.what;
    }

    // Offsets when encoding count bytes of the UTF-8 input. "caf" takes 3 bytes, so the
    // unrepresentable character starts at offset 3.
    auto unrepresentable = encodeText("caf\u00e9", "US-ASCII");
    ASSERT_FALSE(unrepresentable);
    EXPECT_EQ(unrepresentable.error().code(), EILSEQ);
    EXPECT_EQ(unrepresentable.error().localizedDescription(),
        "Invalid or unrepresentable character for US-ASCII at byte offset 3");
    // The text given to encodeText must be valid UTF-8. A lone 0xFF is rejected as input with
    // EILSEQ, whatever the target encoding.
    auto notUTF8 = encodeText("\xff", "ISO-8859-1");
    ASSERT_FALSE(notUTF8);
    EXPECT_EQ(notUTF8.error().code(), EILSEQ);
    EXPECT_FALSE(encodeText("x", "NO-SUCH-ENCODING"));
}

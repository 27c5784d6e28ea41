// The byte-level helpers behind the parser and the writer; the vector UTF-8 check is compared
// with the byte-by-byte one on every short sequence and on many random ones at every offset
// within a block.

#include "JsonText_p.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace vemo::jsontext;

namespace {

bool scalarValid(const std::string& s)
{
    return findInvalidUtf8(s.data(), s.data() + s.size()) == nullptr;
}

bool fastValid(const std::string& s)
{
    return findInvalidUtf8Fast(s.data(), s.data() + s.size()) == nullptr;
}

// The same bytes at the start and straddling the boundary of a 16-byte block, at the end of the
// range and followed by more.
void expectAgreement(const std::string& bytes)
{
    for (std::size_t before : {0, 13, 14, 15}) {
        for (std::size_t after : {0, 2}) {
            std::string s = std::string(before, 'a') + bytes + std::string(after, 'b');
            ASSERT_EQ(fastValid(s), scalarValid(s)) << ::testing::PrintToString(bytes) << " at " << before;
        }
    }
}

TEST(JsonText, Utf8ChecksAgreeOnEveryShortSequence)
{
    for (int a = 0x80; a < 0x100; ++a) {
        for (int b = 0; b < 0x100; b += (a < 0xC0 ? 17 : 1)) {
            std::string two {static_cast<char>(a), static_cast<char>(b)};
            expectAgreement(two);
            if (a >= 0xE0) {
                for (int c : {0x7F, 0x80, 0xBF, 0xC0}) {
                    expectAgreement(two + static_cast<char>(c));
                    for (int d : {0x41, 0xBF})
                        expectAgreement(two + static_cast<char>(c) + static_cast<char>(d));
                }
            }
        }
    }
}

TEST(JsonText, Utf8ChecksAgreeOnRandomText)
{
    // Well-formed characters of every length, now and then one byte changed or dropped.
    std::mt19937 random(20260612);
    const char* pieces[] = {"a", " ", "\xC3\xA9", "\xDF\xBF", "\xE3\x81\x82", "\xEF\xBF\xBF", "\xED\x9F\xBF",
        "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF"};
    for (int round = 0; round < 20000; ++round) {
        std::string s;
        std::size_t length = random() % 70;
        while (s.size() < length)
            s += pieces[random() % std::size(pieces)];
        if (random() % 2 && !s.empty()) {
            std::size_t at = random() % s.size();
            if (random() % 2)
                s[at] = static_cast<char>(random());
            else
                s.erase(at, 1);
        }
        ASSERT_EQ(fastValid(s), scalarValid(s)) << ::testing::PrintToString(s);
        if (round % 100 == 0)
            expectAgreement(s);
    }
}

TEST(JsonText, FindsStopBytesAndNonAsciiBeforeThem)
{
    for (std::size_t at = 0; at < 40; ++at) {
        for (char stop : {'"', '\\', '\0', '\x1f', '\n'}) {
            std::string s(50, 'x');
            s[at] = stop;
            bool nonAscii = true;
            EXPECT_EQ(findStop(s.data(), s.data() + s.size(), nonAscii), s.data() + at);
            EXPECT_FALSE(nonAscii);
            if (at == 0)
                continue;
            s[at / 2] = '\xC3'; // non-ASCII before the stop
            EXPECT_EQ(findStop(s.data(), s.data() + s.size(), nonAscii), s.data() + at);
            EXPECT_TRUE(nonAscii);
        }
    }
    std::string plain(45, 'x');
    bool nonAscii = true;
    EXPECT_EQ(findStop(plain.data(), plain.data() + plain.size(), nonAscii), plain.data() + plain.size());
    EXPECT_FALSE(nonAscii);
    plain[44] = '\xE9'; // after the last stop: counted, since the whole range is the run
    EXPECT_EQ(findStop(plain.data(), plain.data() + plain.size(), nonAscii), plain.data() + plain.size());
    EXPECT_TRUE(nonAscii);
}

TEST(JsonText, SkipsEveryKindOfWhitespace)
{
    for (std::size_t length = 0; length < 40; ++length) {
        std::string s;
        for (std::size_t i = 0; i < length; ++i)
            s += " \t\n\v\f\r"[i % 6];
        s += "x \xC2\xA0";
        EXPECT_EQ(skipWhitespace(s.data(), s.data() + s.size()), s.data() + length);
    }
}

} // namespace

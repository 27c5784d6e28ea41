/*
 * Checks sha1 and hmacSHA1 against fixed test vectors. Each digest is compared as its lowercase
 * hex rendering.
 */
#include "vemo/platform/SHA1.h"

#include <gtest/gtest.h>

#include <string>

using namespace vemo;

namespace {

// Writes the high nibble first, as two lowercase digits per byte, so a 20-byte digest becomes 40
// characters.
std::string hex(const SHA1Digest& digest)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (auto byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

// Makes count copies of one byte value. Values above 0x7F are passed as char literals such as
// '\xaa'.
std::string bytes(std::size_t count, char value)
{
    return std::string(count, value);
}

} // namespace

TEST(SHA1, FIPS180Vectors)
{
    EXPECT_EQ(hex(sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(hex(sha1("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(hex(sha1("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
        "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    // A million-byte input spans many blocks, so this vector exercises the block loop and the
    // length padding on long input.
    EXPECT_EQ(hex(sha1(std::string(1000000, 'a'))), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(SHA1, RFC2202HMACVectors)
{
    // key4 holds the 25 bytes 0x01 through 0x19, in order.
    std::string key4;
    for (char c = 0x01; c <= 0x19; ++c)
        key4 += c;
    // Rows 6 and 7 use an 80-byte key, which is longer than the hash block, so HMAC must hash it
    // first. The last row uses an empty key and empty data.
    struct Row {
        std::string key;
        std::string data;
        const char* digest;
    } rows[] = {
        {bytes(20, 0x0b), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {bytes(20, '\xaa'), bytes(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {key4, bytes(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {bytes(20, 0x0c), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {bytes(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
            "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {bytes(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
            "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
        // Not in RFC 2202: an empty key (OAuth signs with "&" at least, but callers may pass nothing).
        {"", "", "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},
    };
    // Rows are numbered from 1 in the failure message.
    for (std::size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(hex(hmacSHA1(rows[i].key, rows[i].data)), rows[i].digest) << "case " << i + 1;
}

#include "vemo/platform/Random.h"

#include "vemo/platform/UUID.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using namespace vemo;

TEST(UUID, IsVersion4InUpperCaseText)
{
    static const std::regex kForm("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        std::string uuid = uuidString();
        ASSERT_EQ(uuid.size(), 36u);
        ASSERT_TRUE(std::regex_match(uuid, kForm)) << uuid;
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(Random, UniformStaysInRangeAndCoversIt)
{
    EXPECT_EQ(randomUniform(0), 0u);
    EXPECT_EQ(randomUniform(1), 0u);
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 2000; ++i) {
        auto r = randomUniform(62);
        ASSERT_LT(r, 62u);
        seen.insert(r);
    }
    EXPECT_EQ(seen.size(), 62u); // missing a value after 2000 draws has odds below 1e-12
}

TEST(Random, FillsWholeBuffersOfAnySize)
{
    // Requests above 256 bytes come back from getrandom in pieces; all of the buffer must be filled.
    for (std::size_t size : {0u, 1u, 255u, 256u, 257u, 100000u}) {
        Data bytes = randomBytes(size);
        ASSERT_EQ(bytes.size(), size);
        if (size >= 256) {
            // A zero run of 64 bytes in random data would mean an unfilled tail.
            std::size_t zeros = 0;
            for (std::size_t i = size - 64; i < size; ++i)
                zeros += bytes[i] == 0;
            EXPECT_LT(zeros, 64u) << size;
        }
    }
}

/*
 * Checks the table between virtual key codes and X key codes: for each mapped code, the range,
 * uniqueness and round trip; then codes that must stay unmapped in each direction; then a few
 * fixed places.
 */
#include "vemo/shortcut/KeyCodes.h"

#include "vemo/shortcut/MASShortcut.h"

#include <gtest/gtest.h>

#include <set>

using namespace vemo;
namespace kc = vemo::keycode;

TEST(KeyCodes, MappedKeysRoundTripThroughX11)
{
    std::set<std::uint32_t> x11Codes;
    int mapped = 0;
    // Only codes 0 to 127 are scanned; 128 and kNoKey are expected to be unmapped below.
    for (std::uint64_t code = 0; code < 128; ++code) {
        auto x11 = x11KeyCode(code);
        if (!x11)
            continue;
        ++mapped;
        // X key codes are 8 to 255, so anything outside cannot be on a real keyboard.
        EXPECT_GE(*x11, 8u) << code;
        EXPECT_LE(*x11, 255u) << code;
        // A duplicate would make the reverse lookup ambiguous.
        EXPECT_TRUE(x11Codes.insert(*x11).second) << "two virtual codes share X key " << *x11;
        EXPECT_EQ(keyCodeForX11KeyCode(*x11), code);
    }
    // A floor of 100 catches a table that has lost whole groups of keys.
    EXPECT_GE(mapped, 100);
}

TEST(KeyCodes, CodesWithoutAKey)
{
    for (std::uint64_t code : {std::uint64_t {52}, std::uint64_t {63}, std::uint64_t {66}, std::uint64_t {68},
             std::uint64_t {70}, std::uint64_t {77}, std::uint64_t {127}, std::uint64_t {128}, MASShortcut::kNoKey})
        EXPECT_FALSE(x11KeyCode(code).has_value()) << code;
    // X key codes start at 8; Print (107), Scroll Lock (78) and Pause (127) have no virtual code.
    for (std::uint32_t x11 : {0u, 7u, 107u, 78u, 127u, 255u, 256u, 100000u})
        EXPECT_FALSE(keyCodeForX11KeyCode(x11).has_value()) << x11;
}

TEST(KeyCodes, KnownPlaces)
{
    // The keys the documentation of the hot-key service names, checked against X key codes.
    struct Row {
        std::uint64_t code;
        std::uint32_t x11;
    } rows[] = {
        {kc::Digit3, 12},
        {kc::A, 38},
        {kc::Q, 24},
        {kc::Space, 65},
        {kc::Escape, 9},
        {kc::Return, 36},
        {kc::F1, 67},
        {kc::F5, 71},
        {kc::F12, 96},
        {kc::F20, 198},
        {kc::Command, 133},
        {kc::Option, 64},
        {kc::Help, 118},
    };
    for (const auto& row : rows)
        EXPECT_EQ(x11KeyCode(row.code), row.x11) << row.code;
}

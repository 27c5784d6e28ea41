/*
 * Checks keyboard-layout translation on X11 against xkbcommon. Layouts built from names are
 * compared with each key's XKB place name and with the expected texts for us, de and fr.
 * X11ShortcutPlatform with no connection is driven through the XKB_DEFAULT_* variables via
 * MASShortcut. Against a live server, the server's keymap is compared with the US one built from
 * names.
 */
#include "KeyboardLayout_p.h"
#include "ShortcutPlatform_x11_p.h"
#include "ShortcutTestSupport.h"
#include "X11Connection_p.h"
#include "vemo/core/Log.h"
#include "vemo/shortcut/KeyCodes.h"
#include "vemo/shortcut/MASShortcut.h"

#include <gtest/gtest.h>

using namespace vemo;
using namespace vemo::x11;
namespace kc = vemo::keycode;

namespace {

// Only the layout name is set; rules, model, variant and options keep KeymapNames' defaults.
std::unique_ptr<KeyboardLayout> layoutNamed(const char* layout)
{
    KeymapNames names;
    names.layout = layout;
    return KeyboardLayout::fromNames(names);
}

// Each key's place on the keyboard as XKB names it (a US keyboard's <AE03> is the key of 3).
struct Place {
    std::uint64_t code;
    const char* name;
};
// The table must list exactly the mapped virtual codes; the first test checks that by count and by
// place.
const Place kPlaces[] = {
    // Letters and digits.
    {kc::A, "AC01"},
    {kc::S, "AC02"},
    {kc::D, "AC03"},
    {kc::F, "AC04"},
    {kc::G, "AC05"},
    {kc::H, "AC06"},
    {kc::J, "AC07"},
    {kc::K, "AC08"},
    {kc::L, "AC09"},
    {kc::Q, "AD01"},
    {kc::W, "AD02"},
    {kc::E, "AD03"},
    {kc::R, "AD04"},
    {kc::T, "AD05"},
    {kc::Y, "AD06"},
    {kc::U, "AD07"},
    {kc::I, "AD08"},
    {kc::O, "AD09"},
    {kc::P, "AD10"},
    {kc::Z, "AB01"},
    {kc::X, "AB02"},
    {kc::C, "AB03"},
    {kc::V, "AB04"},
    {kc::B, "AB05"},
    {kc::N, "AB06"},
    {kc::M, "AB07"},
    {kc::Digit1, "AE01"},
    {kc::Digit2, "AE02"},
    {kc::Digit3, "AE03"},
    {kc::Digit4, "AE04"},
    {kc::Digit5, "AE05"},
    {kc::Digit6, "AE06"},
    {kc::Digit7, "AE07"},
    {kc::Digit8, "AE08"},
    {kc::Digit9, "AE09"},
    {kc::Digit0, "AE10"},
    // Punctuation of the main keyboard.
    {kc::Minus, "AE11"},
    {kc::Equal, "AE12"},
    {kc::LeftBracket, "AD11"},
    {kc::RightBracket, "AD12"},
    {kc::Semicolon, "AC10"},
    {kc::Quote, "AC11"},
    {kc::Grave, "TLDE"},
    {kc::Backslash, "BKSL"},
    {kc::Comma, "AB08"},
    {kc::Period, "AB09"},
    {kc::Slash, "AB10"},
    {kc::ISOSection, "LSGT"},
    {kc::JISYen, "AE13"},
    {kc::JISUnderscore, "AB11"},
    // The keys with a fixed text.
    {kc::Return, "RTRN"},
    {kc::Tab, "TAB"},
    {kc::Space, "SPCE"},
    {kc::Delete, "BKSP"},
    {kc::Escape, "ESC"},
    {kc::KeypadClear, "NMLK"},
    {kc::KeypadEnter, "KPEN"},
    {kc::Help, "INS"},
    {kc::Home, "HOME"},
    {kc::PageUp, "PGUP"},
    {kc::ForwardDelete, "DELE"},
    {kc::End, "END"},
    {kc::PageDown, "PGDN"},
    {kc::LeftArrow, "LEFT"},
    {kc::RightArrow, "RGHT"},
    {kc::DownArrow, "DOWN"},
    {kc::UpArrow, "UP"},
    {kc::KeypadDecimal, "KPDL"},
    {kc::KeypadMultiply, "KPMU"},
    {kc::KeypadPlus, "KPAD"},
    {kc::KeypadDivide, "KPDV"},
    {kc::KeypadMinus, "KPSU"},
    {kc::KeypadEquals, "KPEQ"},
    {kc::Keypad0, "KP0"},
    {kc::Keypad1, "KP1"},
    {kc::Keypad2, "KP2"},
    {kc::Keypad3, "KP3"},
    {kc::Keypad4, "KP4"},
    {kc::Keypad5, "KP5"},
    {kc::Keypad6, "KP6"},
    {kc::Keypad7, "KP7"},
    {kc::Keypad8, "KP8"},
    {kc::Keypad9, "KP9"},
    {kc::JISKeypadComma, "JPCM"},
    {kc::F1, "FK01"},
    {kc::F2, "FK02"},
    {kc::F3, "FK03"},
    {kc::F4, "FK04"},
    {kc::F5, "FK05"},
    {kc::F6, "FK06"},
    {kc::F7, "FK07"},
    {kc::F8, "FK08"},
    {kc::F9, "FK09"},
    {kc::F10, "FK10"},
    {kc::F11, "FK11"},
    {kc::F12, "FK12"},
    {kc::F13, "FK13"},
    {kc::F14, "FK14"},
    {kc::F15, "FK15"},
    {kc::F16, "FK16"},
    {kc::F17, "FK17"},
    {kc::F18, "FK18"},
    {kc::F19, "FK19"},
    {kc::F20, "FK20"},
    // Modifiers and the rest.
    {kc::Command, "LWIN"},
    {kc::RightCommand, "RWIN"},
    {kc::Shift, "LFSH"},
    {kc::RightShift, "RTSH"},
    {kc::CapsLock, "CAPS"},
    {kc::Option, "LALT"},
    {kc::RightOption, "RALT"},
    {kc::Control, "LCTL"},
    {kc::RightControl, "RCTL"},
    {kc::ContextMenu, "COMP"},
    {kc::VolumeUp, "VOL+"},
    {kc::VolumeDown, "VOL-"},
    {kc::Mute, "MUTE"},
};

} // namespace

// The key-code table checked against xkbcommon's own naming of X key codes: every mapped key,
// among them every key with a fixed text and every letter and digit, sits where its name says.
TEST(KeyboardLayout, EveryMappedKeyIsInItsPlace)
{
    auto us = layoutNamed("us");
    ASSERT_TRUE(us);
    int mapped = 0;
    for (std::uint64_t code = 0; code < 128; ++code)
        mapped += x11KeyCode(code).has_value();
    // Because every mapped code is also looked up below, an equal count means kPlaces holds no
    // extra or missing keys.
    EXPECT_EQ(mapped, static_cast<int>(std::size(kPlaces))) << "a mapped key is missing from the places";

    for (const auto& place : kPlaces) {
        auto x11 = x11KeyCode(place.code);
        ASSERT_TRUE(x11) << place.name;
        // keyName is xkbcommon's name for the X key code in the US keymap, so a wrong table entry
        // shows as a wrong name.
        EXPECT_EQ(us->keyName(*x11), place.name) << "virtual key code " << place.code;
        EXPECT_EQ(keyCodeForX11KeyCode(*x11), place.code) << place.name;
    }
}

// Texts are what the key types without modifiers: lower case for letters, control characters for
// Return, Tab and Escape, and empty for keys that type nothing, such as Shift, F20 and Keypad 5
// with Num Lock off.
TEST(KeyboardLayout, TranslationWithKeymapsBuiltFromNames)
{
    struct Row {
        const char* layout;
        std::uint64_t code;
        const char* text;
    } rows[] = {
        {"us", kc::Digit3, "3"},
        {"us", kc::A, "a"},
        {"us", kc::Z, "z"},
        {"us", kc::Q, "q"},
        {"us", kc::Grave, "`"},
        {"us", kc::Backslash, "\\"},
        {"us", kc::Space, " "},
        {"us", kc::Tab, "\t"},
        {"us", kc::Return, "\r"},
        {"us", kc::Escape, "\x1b"},
        {"us", kc::Shift, ""},
        {"us", kc::F20, ""},
        {"us", kc::Keypad5, ""}, // Num Lock off
        {"de", kc::Digit3, "3"},
        {"de", kc::Z, "y"},
        {"de", kc::Y, "z"},
        {"de", kc::Semicolon, "\u00f6"},
        {"de", kc::Minus, "\u00df"},
        {"de", kc::Grave, "^"}, // dead keys give their accent
        {"de", kc::Equal, "\u00b4"},
        {"fr", kc::Digit3, "\""},
        {"fr", kc::Digit0, "\u00e0"},
        {"fr", kc::A, "q"},
        {"fr", kc::Q, "a"},
        {"fr", kc::Z, "w"},
        {"fr", kc::LeftBracket, "^"},
    };
    for (const auto& row : rows) {
        // A keymap is compiled for each row, so the rows do not depend on one another.
        auto layout = layoutNamed(row.layout);
        ASSERT_TRUE(layout) << row.layout;
        EXPECT_EQ(layout->keyText(*x11KeyCode(row.code)), row.text) << row.layout << " " << row.code;
    }
}

TEST(KeyboardLayout, UnknownLayoutsGiveNoKeymap)
{
    std::vector<std::string> logged;
    // The previous sink is put back before the assertion, so a failure does not leave the
    // capturing sink installed.
    auto previous = setLogSink([&](std::string_view message) { logged.emplace_back(message); });
    EXPECT_EQ(layoutNamed("no-such-layout"), nullptr);
    setLogSink(std::move(previous));
    EXPECT_FALSE(logged.empty()) << "xkbcommon's complaint goes to the log";
}

// Without a display the layout is the one the XKB_DEFAULT_* variables name, US when none is set.
TEST(KeyboardLayout, WithoutADisplayTheEnvironmentNamesTheLayout)
{
    // A null connection makes every lookup go through environmentLayout.
    vemo::testing::PlatformOverride platform(std::make_unique<X11ShortcutPlatform>(nullptr));
    struct Row {
        std::optional<std::string> layout;
        std::uint64_t code;
        std::uint64_t flags;
        const char* description;
    } rows[] = {
        {std::nullopt, kc::Z, kCommandKeyMask, "\u2318Z"},
        {"us", kc::Z, kCommandKeyMask, "\u2318Z"},
        {"de", kc::Z, kCommandKeyMask, "\u2318Y"},
        {"de", kc::Digit3, kOptionKeyMask | kShiftKeyMask, "\u2325\u21e73"},
        {"de", kc::Minus, kControlKeyMask, "\u2303SS"},
        {"de", kc::Grave, kControlKeyMask, "\u2303^"},
        {"fr", kc::Digit3, kControlKeyMask, "\u2303\""},
        {"fr", kc::A, kCommandKeyMask, "\u2318Q"},
        {"fr", kc::Q, kCommandKeyMask, "\u2318A"},
        {"us", kc::Tab, 0, "\u21e5"},
    };
    for (const auto& row : rows) {
        // The other XKB_DEFAULT_* variables are cleared, so only the layout decides. The unset row
        // gives the US default.
        vemo::testing::EnvironmentOverride environment {{"XKB_DEFAULT_RULES", std::nullopt},
            {"XKB_DEFAULT_MODEL", std::nullopt}, {"XKB_DEFAULT_LAYOUT", row.layout},
            {"XKB_DEFAULT_VARIANT", std::nullopt}, {"XKB_DEFAULT_OPTIONS", std::nullopt}};
        // The key part is upper-cased in the expected descriptions; German ß becomes "SS", its
        // full upper-case mapping.
        EXPECT_EQ(MASShortcut(row.code, row.flags).description(), row.description) << row.layout.value_or("(unset)");
    }
    // On a French layout the key of Q types A, so Command plus that key is not Command-Q.
    vemo::testing::EnvironmentOverride french {{"XKB_DEFAULT_LAYOUT", "fr"}};
    // Bypass is decided by the text the key types: on French, the Q key types "a", so only the A
    // key makes Command-Q.
    EXPECT_FALSE(MASShortcut(kc::Q, kCommandKeyMask).shouldBypass());
    EXPECT_TRUE(MASShortcut(kc::A, kCommandKeyMask).shouldBypass());
}

TEST(KeyboardLayout, TheServersKeymap)
{
    // Skipped when no display is available.
    VEMO_REQUIRE_DISPLAY();
    auto connection = X11Connection::open();
    ASSERT_TRUE(connection) << "DISPLAY is set but the server is not reachable";
    auto server = KeyboardLayout::fromServer(*connection);
    ASSERT_TRUE(server);
    // Key code 12 is the key of 3, whose place is AE03.
    EXPECT_EQ(server->keyName(12), "AE03");

    // Xvfb starts with the US layout (and ignores keymap changes), so the server's texts are those
    // of the US keymap built from names.
    auto us = layoutNamed("us");
    X11ShortcutPlatform platform(connection.get());
    for (const auto& place : kPlaces) {
        auto x11 = *x11KeyCode(place.code);
        EXPECT_EQ(server->keyText(x11), us->keyText(x11)) << place.name;
        // The platform with a live connection reads the server's keymap on each call and must
        // agree with the keymap read directly.
        EXPECT_EQ(platform.keyText(place.code), us->keyText(x11)) << place.name;
    }

    // Through the library's own connection, whatever the environment says.
    vemo::testing::EnvironmentOverride german {{"XKB_DEFAULT_LAYOUT", "de"}};
    // The German variable is set, yet the expected texts are US ones: "3" and "Z" rather than "Y".
    // This shows that the default platform translates through the server's keymap.
    EXPECT_EQ(MASShortcut(kc::Digit3, kOptionKeyMask | kShiftKeyMask).description(), "\u2325\u21e73");
    EXPECT_EQ(MASShortcut(kc::Z, kCommandKeyMask).description(), "\u2318Z");
    // The key equivalent keeps the lower-case text the key types, unlike the description.
    EXPECT_EQ(MASShortcut(kc::A, kCommandKeyMask).keyCodeStringForKeyEquivalent(), "a");
}

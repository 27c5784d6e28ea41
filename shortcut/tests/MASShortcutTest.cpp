/*
 * Tests the shortcut value type MASShortcut against a fake platform that supplies key texts,
 * system shortcuts and native key translation, so every expected string and flag set follows from
 * the tables in this file. Each test builds values directly and checks one concern: flag masking,
 * hot-key service encoding, display text, key equivalents, validity, bypass, conflicts with a menu
 * or with system shortcuts, event conversion and archiving. The fixture installs the fake for the
 * lifetime of each test. It also resets the two class-wide settings, the Option rule and the main
 * menu, because they would otherwise carry over from one test to the next.
 */
#include "vemo/shortcut/MASShortcut.h"

#include "ShortcutTestSupport.h"
#include "vemo/platform/Localization.h"
#include "vemo/shortcut/KeyCodes.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace vemo;
namespace kc = vemo::keycode;

namespace {

// Short names for the four modifier masks. The tests below show that together they make 0x1e0000
// and that Option | Shift is 0xa0000.
constexpr std::uint64_t Shift = kShiftKeyMask;
constexpr std::uint64_t Control = kControlKeyMask;
constexpr std::uint64_t Option = kOptionKeyMask;
constexpr std::uint64_t Command = kCommandKeyMask;

// The English text expected when the system holds the combination. The German test shows that its
// translation is looked up under a different key text.
const char* const kTakenBySystem
    = "This combination cannot be used because it is already used by a system-wide keyboard shortcut.\n"
      "If you really want to use this key combination, most shortcuts can be changed in the desktop's keyboard "
      "settings.";

// A window system reduced to what the value asks of it: a fixed layout (US for the keys below,
// plus keys typing characters that must not be shown) and a fixed list of system shortcuts.
class FakePlatform final : public detail::ShortcutPlatform {
public:
    // Tests edit this map to act as other layouts, as in the W/Z swap below. Any key missing from
    // it types the empty string.
    std::map<std::uint64_t, std::string> layout {
        {kc::A, "a"}, {kc::Q, "q"}, {kc::W, "w"}, {kc::Z, "z"}, {kc::Digit3, "3"}, {kc::Grave, "`"},
        {kc::Semicolon, "\u00f6"}, // ö: upper-cased as Ö
        {kc::Minus, "\u00df"}, // ß: upper-cased as SS, two characters
        {kc::JISYen, " "}, // whitespace
        {kc::JISUnderscore, "\x7f"}, // a control character
        {kc::JISKeypadComma, "\u200b"}, // a format character (zero-width space)
        {kc::ContextMenu, "\xff"}, // not UTF-8
    };
    // (key code, flags) pairs; nothing when the list cannot be read.
    std::optional<std::set<std::pair<std::uint64_t, std::uint64_t>>> systemShortcuts
        = std::set<std::pair<std::uint64_t, std::uint64_t>> {};
    // Only native key 12 is known; any other native code becomes kNoKey, which the event test
    // relies on with code 250.
    std::map<std::uint32_t, std::uint64_t> nativeKeys {{12, kc::Digit3}};

    std::string keyText(std::uint64_t keyCode) override
    {
        auto text = layout.find(keyCode);
        return text == layout.end() ? std::string() : text->second;
    }
    // Returns nullopt once systemShortcuts has been reset, so the value must cope with a system
    // that cannot answer. Otherwise it matches only the exact (key, flags) pair, with no masking
    // of its own.
    std::optional<bool> isSystemWideShortcut(std::uint64_t keyCode, std::uint64_t flags) override
    {
        if (!systemShortcuts)
            return std::nullopt;
        return systemShortcuts->contains({keyCode, flags});
    }
    std::uint64_t keyCodeForNativeKeyCode(std::uint32_t key) override
    {
        auto found = nativeKeys.find(key);
        return found == nativeKeys.end() ? MASShortcut::kNoKey : found->second;
    }
    // Lock (0x2) becomes 0x10000, a bit the value drops on write, and Mod2 (0x10) maps to nothing.
    // So X state 0x1 | 0x2 | 0x8 yields Shift | Option | 0x10000, which is stored as Option |
    // Shift.
    std::uint64_t modifierFlagsForNativeModifiers(std::uint32_t state) override
    {
        // Shift, Lock, Control, Mod1 (Alt), Mod2 (Num Lock), Mod4 (Super), as on X11.
        return (state & 0x1 ? Shift : 0) | (state & 0x4 ? Control : 0) | (state & 0x8 ? Option : 0)
            | (state & 0x40 ? Command : 0) | (state & 0x2 ? 0x10000 : 0);
    }
};

class MASShortcutTest : public ::testing::Test {
protected:
    // platform_ is declared before override_, so it is set first and the override takes ownership
    // of that same object. platform() then lets tests change the fake while it is installed.
    MASShortcutTest()
        : platform_(new FakePlatform)
        , override_(std::unique_ptr<detail::ShortcutPlatform>(platform_))
    {
    }
    // The Option rule and the main menu are class-wide settings that some tests change. Resetting
    // them here keeps each test independent of the order the tests run in.
    ~MASShortcutTest() override
    {
        MASShortcut::setAllowsAnyHotkeyWithOptionModifier(false);
        MASShortcut::setMainMenu(nullptr);
    }

    FakePlatform& platform() { return *platform_; }

private:
    // Kept only for access; override_ deletes the object when the fixture ends, so it must not be
    // used after that.
    FakePlatform* platform_; // owned by the override
    vemo::testing::PlatformOverride override_;
};

// Formats flags for failure messages. "%#llx" writes 0xa0000 as "0xa0000" and zero as "0". 24
// bytes hold the longest result: "0x", sixteen digits and the terminator.
std::string hex(std::uint64_t value)
{
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%#llx", static_cast<unsigned long long>(value));
    return buffer;
}

} // namespace

// Each row goes through the constructor, the factory and the setter, so all three write paths must
// apply the same mask. The mask keeps only the four modifier bits (0x1e0000) and drops Caps Lock
// and every other bit; ~0, for example, becomes 0x1e0000.
TEST_F(MASShortcutTest, FlagsAreMaskedOnEveryWrite)
{
    struct Row {
        std::uint64_t flags;
        std::uint64_t stored;
    } rows[] = {
        {0xa0000, 0xa0000},
        {0xa0000 | 0x108, 0xa0000}, // device-dependent bits
        {0x10000, 0}, // Caps Lock alone
        {0x200000 | 0x800000 | 0x400000, 0}, // keypad, function, help
        {0x1e0000, 0x1e0000},
        {~std::uint64_t {0}, 0x1e0000},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(MASShortcut(kc::Digit3, row.flags).modifierFlags(), row.stored) << hex(row.flags);
        EXPECT_EQ(MASShortcut::shortcutWithKeyCode(kc::Digit3, row.flags).modifierFlags(), row.stored);
        MASShortcut shortcut(kc::Digit3, 0);
        shortcut.setModifierFlags(row.flags);
        EXPECT_EQ(shortcut.modifierFlags(), row.stored) << hex(row.flags);
    }
    // The key code is kept as given.
    EXPECT_EQ(MASShortcut(0xdeadbeef, 0).keyCode(), 0xdeadbeefu);
    // Setting kNoKey after construction must also store it unchanged.
    MASShortcut shortcut(kc::A, Command);
    shortcut.setKeyCode(MASShortcut::kNoKey);
    EXPECT_EQ(shortcut.keyCode(), MASShortcut::kNoKey);
}

// carbonFlags contributes one bit per modifier, so all four (0x1e0000) give 0x200 + 0x1000 + 0x800
// + 0x100 = 0x1b00. Caps Lock contributes nothing because it is already masked away.
TEST_F(MASShortcutTest, HotKeyServiceEncodings)
{
    struct Row {
        std::uint64_t flags;
        std::uint32_t carbon;
    } rows[] = {
        {0, 0},
        {Shift, 0x200},
        {Control, 0x1000},
        {Option, 0x800},
        {Command, 0x100},
        {0xa0000, 0xa00},
        {0x1e0000, 0x1b00},
        {0x10000, 0},
    };
    for (const auto& row : rows)
        EXPECT_EQ(MASShortcut(kc::A, row.flags).carbonFlags(), row.carbon) << hex(row.flags);

    // kNoKey and A both encode as 0, so carbonKeyCode alone cannot tell a missing key from A.
    EXPECT_EQ(MASShortcut(MASShortcut::kNoKey, Command).carbonKeyCode(), 0u);
    EXPECT_EQ(MASShortcut(kc::Digit3, 0).carbonKeyCode(), 20u);
    EXPECT_EQ(MASShortcut(kc::A, 0).carbonKeyCode(), 0u);
}

// The glyph string lists Control, Option, Shift and Command in that order, whatever order the
// flags are combined or set in. For example, Command | Shift puts Shift's glyph before Command's.
TEST_F(MASShortcutTest, ModifierGlyphsComeInAFixedOrder)
{
    struct Row {
        std::uint64_t flags;
        const char* text;
    } rows[] = {
        {0, ""},
        {Shift, "\u21e7"},
        {Control, "\u2303"},
        {Option, "\u2325"},
        {Command, "\u2318"},
        {Command | Shift, "\u21e7\u2318"},
        {Shift | Option, "\u2325\u21e7"},
        {Command | Control, "\u2303\u2318"},
        {Command | Shift | Option | Control, "\u2303\u2325\u21e7\u2318"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(MASShortcut(kc::A, row.flags).modifierFlagsString(), row.text) << hex(row.flags);

    // Setting the modifiers one by one, in any order, gives the same text.
    for (auto order : {std::array {Command, Shift, Option, Control}, std::array {Shift, Control, Command, Option}}) {
        MASShortcut shortcut(kc::A, 0);
        for (auto flag : order)
            shortcut.setModifierFlags(shortcut.modifierFlags() | flag);
        EXPECT_EQ(shortcut.modifierFlagsString(), "\u2303\u2325\u21e7\u2318");
    }
}

TEST_F(MASShortcutTest, KeysWithAFixedText)
{
    // Every key of the fixed table; the fake layout would type nothing for them.
    struct Row {
        std::uint64_t keyCode;
        const char* text;
    } rows[] = {
        {MASShortcut::kNoKey, ""},
        {kc::Return, "\u21a9"},
        {kc::Tab, "\u21e5"},
        {kc::Space, "Space"},
        {kc::Delete, "\u232b"},
        {kc::Escape, "\u238b"},
        {kc::KeypadClear, "\u2327"},
        {kc::KeypadEnter, "\u2305"},
        {kc::Help, "?"},
        {kc::Home, "\u2196"},
        {kc::PageUp, "\u21de"},
        {kc::ForwardDelete, "\u2326"},
        {kc::End, "\u2198"},
        {kc::PageDown, "\u21df"},
        {kc::LeftArrow, "\u2190"},
        {kc::RightArrow, "\u2192"},
        {kc::DownArrow, "\u2193"},
        {kc::UpArrow, "\u2191"},
        {kc::KeypadDecimal, "."},
        {kc::KeypadMultiply, "*"},
        {kc::KeypadPlus, "+"},
        {kc::KeypadDivide, "/"},
        {kc::KeypadMinus, "\u2013"}, // an en dash, not a hyphen
        {kc::KeypadEquals, "="},
        {kc::Keypad0, "0"},
        {kc::Keypad1, "1"},
        {kc::Keypad2, "2"},
        {kc::Keypad3, "3"},
        {kc::Keypad4, "4"},
        {kc::Keypad5, "5"},
        {kc::Keypad6, "6"},
        {kc::Keypad7, "7"},
        {kc::Keypad8, "8"},
        {kc::Keypad9, "9"},
        {kc::F1, "F1"},
        {kc::F2, "F2"},
        {kc::F3, "F3"},
        {kc::F4, "F4"},
        {kc::F5, "F5"},
        {kc::F6, "F6"},
        {kc::F7, "F7"},
        {kc::F8, "F8"},
        {kc::F9, "F9"},
        {kc::F10, "F10"},
        {kc::F11, "F11"},
        {kc::F12, "F12"},
        {kc::F13, "F13"},
        {kc::F14, "F14"},
        {kc::F15, "F15"},
        {kc::F16, "F16"},
        {kc::F17, "F17"},
        {kc::F18, "F18"},
        {kc::F19, "F19"},
    };
    // Flags are 0, so only the key's own text is checked, and a failure names the key code.
    for (const auto& row : rows)
        EXPECT_EQ(MASShortcut(row.keyCode, 0).keyCodeString(), row.text) << row.keyCode;
}

// Keys outside the fixed table take the layout's text, upper-cased, and upper-casing may lengthen
// it. A result that is whitespace, a control or format character, or invalid UTF-8 becomes empty.
TEST_F(MASShortcutTest, OtherKeysAreTranslatedWithTheLayout)
{
    struct Row {
        std::uint64_t keyCode;
        const char* text;
    } rows[] = {
        {kc::Digit3, "3"}, {kc::A, "A"}, // upper-cased
        {kc::Grave, "`"}, {kc::Semicolon, "\u00d6"}, {kc::Minus, "SS"}, {kc::JISYen, ""}, // whitespace
        {kc::JISUnderscore, ""}, // control character
        {kc::JISKeypadComma, ""}, // format character
        {kc::ContextMenu, ""}, // not text
        {kc::F20, ""}, // no fixed text, and the layout types nothing
        {kc::S, ""}, // the layout has no text for it
    };
    for (const auto& row : rows)
        EXPECT_EQ(MASShortcut(row.keyCode, 0).keyCodeString(), row.text) << row.keyCode;

    // With the layout emptied, layout keys give nothing while fixed-table keys keep their text, so
    // that table does not depend on the layout.
    platform().layout.clear(); // no layout at all
    EXPECT_EQ(MASShortcut(kc::A, 0).keyCodeString(), "");
    EXPECT_EQ(MASShortcut(kc::Return, 0).keyCodeString(), "\u21a9");
}

// description is the modifier glyphs followed by the key text. With no key, only the glyphs
// remain, and a fixed name such as Space follows the Option glyph unchanged.
TEST_F(MASShortcutTest, Descriptions)
{
    struct Row {
        std::uint64_t keyCode;
        std::uint64_t flags;
        const char* text;
    } rows[] = {
        {kc::Digit3, Option | Shift, "\u2325\u21e73"},
        {kc::Q, Command, "\u2318Q"},
        {MASShortcut::kNoKey, 0, ""},
        {MASShortcut::kNoKey, Control, "\u2303"},
        {kc::Return, Command, "\u2318\u21a9"},
        {kc::F5, 0, "F5"},
        {kc::Space, Option, "\u2325Space"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(MASShortcut(row.keyCode, row.flags).description(), row.text) << row.keyCode << " " << hex(row.flags);
}

// A one-character key text is lower-cased (A becomes a, Ö becomes ö), and a glyph stays as it is.
// Space becomes a blank. F1 through F19 map to consecutive characters from U+F704; for F10 that is
// 0xf704 + 9 = 0xf70d. Any other text longer than one character gives the empty string.
TEST_F(MASShortcutTest, KeyEquivalentCharacters)
{
    struct Row {
        std::uint64_t keyCode;
        const char* keyEquivalent;
    } rows[] = {
        {kc::A, "a"}, // one character: lower case
        {kc::Semicolon, "\u00f6"}, {kc::Digit3, "3"}, {kc::Return, "\u21a9"}, // a glyph stays as it is
        {kc::Escape, "\u238b"}, {kc::KeypadMinus, "\u2013"}, {MASShortcut::kNoKey, ""},
        {kc::Space, " "}, // "Space" is longer than one character
        {kc::F1, "\uf704"}, {kc::F5, "\uf708"}, {kc::F10, "\uf70d"}, {kc::F19, "\uf716"}, {kc::F20, ""},
        {kc::Minus, ""}, // "SS": two characters, neither Space nor a function key
    };
    for (const auto& row : rows)
        EXPECT_EQ(MASShortcut(row.keyCode, Command).keyCodeStringForKeyEquivalent(), row.keyEquivalent) << row.keyCode;
}

// Each shortcut is checked twice, with the class-wide Option setting flipped in between, so
// isValid must read the setting at call time rather than at construction. Without the setting,
// function keys are valid bare, and other keys need Control or Command; Option makes Space and
// Escape valid but not A or 3. With the setting, every Option row passes, even one with no key.
TEST_F(MASShortcutTest, Validity)
{
    struct Row {
        std::uint64_t keyCode;
        std::uint64_t flags;
        bool valid;
        bool validWithAnyOption;
    } rows[] = {
        {kc::F5, 0, true, true},
        {kc::F20, 0, true, true},
        {kc::F1, Shift, true, true},
        {kc::F19, Command | Option, true, true},
        {kc::A, 0, false, false},
        {kc::Return, 0, false, false},
        {kc::A, Shift, false, false},
        {kc::A, Control, true, true},
        {kc::A, Command | Shift, true, true},
        {kc::A, Control | Option | Shift, true, true},
        {kc::Space, Option, true, true},
        {kc::Escape, Option, true, true},
        {kc::Space, Option | Shift, true, true},
        {kc::Digit3, Option | Shift, false, true},
        {kc::A, Option, false, true},
        {MASShortcut::kNoKey, Option, false, true},
        {MASShortcut::kNoKey, 0, false, false},
    };
    for (const auto& row : rows) {
        MASShortcut shortcut(row.keyCode, row.flags);
        MASShortcut::setAllowsAnyHotkeyWithOptionModifier(false);
        EXPECT_EQ(shortcut.isValid(), row.valid) << row.keyCode << " " << hex(row.flags);
        MASShortcut::setAllowsAnyHotkeyWithOptionModifier(true);
        EXPECT_EQ(shortcut.isValid(), row.validWithAnyOption) << row.keyCode << " " << hex(row.flags);
    }
    MASShortcut::setAllowsAnyHotkeyWithOptionModifier(false);
    EXPECT_FALSE(MASShortcut::allowsAnyHotkeyWithOptionModifier());
}

// Bypass holds for Command with W or Q; an extra or different modifier cancels it. Caps Lock is
// masked away before the check, so it does not count.
TEST_F(MASShortcutTest, OnlyCommandWAndCommandQBypass)
{
    struct Row {
        std::uint64_t keyCode;
        std::uint64_t flags;
        bool bypass;
    } rows[] = {
        {kc::W, Command, true}, {kc::Q, Command, true}, {kc::W, Command | Shift, false}, {kc::Q, Control, false},
        {kc::Q, 0, false}, {kc::A, Command, false},
        {kc::Q, Command | 0x10000, true}, // Caps Lock is not a modifier of the value
    };
    for (const auto& row : rows)
        EXPECT_EQ(MASShortcut(row.keyCode, row.flags).shouldBypass(), row.bypass)
            << row.keyCode << " " << hex(row.flags);

    // The test is on the key's text: on a layout where the key of W types Z, Command-W is let through
    // on the key of Z.
    platform().layout[kc::W] = "z";
    platform().layout[kc::Z] = "w";
    EXPECT_FALSE(MASShortcut(kc::W, Command).shouldBypass());
    EXPECT_TRUE(MASShortcut(kc::Z, Command).shouldBypass());
}

namespace {

// Builds a menu tree whose entries read as title, key equivalent, modifier flags and submenu. It
// covers a match inside a submenu, an upper-case equivalent that implies Shift, an item with flags
// but no equivalent, and a function-key character with no modifiers.
MenuModel applicationMenu()
{
    MenuModel file {"File",
        {{"Open", "o", Command, {}}, {"Close Window", "w", Command | Shift, {}}, {"Separator-like", "", Command, {}}}};
    MenuModel edit {"Edit", {{"Redo", "Z", Command, {}}, {"Preferences\u2026", ",", Command, {}}}};
    return MenuModel {"Vemo",
        {
            {"File", "", 0, file}, {"Edit", "", 0, edit}, {"Quit", "q", Command, {}},
            {"Help", "\uf704", 0, {}}, // F1 without modifiers
        }};
}

} // namespace

// Each query runs twice, with and without an error out-parameter, and both calls must agree. On a
// match, the error gets the taken-shortcut domain, code 0 and a message naming the item; otherwise
// the preset error is left untouched.
TEST_F(MASShortcutTest, MenuKeyEquivalents)
{
    const auto menu = applicationMenu();
    struct Row {
        const char* keyEquivalent;
        std::uint64_t flags;
        const char* takenBy; // nullptr: free
    } rows[] = {
        {"q", Command, "Quit"},
        {"q", Command | Shift, nullptr},
        {"q", Control, nullptr},
        {"o", Command, "Open"}, // in a submenu
        {"w", Command | Shift, "Close Window"},
        {"w", Command, nullptr},
        // An upper-case key equivalent is the letter with Shift.
        {"z", Command | Shift, "Redo"},
        {"z", Command, nullptr},
        {"Z", Command, nullptr},
        {",", Command, "Preferences\u2026"},
        {"\uf704", 0, "Help"},
        {"\uf704", Shift, nullptr},
        // Items without a key equivalent (submenu titles, the separator-like item) take nothing.
        {"", 0, nullptr},
        {"", Command, nullptr},
        // The item's mask is reduced to the four modifiers, the given flags are not: Caps Lock
        // matches no item.
        {"q", Command | 0x10000, nullptr},
    };
    for (const auto& row : rows) {
        // Preset with a sentinel domain and code -1, so an untouched error can be detected.
        Error error("unset", -1);
        bool taken = MASShortcut::isKeyEquivalent(row.keyEquivalent, row.flags, menu, &error);
        EXPECT_EQ(taken, row.takenBy != nullptr) << row.keyEquivalent << " " << hex(row.flags);
        EXPECT_EQ(MASShortcut::isKeyEquivalent(row.keyEquivalent, row.flags, menu, nullptr), taken);
        if (row.takenBy) {
            EXPECT_EQ(error.domain(), kShortcutTakenErrorDomain);
            EXPECT_EQ(error.code(), 0);
            EXPECT_EQ(error.localizedDescription(),
                std::string("This shortcut cannot be used because it is already used by the menu item \u2018")
                    + row.takenBy + "\u2019.");
        } else {
            EXPECT_EQ(error.domain(), "unset") << "the error is left alone when nothing is taken";
        }
    }
}

TEST_F(MASShortcutTest, TakenByTheApplicationsMainMenu)
{
    // Before any menu is set, nothing counts as taken by a menu item.
    EXPECT_FALSE(MASShortcut(kc::Q, Command).isTakenError(nullptr)) << "no main menu set";

    MASShortcut::setMainMenu(std::make_shared<MenuModel>(applicationMenu()));
    Error error("unset", -1);
    EXPECT_TRUE(MASShortcut(kc::Q, Command).isTakenError(&error));
    EXPECT_EQ(error.localizedDescription(),
        "This shortcut cannot be used because it is already used by the menu item \u2018Quit\u2019.");
    // F1 without modifiers has the key equivalent U+F704, which belongs to the Help item, so
    // function keys are matched through the same conversion as letters.
    EXPECT_TRUE(MASShortcut(kc::F1, 0).isTakenError(nullptr));
    EXPECT_FALSE(MASShortcut(kc::Q, Command | Shift).isTakenError(nullptr));
    EXPECT_FALSE(MASShortcut(MASShortcut::kNoKey, 0).isTakenError(nullptr));
    // The menu is matched on the key's text: where the key of W types q, it is Quit's.
    platform().layout[kc::W] = "q";
    EXPECT_TRUE(MASShortcut(kc::W, Command).isTakenError(nullptr));
}

TEST_F(MASShortcutTest, TakenBySystemWideShortcuts)
{
    MASShortcut::setMainMenu(std::make_shared<MenuModel>(applicationMenu()));
    // The fake matches exact pairs, so these entries take Option-Shift-3 and Command-Q but not
    // Option-3.
    platform().systemShortcuts->insert({kc::Digit3, Option | Shift});
    platform().systemShortcuts->insert({kc::Q, Command});

    Error error("unset", -1);
    EXPECT_TRUE(MASShortcut(kc::Digit3, Option | Shift).isTakenError(&error));
    EXPECT_EQ(error.domain(), kShortcutTakenErrorDomain);
    EXPECT_EQ(error.code(), 0);
    EXPECT_EQ(error.localizedDescription(), kTakenBySystem);

    // The system is asked first.
    EXPECT_TRUE(MASShortcut(kc::Q, Command).isTakenError(&error));
    // The Quit menu item also holds Command-Q, yet the system message is the one reported.
    EXPECT_EQ(error.localizedDescription(), kTakenBySystem);

    EXPECT_FALSE(MASShortcut(kc::Digit3, Option).isTakenError(nullptr));

    // When the system cannot tell, only the menu is searched.
    platform().systemShortcuts.reset();
    EXPECT_FALSE(MASShortcut(kc::Digit3, Option | Shift).isTakenError(nullptr));
    EXPECT_TRUE(MASShortcut(kc::Q, Command).isTakenError(&error));
    EXPECT_EQ(error.localizedDescription(),
        "This shortcut cannot be used because it is already used by the menu item \u2018Quit\u2019.");
}

TEST_F(MASShortcutTest, TextsFollowTheUsersLanguage)
{
    // The system-shortcut message is translated under its long-standing text, which names a panel
    // of another desktop; only its English is our own.
    addLocalizedStrings("de",
        {{"Space", "Leertaste"},
            {"This shortcut cannot be used because it is already used by the menu item \u2018%@\u2019.",
                "Dieses Tastenk\u00fcrzel wird bereits vom Men\u00fcbefehl \u201e%@\u201c verwendet."},
            {"This combination cannot be used because it is already used by a system-wide keyboard shortcut.\n"
             "If you really want to use this key combination, most shortcuts can be changed in the Keyboard & "
             "Mouse panel in System Preferences.",
                "Diese Kombination wird bereits von einem systemweiten Tastenk\u00fcrzel verwendet."}});
    // LANGUAGE is removed so that LC_ALL alone selects German; the override restores both
    // variables when it goes out of scope.
    vemo::testing::EnvironmentOverride german {{"LANGUAGE", std::nullopt}, {"LC_ALL", "de_DE.UTF-8"}};

    EXPECT_EQ(MASShortcut(kc::Space, Option).description(), "\u2325Leertaste");
    // The key equivalent stays a blank even though the displayed name of Space is translated.
    EXPECT_EQ(MASShortcut(kc::Space, Option).keyCodeStringForKeyEquivalent(), " ");
    MenuModel menu {"", {{"Beenden", "q", Command, {}}}};
    Error error("unset", -1);
    EXPECT_TRUE(MASShortcut::isKeyEquivalent("q", Command, menu, &error));
    EXPECT_EQ(error.localizedDescription(),
        "Dieses Tastenk\u00fcrzel wird bereits vom Men\u00fcbefehl \u201eBeenden\u201c verwendet.");
    platform().systemShortcuts->insert({kc::Digit3, Option | Shift});
    EXPECT_TRUE(MASShortcut(kc::Digit3, Option | Shift).isTakenError(&error));
    EXPECT_EQ(error.localizedDescription(),
        "Diese Kombination wird bereits von einem systemweiten Tastenk\u00fcrzel verwendet.");
}

TEST_F(MASShortcutTest, EventsGiveKeyAndMaskedModifiers)
{
    // X key code 12 with Shift, Lock, Mod1 and Mod2 (Num Lock) held.
    auto shortcut = MASShortcut::shortcutWithEvent({12, 0x1 | 0x2 | 0x8 | 0x10});
    EXPECT_EQ(shortcut.keyCode(), kc::Digit3);
    EXPECT_EQ(shortcut.modifierFlags(), Option | Shift);

    // An unknown native key gives kNoKey, but the modifiers are still converted, with Mod4 (0x40)
    // becoming Command.
    EXPECT_EQ(MASShortcut::shortcutWithEvent({250, 0x40}).keyCode(), MASShortcut::kNoKey);
    EXPECT_EQ(MASShortcut::shortcutWithEvent({250, 0x40}).modifierFlags(), Command);
}

TEST_F(MASShortcutTest, ArchiveRoundTrip)
{
    const MASShortcut shortcuts[] = {
        {kc::Digit3, Option | Shift},
        {kc::A, 0},
        {kc::F19, 0x1e0000},
        {MASShortcut::kNoKey, Command},
        {MASShortcut::kNoKey, 0},
    };
    // The result wraps an optional shortcut in a success-or-error value, hence one check for
    // success and one for presence before the fields are compared.
    for (const auto& shortcut : shortcuts) {
        auto decoded = MASShortcut::shortcutWithData(shortcut.data());
        ASSERT_TRUE(decoded.ok()) << decoded.error().toString();
        ASSERT_TRUE(decoded->has_value());
        EXPECT_EQ((*decoded)->keyCode(), shortcut.keyCode());
        EXPECT_EQ((*decoded)->modifierFlags(), shortcut.modifierFlags());
    }

    // The archive holds the two entries, with -1 for no key.
    auto archive = KeyedArchive::unarchive(MASShortcut(MASShortcut::kNoKey, Command | 0x10000).data());
    ASSERT_TRUE(archive && *archive && (*archive)->object());
    const ArchivedObject& object = *(*archive)->object();
    EXPECT_EQ(object.className(), "MASShortcut");
    EXPECT_EQ(object.decodeInt64("KeyCode"), -1);
    EXPECT_EQ(object.decodeInt64("ModifierFlags"), static_cast<std::int64_t>(Command));
}

TEST_F(MASShortcutTest, ReadingArchives)
{
    // archiveOf wraps any root value, or none, in archive bytes; shortcutObject writes the two
    // entries a shortcut archive holds.
    auto archiveOf = [](std::optional<ArchiveValue> root) { return KeyedArchive::archivedData(root); };
    auto shortcutObject = [](std::int64_t keyCode, std::int64_t flags) {
        ArchivedObject object("MASShortcut");
        object.encode("KeyCode", keyCode);
        object.encode("ModifierFlags", flags);
        return ArchiveValue(std::move(object));
    };

    // No data, and an archive of nothing: no shortcut and no error.
    auto none = MASShortcut::shortcutWithData(std::nullopt);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());
    auto nothing = MASShortcut::shortcutWithData(archiveOf(std::nullopt));
    ASSERT_TRUE(nothing.ok());
    EXPECT_FALSE(nothing->has_value());

    // Any negative key code is no key; stray flag bits are dropped.
    auto negative = MASShortcut::shortcutWithData(archiveOf(shortcutObject(-7, 0xa0000 | 0x10000 | 0x108)));
    ASSERT_TRUE(negative.ok() && negative->has_value());
    EXPECT_EQ((*negative)->keyCode(), MASShortcut::kNoKey);
    EXPECT_EQ((*negative)->modifierFlags(), Option | Shift);

    // Bytes that are not an archive fail with the archive's own error.
    auto garbage = MASShortcut::shortcutWithData(Data {'n', 'o', 'p', 'e'});
    ASSERT_FALSE(garbage.ok());
    EXPECT_EQ(garbage.error().domain(), KeyedArchive::kErrorDomain);
    EXPECT_EQ(garbage.error().code(), KeyedArchive::NotAnArchive);

    // Archives of something else are not taken for shortcuts.
    ArchivedObject other("NSDate");
    other.encode("KeyCode", 3);
    other.encode("ModifierFlags", 0);
    ArchivedObject incomplete("MASShortcut");
    incomplete.encode("KeyCode", 3);
    ArchivedObject textual("MASShortcut");
    textual.encode("KeyCode", "3");
    textual.encode("ModifierFlags", 0);
    struct Row {
        const char* name;
        ArchiveValue root;
        const char* description;
    } rows[] = {
        {"another class", ArchiveValue(other), "The archive holds a NSDate, not a shortcut."},
        {"no flags", ArchiveValue(incomplete), "The shortcut archive lacks its key code or modifier flags."},
        {"key code as text", ArchiveValue(textual), "The shortcut archive lacks its key code or modifier flags."},
        {"a bare number", ArchiveValue(std::int64_t {20}), "The archive holds no object."},
    };
    for (const auto& row : rows) {
        auto result = MASShortcut::shortcutWithData(archiveOf(row.root));
        ASSERT_FALSE(result.ok()) << row.name;
        EXPECT_EQ(result.error().domain(), KeyedArchive::kErrorDomain) << row.name;
        EXPECT_EQ(result.error().code(), KeyedArchive::Malformed) << row.name;
        EXPECT_EQ(result.error().localizedDescription(), row.description) << row.name;
    }
}

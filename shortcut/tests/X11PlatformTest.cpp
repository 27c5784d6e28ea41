#include "OtherX11Client.h"
#include "ShortcutPlatform_x11_p.h"
#include "ShortcutTestSupport.h"
#include "X11Connection_p.h"
#include "vemo/shortcut/KeyCodes.h"
#include "vemo/shortcut/MASShortcut.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace vemo;
using namespace vemo::x11;
namespace kc = vemo::keycode;

namespace {

constexpr std::uint64_t kAllFour = kShiftKeyMask | kControlKeyMask | kOptionKeyMask | kCommandKeyMask;
constexpr std::uint16_t kShift = XCB_MOD_MASK_SHIFT, kLock = XCB_MOD_MASK_LOCK, kControl = XCB_MOD_MASK_CONTROL;
constexpr std::uint16_t kMod1 = XCB_MOD_MASK_1, kMod2 = XCB_MOD_MASK_2, kMod4 = XCB_MOD_MASK_4;

using OtherClient = vemo::testing::OtherX11Client;

// Tests of the same binary run in parallel against one server; each takes a key of its own, with
// all four modifiers, which nothing else on the server grabs.
std::uint32_t keyFor(std::uint64_t code)
{
    return *x11KeyCode(code);
}

// The library's connection and another client, and the lock variants of all four modifiers.
class X11Grabs : public ::testing::Test {
protected:
    void SetUp() override
    {
        VEMO_REQUIRE_DISPLAY();
        library = X11Connection::open();
        ASSERT_TRUE(library);
        ASSERT_TRUE(other.usable());
        variants = library->modifierMapping().lockVariants(kShift | kControl | kMod1 | kMod4);
        ASSERT_EQ(variants.size(), 4u);
    }

    std::unique_ptr<X11Connection> library;
    OtherClient other;
    std::vector<std::uint16_t> variants;
};

} // namespace

TEST(X11Platform, ModifierMappingOfTheServer)
{
    VEMO_REQUIRE_DISPLAY();
    auto connection = X11Connection::open();
    ASSERT_TRUE(connection);
    // Xvfb's default keymap: Alt on Mod1, Super on Mod4, Num Lock on Mod2.
    EXPECT_EQ(connection->modifierMapping(), ModifierMapping {});

    ModifierMapping mapping;
    EXPECT_EQ(mapping.x11Modifiers(kAllFour), kShift | kControl | kMod1 | kMod4);
    EXPECT_EQ(mapping.x11Modifiers(kOptionKeyMask | kShiftKeyMask), kShift | kMod1);
    EXPECT_EQ(mapping.modifierFlags(kShift | kLock | kMod1 | kMod2), kOptionKeyMask | kShiftKeyMask);
    EXPECT_EQ(mapping.modifierFlags(kControl | kMod4), kControlKeyMask | kCommandKeyMask);
    EXPECT_EQ(mapping.lockVariants(kShift | kMod1),
        (std::vector<std::uint16_t> {
            kShift | kMod1, kShift | kMod1 | kLock, kShift | kMod1 | kMod2, kShift | kMod1 | kLock | kMod2}));

    // A server with Alt on Mod3 and no Num Lock key.
    ModifierMapping unusual {XCB_MOD_MASK_3, kMod4, 0};
    EXPECT_EQ(unusual.x11Modifiers(kOptionKeyMask), XCB_MOD_MASK_3);
    EXPECT_EQ(unusual.modifierFlags(kMod1 | XCB_MOD_MASK_3), kOptionKeyMask);
    EXPECT_EQ(unusual.lockVariants(kControl), (std::vector<std::uint16_t> {kControl, kControl | kLock}));
}

TEST(X11Platform, KeyEventsFromTheServer)
{
    VEMO_REQUIRE_DISPLAY();
    // What xdotool key alt+shift+3 delivers, with Caps Lock and Num Lock on.
    auto shortcut = MASShortcut::shortcutWithEvent({12, kShift | kLock | kMod1 | kMod2});
    EXPECT_EQ(shortcut.keyCode(), kc::Digit3);
    EXPECT_EQ(shortcut.modifierFlags(), kOptionKeyMask | kShiftKeyMask);
    EXPECT_EQ(shortcut.description(), "\u2325\u21e73");

    auto super = MASShortcut::shortcutWithEvent({keyFor(kc::F5), kMod4 | kControl});
    EXPECT_EQ(super.keyCode(), kc::F5);
    EXPECT_EQ(super.modifierFlags(), kCommandKeyMask | kControlKeyMask);

    // Print Screen has no virtual key code.
    EXPECT_EQ(MASShortcut::shortcutWithEvent({107, 0}).keyCode(), MASShortcut::kNoKey);
}

TEST(X11Platform, AGrabOfAnotherClientMakesACombinationTaken)
{
    VEMO_REQUIRE_DISPLAY();
    OtherClient other;
    ASSERT_TRUE(other.usable());
    const MASShortcut shortcut(kc::F13, kAllFour);
    const std::uint16_t modifiers = kShift | kControl | kMod1 | kMod4;

    Error error("unset", -1);
    EXPECT_FALSE(shortcut.isTakenError(&error));
    EXPECT_EQ(error.domain(), "unset");
    // The probe let go at once: the other client gets the grab.
    ASSERT_TRUE(other.grab(keyFor(kc::F13), modifiers));

    EXPECT_TRUE(shortcut.isTakenError(&error));
    EXPECT_EQ(error.domain(), kShortcutTakenErrorDomain);
    EXPECT_EQ(error.code(), 0);
    EXPECT_EQ(error.localizedDescription(),
        "This combination cannot be used because it is already used by a system-wide keyboard shortcut.\n"
        "If you really want to use this key combination, most shortcuts can be changed in the desktop's keyboard "
        "settings.");
    // Other modifiers on the same key are free.
    EXPECT_FALSE(MASShortcut(kc::F13, kCommandKeyMask | kControlKeyMask).isTakenError(nullptr));

    other.ungrab(keyFor(kc::F13), modifiers);
    EXPECT_FALSE(shortcut.isTakenError(nullptr));
}

TEST(X11Platform, AGrabInALockStateAloneMakesItTaken)
{
    VEMO_REQUIRE_DISPLAY();
    OtherClient other;
    ASSERT_TRUE(other.usable());
    // Registering the shortcut would have to grab this variant too, and would be refused.
    ASSERT_TRUE(other.grab(keyFor(kc::F14), kShift | kControl | kMod1 | kMod4 | kMod2));
    EXPECT_TRUE(MASShortcut(kc::F14, kAllFour).isTakenError(nullptr));
}

TEST_F(X11Grabs, TheLibrarysOwnGrabsAreNotTakenAndSurviveTheProbe)
{
    const std::uint32_t key = keyFor(kc::F15);
    ASSERT_EQ(library->grabKey(key, variants), X11Connection::GrabResult::Grabbed);
    EXPECT_EQ(library->isGrabbedByAnotherClient(key, variants), false);
    X11ShortcutPlatform platform(library.get());
    EXPECT_EQ(platform.isSystemWideShortcut(kc::F15, kAllFour), false);
    EXPECT_FALSE(other.grab(key, variants[0])) << "the probe released the library's own grab";

    // Grabbed twice, released twice.
    ASSERT_EQ(library->grabKey(key, variants), X11Connection::GrabResult::Grabbed);
    library->ungrabKey(key, variants);
    EXPECT_FALSE(other.grab(key, variants[0]));
    library->ungrabKey(key, variants);
    EXPECT_TRUE(other.grab(key, variants[0]));
}

TEST_F(X11Grabs, AGrabIsAllOrNothing)
{
    const std::uint32_t key = keyFor(kc::F16);
    ASSERT_TRUE(other.grab(key, variants[3]));
    EXPECT_EQ(library->grabKey(key, variants), X11Connection::GrabResult::Taken);
    // The variants granted before the refusal were let go again.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(other.grab(key, variants[i])) << i;
}

TEST(X11Platform, WithoutADisplayTheSystemCheckIsSkipped)
{
    X11ShortcutPlatform headless(nullptr);
    EXPECT_EQ(headless.isSystemWideShortcut(kc::F17, kAllFour), std::nullopt);
    EXPECT_EQ(headless.modifierFlagsForNativeModifiers(kShift | kMod4), kShiftKeyMask | kCommandKeyMask);

    vemo::testing::PlatformOverride platform(std::make_unique<X11ShortcutPlatform>(nullptr));
    MASShortcut::setMainMenu(std::make_shared<MenuModel>(MenuModel {"", {{"Quit", "q", kCommandKeyMask, {}}}}));
    EXPECT_FALSE(MASShortcut(kc::F17, kAllFour).isTakenError(nullptr));
    EXPECT_TRUE(MASShortcut(kc::Q, kCommandKeyMask).isTakenError(nullptr));
    MASShortcut::setMainMenu(nullptr);
}

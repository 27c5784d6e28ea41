#include "HotKeyService_x11_p.h"
#include "MASShortcutHotKey_p.h"
#include "OtherX11Client.h"
#include "ShortcutTestSupport.h"
#include "X11Connection_p.h"
#include "vemo/core/RunLoop.h"
#include "vemo/shortcut/KeyCodes.h"
#include "vemo/shortcut/MASShortcut.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

using namespace vemo;
using namespace std::chrono_literals;
namespace kc = vemo::keycode;

namespace {

const MASShortcut kOptionShift3(kc::Digit3, kOptionKeyMask | kShiftKeyMask);
constexpr xcb_keycode_t kKey3 = 12;
constexpr std::uint16_t kShift = XCB_MOD_MASK_SHIFT, kLock = XCB_MOD_MASK_LOCK;
constexpr std::uint16_t kMod1 = XCB_MOD_MASK_1, kMod2 = XCB_MOD_MASK_2;

using OtherClient = vemo::testing::OtherX11Client;

void xdotool(const std::string& arguments)
{
    ASSERT_EQ(std::system(("timeout 10 xdotool " + arguments).c_str()), 0) << arguments;
}

// Runs the main loop, where presses are dispatched, until the count is reached.
bool waitForCount(const int& count, int expected)
{
    return RunLoop::current().runUntil([&] { return count >= expected; }, 5s);
}

// The library's hot keys on the X server of scripts/test, pressed with xdotool, dispatched through
// the main RunLoop.
class X11HotKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        VEMO_REQUIRE_DISPLAY();
        ASSERT_EQ(std::system("command -v xdotool >/dev/null"), 0) << "xdotool is not installed";
        ASSERT_NE(x11::X11Connection::shared(), nullptr);
        ASSERT_TRUE(other.usable());
    }
    void TearDown() override
    {
        auto& monitors = detail::hotKeyRegistry().monitors;
        while (!monitors.empty())
            MASShortcut::removeGlobalHotkeyMonitor(monitors.begin()->first);
    }

    OtherClient other;
    int presses = 0;
};

TEST_F(X11HotKeys, APressReachesTheHandlerWhateverTheLocks)
{
    auto monitor = MASShortcut::addGlobalHotkeyMonitorWithShortcut(kOptionShift3, [this] { ++presses; });
    ASSERT_EQ(monitor, "\u2325\u21e73");

    // F12, grabbed by the other client in every modifier state, shows which locks are on.
    const auto f12 = static_cast<xcb_keycode_t>(*x11KeyCode(kc::F12));
    ASSERT_TRUE(other.grab(f12, XCB_MOD_MASK_ANY));
    struct Row {
        const char* locks;
        std::uint16_t state;
    };
    const Row rows[] = {{"", 0}, {"Num_Lock", kMod2}, {"Caps_Lock", kLock}, {"Num_Lock Caps_Lock", kMod2 | kLock}};
    int expected = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("locks: ") + row.locks);
        if (*row.locks)
            xdotool(std::string("key ") + row.locks);
        xdotool("key F12");
        EXPECT_EQ(other.nextPressState(), row.state);

        xdotool("key alt+shift+3");
        EXPECT_TRUE(waitForCount(presses, ++expected));
        EXPECT_EQ(presses, expected);
        if (*row.locks)
            xdotool(std::string("key ") + row.locks); // off again
    }
    other.ungrab(f12, XCB_MOD_MASK_ANY);
}

TEST_F(X11HotKeys, EachPressIsDispatchedOnce)
{
    ASSERT_TRUE(MASShortcut::addGlobalHotkeyMonitorWithShortcut(kOptionShift3, [this] { ++presses; }));
    xdotool("key alt+shift+3 alt+shift+3 alt+shift+3");
    EXPECT_TRUE(waitForCount(presses, 3));
    // Releases and anything else that arrives later dispatch nothing.
    RunLoop::current().runUntil(RunLoop::Clock::now() + 300ms);
    EXPECT_EQ(presses, 3);
}

TEST_F(X11HotKeys, APressReadWhileWaitingForAReplyIsNotHeldBack)
{
    ASSERT_TRUE(MASShortcut::addGlobalHotkeyMonitorWithShortcut(kOptionShift3, [this] { ++presses; }));
    RunLoop::current().runUntil(RunLoop::Clock::now() + 50ms);
    xdotool("key alt+shift+3");
    // Reading the keymap waits for the server's replies, which takes the press off the socket
    // into xcb's queue: the descriptor alone would not wake the loop for it.
    EXPECT_EQ(kOptionShift3.description(), "\u2325\u21e73");
    EXPECT_TRUE(waitForCount(presses, 1));
}

TEST_F(X11HotKeys, ACombinationAnotherClientHoldsIsRefused)
{
    // The other client holds only the Num Lock variant; the library would need all four.
    ASSERT_TRUE(other.grab(kKey3, kMod1 | kShift | kMod2));
    const std::uint32_t counter = detail::hotKeyRegistry().counter;
    EXPECT_EQ(MASShortcut::addGlobalHotkeyMonitorWithShortcut(kOptionShift3, [this] { ++presses; }), std::nullopt);
    EXPECT_EQ(detail::hotKeyRegistry().counter, counter + 1);
    EXPECT_TRUE(detail::hotKeyRegistry().monitors.empty());
    // What the library had grabbed before the refusal was let go again.
    for (int locks : {0, int {kLock}, kLock | kMod2}) {
        const auto modifiers = static_cast<std::uint16_t>(kMod1 | kShift | locks);
        EXPECT_TRUE(other.grab(kKey3, modifiers)) << locks;
        other.ungrab(kKey3, modifiers);
    }

    other.ungrab(kKey3, kMod1 | kShift | kMod2);
    auto monitor = MASShortcut::addGlobalHotkeyMonitorWithShortcut(kOptionShift3, [this] { ++presses; });
    ASSERT_TRUE(monitor);
    EXPECT_FALSE(other.grab(kKey3, kMod1 | kShift));
    // Removing the monitor releases every variant.
    MASShortcut::removeGlobalHotkeyMonitor(monitor);
    for (int locks : {0, int {kLock}, int {kMod2}, kLock | kMod2}) {
        const auto modifiers = static_cast<std::uint16_t>(kMod1 | kShift | locks);
        EXPECT_TRUE(other.grab(kKey3, modifiers)) << locks;
        other.ungrab(kKey3, modifiers);
    }
}

TEST(X11HotKeyService, WithoutAConnectionEverythingIsRefused)
{
    x11::X11HotKeyService service(nullptr);
    auto handler = service.installEventHandler([](const HotKeyEvent&) { return kEventStatusNoError; });
    ASSERT_FALSE(handler);
    EXPECT_EQ(handler.error().domain(), HotKeyService::kErrorDomain);
    EXPECT_EQ(handler.error().code(), HotKeyService::Unavailable);
    auto hotKey = service.registerEventHotKey(20, 0xa00, {kMASShortcutHotKeySignature, 1}, kEventHotKeyExclusive);
    ASSERT_FALSE(hotKey);
    EXPECT_EQ(hotKey.error().code(), HotKeyService::Unavailable);
}

} // namespace

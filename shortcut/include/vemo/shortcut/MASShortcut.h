#pragma once

#include "vemo/core/Error.h"
#include "vemo/core/Result.h"
#include "vemo/core/Subscription.h"
#include "vemo/core/Value.h"
#include "vemo/platform/KeyedArchive.h"
#include "vemo/shortcut/MenuModel.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vemo {

class MASShortcutUserDefaultsHotKey;

// Modifier keys, in the bits the shortcut value stores them. On Linux Option is Alt and Command is
// Super (the "Windows" key).
inline constexpr std::uint64_t kShiftKeyMask = 0x20000;
inline constexpr std::uint64_t kControlKeyMask = 0x40000;
inline constexpr std::uint64_t kOptionKeyMask = 0x80000;
inline constexpr std::uint64_t kCommandKeyMask = 0x100000;
// Exactly the four modifiers above; every other bit a key event may carry (Caps Lock, keypad,
// function, device-dependent bits) is dropped whenever flags are stored.
inline constexpr std::uint64_t kShortcutModifierMask = 0x1e0000;

// Domain of the errors that explain why a shortcut cannot be used. Kept under its usual name so
// that callers comparing domains across the project's libraries see one general domain.
inline constexpr const char* kShortcutTakenErrorDomain = "NSCocoaErrorDomain";

// A key press as the window system reports it. On X11: the X key code (QKeyEvent::nativeScanCode)
// and the X modifier state (QKeyEvent::nativeModifiers, the state field of an xcb key event).
struct NativeKeyEvent {
    std::uint32_t keyCode = 0;
    std::uint32_t modifiers = 0;
};

// One key plus a set of modifier keys: the value the recorder produces, the hot-key service
// registers and the settings store keeps. The key is a virtual key code (KeyCodes.h); the
// modifiers are kShiftKeyMask, kControlKeyMask, kOptionKeyMask and kCommandKeyMask.
//
// Renderings depend on the current keyboard layout (the key right of Tab is "Q" on a US layout and
// "A" on a French one); they, the validity rules and the conflict checks are computed on each call.
// Use from the main thread only.
class MASShortcut {
public:
    // The key code of a shortcut without a key.
    static constexpr std::uint64_t kNoKey = 0x7fffffffffffffff;
    // Class name of the root object of a shortcut's keyed archive.
    static constexpr const char* kClassName = "MASShortcut";
    static constexpr const char* kKeyCodeKey = "KeyCode";
    static constexpr const char* kModifierFlagsKey = "ModifierFlags";

    MASShortcut(std::uint64_t keyCode, std::uint64_t modifierFlags);

    static MASShortcut shortcutWithKeyCode(std::uint64_t keyCode, std::uint64_t modifierFlags)
    {
        return MASShortcut(keyCode, modifierFlags);
    }
    // The key and modifiers of a key press; a key without a virtual key code gives kNoKey.
    static MASShortcut shortcutWithEvent(const NativeKeyEvent& event);
    // The shortcut a keyed archive (data()) holds. Nothing, without an error, for no data and for
    // an archive of nothing; an error for bytes that are not a keyed archive (the archive's own
    // error) and for an archive whose root is not a shortcut with both entries.
    static Result<std::optional<MASShortcut>> shortcutWithData(const std::optional<Data>& data);
    // Reads the entries written by encodeWithCoder.
    static Result<MASShortcut> createWithCoder(const ArchivedObject& coder);

    std::uint64_t keyCode() const noexcept { return keyCode_; }
    void setKeyCode(std::uint64_t keyCode) noexcept { keyCode_ = keyCode; }
    std::uint64_t modifierFlags() const noexcept { return modifierFlags_; }
    void setModifierFlags(std::uint64_t modifierFlags) noexcept
    {
        modifierFlags_ = modifierFlags & kShortcutModifierMask;
    }

    // The encodings of the hot-key service: the key code with kNoKey as 0, and the modifiers as
    // Command 0x100, Shift 0x200, Option 0x800, Control 0x1000.
    std::uint64_t carbonKeyCode() const noexcept { return keyCode_ == kNoKey ? 0 : keyCode_; }
    std::uint32_t carbonFlags() const noexcept;

    // The key as menus show it: a fixed glyph or name for keys that type nothing ("↩", "F5",
    // "Space" in the user's language), otherwise what the key types on the current layout without
    // modifiers, upper-cased; empty when the key types nothing printable or no layout is known.
    std::string keyCodeString() const;
    // The modifier glyphs in the order Control, Option, Shift, Command ("⌃⌥⇧⌘"); empty for none.
    std::string modifierFlagsString() const;
    // modifierFlagsString() followed by keyCodeString(): "⌥⇧3". Also the identity under which the
    // hot-key service registers a shortcut.
    std::string description() const;
    // The key as a menu item's key-equivalent character: a one-character key text in lower case,
    // " " for Space, the function-key characters U+F704... for F1-F19, else empty.
    std::string keyCodeStringForKeyEquivalent() const;

    // The keyed archive of the shortcut ("KeyCode", -1 for no key; "ModifierFlags").
    Data data() const;
    void encodeWithCoder(ArchivedObject& coder) const;

    // Command-W and Command-Q: shortcuts a recorder lets through to the application, so that a
    // window showing a recorder can still be closed and the application quit.
    bool shouldBypass() const;
    // Whether the shortcut is acceptable as a global hot key: function keys with any modifiers;
    // otherwise it needs Command or Control, or Option with Space or Escape (any key when
    // allowsAnyHotkeyWithOptionModifier() is set). Shift alone never suffices.
    bool isValid() const noexcept;

    // Whether a system-wide shortcut or an item of the application's main menu already uses the
    // shortcut. When it does and `error` is given, *error explains which, in a text for the user.
    // The system check is skipped where the window system cannot tell (no display).
    bool isTakenError(Error* error) const;
    // Whether an item of `menu` or of its submenus has this key equivalent with these modifiers.
    // Only the items' masks are reduced to the four modifiers; `flags` count as given, so flags
    // with another bit set (Caps Lock) match no item.
    static bool isKeyEquivalent(
        std::string_view keyEquivalent, std::uint64_t flags, const MenuModel& menu, Error* error);

    // Process-wide: whether Option with any key (not only Space and Escape) is a valid hot key.
    // Off at start.
    static bool allowsAnyHotkeyWithOptionModifier() noexcept;
    static void setAllowsAnyHotkeyWithOptionModifier(bool allows) noexcept;

    // Process-wide: the application's main menu, searched by isTakenError. Nothing until the
    // application sets one.
    static std::shared_ptr<const MenuModel> mainMenu();
    static void setMainMenu(std::shared_ptr<const MenuModel> menu);

    // Global hot keys: shortcuts that work system-wide while the process runs. Main thread only;
    // handlers are called on the main thread. See MASShortcutHotKey.h for the registrations.
    using HotKeyHandler = std::function<void()>;

    // Registers the shortcut with the hot-key service and returns its monitor identifier, which is
    // its description(). Nothing when a shortcut with the same rendering is registered already
    // (that one is left as it is) or the service refuses the combination.
    static std::optional<std::string> addGlobalHotkeyMonitorWithShortcut(
        const MASShortcut& shortcut, HotKeyHandler handler);
    // Ends the registration; nothing does nothing.
    static void removeGlobalHotkeyMonitor(const std::optional<std::string>& monitor);
    // Takes every registration (those made meanwhile too) off the hot-key service until the last
    // suspension ends, so that their combinations reach the application as ordinary key presses; a
    // shortcut recorder holds one while it records. The registrations keep their identifiers and
    // numbers; one whose combination somebody else took in the meantime ends.
    static Subscription suspendGlobalHotkeyMonitors();

    // The bindings of hot keys to settings keys, by settings key.
    static std::map<std::string, std::unique_ptr<MASShortcutUserDefaultsHotKey>>& registeredUserDefaultsHotKeys();
    // Binds a hot key to the shortcut stored under the settings key (replacing an earlier binding
    // of the key): it is registered at once and follows every change of the stored value.
    static void registerGlobalShortcutWithUserDefaultsKey(const std::string& userDefaultsKey, HotKeyHandler handler);
    // Drops the binding and with it its registration.
    static void unregisterGlobalShortcutWithUserDefaultsKey(const std::string& userDefaultsKey);
    // Stores the shortcut's archive (data()) under the settings key; nothing removes the key.
    static void setGlobalShortcut(const std::optional<MASShortcut>& shortcut, const std::string& userDefaultsKey);

    // The same key and modifiers.
    friend bool operator==(const MASShortcut&, const MASShortcut&) = default;

private:
    std::uint64_t keyCode_;
    std::uint64_t modifierFlags_;
};

} // namespace vemo

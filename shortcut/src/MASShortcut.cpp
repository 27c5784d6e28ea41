/*
 * Holds a key code and modifier mask as a value, with text rendering, archiving, validity rules
 * and collision checks. Rendering first tries fixedKeyText for keys with fixed glyphs or names and
 * otherwise asks the shortcut platform for the layout's text; keyCodeStringForKeyEquivalent
 * reduces that text to the single character a menu key equivalent would use. isTakenError asks the
 * platform about system-wide shortcuts, then searches the main menu kept in a mutex-guarded
 * process-wide slot.
 */
#include "vemo/shortcut/MASShortcut.h"

#include "ShortcutPlatform_p.h"
#include "UnicodeText_p.h"
#include "vemo/platform/Localization.h"
#include "vemo/shortcut/KeyCodes.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

namespace vemo {

namespace {

constexpr const char* kSpaceText = "Space";
// The system-shortcut message is looked up under its long-standing text, so that translations
// made for that text serve here too. Its English is our own: the panel that text names does not
// exist on this desktop.
constexpr const char* kTakenBySystemKey
    = "This combination cannot be used because it is already used by a system-wide keyboard shortcut.\n"
      "If you really want to use this key combination, most shortcuts can be changed in the Keyboard & Mouse "
      "panel in System Preferences.";
constexpr const char* kTakenBySystemText
    = "This combination cannot be used because it is already used by a system-wide keyboard shortcut.\n"
      "If you really want to use this key combination, most shortcuts can be changed in the desktop's keyboard "
      "settings.";
constexpr const char* kTakenByMenuFormat
    = "This shortcut cannot be used because it is already used by the menu item \u2018%@\u2019.";

// F1 ... F19, in order.
constexpr std::array<std::uint64_t, 19> kFunctionKeys {keycode::F1, keycode::F2, keycode::F3, keycode::F4, keycode::F5,
    keycode::F6, keycode::F7, keycode::F8, keycode::F9, keycode::F10, keycode::F11, keycode::F12, keycode::F13,
    keycode::F14, keycode::F15, keycode::F16, keycode::F17, keycode::F18, keycode::F19};

// 1 for F1 ... 19 for F19; 0 for every other key (F20 included: it has no fixed name).
int functionKeyNumber(std::uint64_t keyCode)
{
    // Linear search over 19 entries; the position gives the number, so the array order must stay
    // F1 to F19. Example: F3 is found at index 2 and gives 3.
    auto found = std::find(kFunctionKeys.begin(), kFunctionKeys.end(), keyCode);
    return found == kFunctionKeys.end() ? 0 : static_cast<int>(found - kFunctionKeys.begin()) + 1;
}

// The text of keys that type nothing themselves, or whose text should not follow the layout
// (keypad keys); nothing for keys that are translated.
std::optional<std::string> fixedKeyText(std::uint64_t keyCode)
{
    using namespace keycode;
    // kNoKey gives empty text rather than nullopt, so a shortcut without a key renders as its
    // modifiers alone and is never sent to the platform for translation.
    switch (keyCode) {
    case MASShortcut::kNoKey:
        return "";
    case Return:
        return "\u21a9";
    case Tab:
        return "\u21e5";
    case Space:
        return localizedString(kSpaceText);
    case Delete:
        return "\u232b";
    case Escape:
        return "\u238b";
    case KeypadClear:
        return "\u2327";
    case KeypadEnter:
        return "\u2305";
    case Help:
        return "?";
    case Home:
        return "\u2196";
    case PageUp:
        return "\u21de";
    case ForwardDelete:
        return "\u2326";
    case End:
        return "\u2198";
    case PageDown:
        return "\u21df";
    case LeftArrow:
        return "\u2190";
    case RightArrow:
        return "\u2192";
    case DownArrow:
        return "\u2193";
    case UpArrow:
        return "\u2191";
    case KeypadDecimal:
        return ".";
    case KeypadMultiply:
        return "*";
    case KeypadPlus:
        return "+";
    case KeypadDivide:
        return "/";
    case KeypadMinus:
        return "\u2013";
    case KeypadEquals:
        return "=";
    case Keypad0:
    case Keypad1:
    case Keypad2:
    case Keypad3:
    case Keypad4:
    case Keypad5:
    case Keypad6:
    case Keypad7:
        // Keypad0 to Keypad7 are derived by offset from Keypad0, which holds only while those
        // eight codes are consecutive: Keypad5 gives '0' + 5 = '5'. Keypad8 and Keypad9 are
        // spelled out.
        return std::string(1, static_cast<char>('0' + (keyCode - Keypad0)));
    case Keypad8:
        return "8";
    case Keypad9:
        return "9";
    default:
        break;
    }
    // Reached only for keys the switch does not name; F1 to F19 become "F1" to "F19", and every
    // other key, F20 included, returns nullopt for the layout to translate.
    if (int n = functionKeyNumber(keyCode))
        return "F" + std::to_string(n);
    return std::nullopt;
}

// Encodes one code point as UTF-8 by range. Example: 0xF704 is below 0x10000, so three bytes:
// 0xE0|0xF = 0xEF, 0x80|0x1C = 0x9C, 0x80|0x04 = 0x84.
std::string utf8(char32_t c)
{
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
    return out;
}

// Replaces the first "%@" of a (localised) format with `argument`.
std::string formatted(std::string format, std::string_view argument)
{
    if (auto at = format.find("%@"); at != std::string::npos)
        format.replace(at, 2, argument);
    return format;
}

// The translation of `key` for the user's language, or `englishText` where there is none.
std::string localizedStringOr(std::string_view key, std::string_view englishText)
{
    std::string text = localizedString(key);
    // A lookup that returns the key itself is treated as having no translation.
    return text == key ? std::string(englishText) : text;
}

Error takenError(std::string description)
{
    return Error(kShortcutTakenErrorDomain, 0, std::move(description));
}

Error notAShortcutError(std::string description)
{
    return Error(KeyedArchive::kErrorDomain, KeyedArchive::Malformed, std::move(description));
}

// Relaxed ordering suffices because the flag orders no other data; readers only need its latest
// value.
std::atomic<bool> gAllowsAnyHotkeyWithOptionModifier {false};

struct MainMenuSlot {
    std::mutex mutex;
    std::shared_ptr<const MenuModel> menu;
};

// A function-local static, created on first call; the mutex guards only the pointer swap, while
// readers keep their own shared_ptr copy of the menu.
MainMenuSlot& mainMenuSlot()
{
    static MainMenuSlot slot;
    return slot;
}

// Depth first: each item's submenu is searched before the item itself, and the first match wins,
// so the error names that item.
bool searchMenu(const MenuModel& menu, std::string_view keyEquivalent, std::uint64_t flags, Error* error)
{
    for (const auto& item : menu.items) {
        if (item.submenu && searchMenu(*item.submenu, keyEquivalent, flags, error))
            return true;
        // An item without a key equivalent has nothing a shortcut could collide with.
        if (item.keyEquivalent.empty())
            continue;
        if (detail::lowercased(item.keyEquivalent) != keyEquivalent)
            continue;
        const std::uint64_t itemFlags = item.keyEquivalentModifierMask & kShortcutModifierMask;
        // An item whose key equivalent only matched once lower-cased is an upper-case letter,
        // which the menu types with Shift.
        const bool matches
            = item.keyEquivalent == keyEquivalent ? itemFlags == flags : (itemFlags | kShiftKeyMask) == flags;
        if (matches) {
            if (error)
                *error = takenError(formatted(localizedString(kTakenByMenuFormat), item.title));
            return true;
        }
    }
    return false;
}

} // namespace

// Flags outside kShortcutModifierMask are dropped here, so every shortcut compares and archives
// with modifier bits only.
MASShortcut::MASShortcut(std::uint64_t keyCode, std::uint64_t modifierFlags)
    : keyCode_(keyCode)
    , modifierFlags_(modifierFlags & kShortcutModifierMask)
{
}

MASShortcut MASShortcut::shortcutWithEvent(const NativeKeyEvent& event)
{
    auto& platform = detail::shortcutPlatform();
    return MASShortcut(
        platform.keyCodeForNativeKeyCode(event.keyCode), platform.modifierFlagsForNativeModifiers(event.modifiers));
}

// No data, or an archive of nothing, gives an empty optional rather than an error; an unreadable
// archive passes its error on; an archive with no root object or of another class is malformed.
Result<std::optional<MASShortcut>> MASShortcut::shortcutWithData(const std::optional<Data>& data)
{
    if (!data)
        return std::optional<MASShortcut>();
    auto archive = KeyedArchive::unarchive(*data);
    if (!archive)
        return archive.error();
    if (!*archive)
        return std::optional<MASShortcut>();
    const ArchivedObject* object = (*archive)->object();
    if (!object)
        return notAShortcutError("The archive holds no object.");
    auto shortcut = createWithCoder(*object);
    if (!shortcut)
        return shortcut.error();
    return std::optional<MASShortcut>(*shortcut);
}

Result<MASShortcut> MASShortcut::createWithCoder(const ArchivedObject& coder)
{
    if (coder.className() != kClassName)
        return notAShortcutError("The archive holds a " + coder.className() + ", not a shortcut.");
    auto keyCode = coder.decodeInt64(kKeyCodeKey);
    auto modifierFlags = coder.decodeInt64(kModifierFlagsKey);
    if (!keyCode || !modifierFlags)
        return notAShortcutError("The shortcut archive lacks its key code or modifier flags.");
    // A negative key code, which encodeWithCoder writes for kNoKey, reads back as kNoKey, so the
    // pair round-trips.
    return MASShortcut(
        *keyCode < 0 ? kNoKey : static_cast<std::uint64_t>(*keyCode), static_cast<std::uint64_t>(*modifierFlags));
}

// Each modifier sets one fixed bit; Shift-Command gives 0x100 | 0x200 = 0x300. Flags other than
// these four add nothing.
std::uint32_t MASShortcut::carbonFlags() const noexcept
{
    std::uint32_t flags = 0;
    if (modifierFlags_ & kCommandKeyMask)
        flags |= 0x100;
    if (modifierFlags_ & kOptionKeyMask)
        flags |= 0x800;
    if (modifierFlags_ & kControlKeyMask)
        flags |= 0x1000;
    if (modifierFlags_ & kShiftKeyMask)
        flags |= 0x200;
    return flags;
}

std::string MASShortcut::keyCodeString() const
{
    if (auto text = fixedKeyText(keyCode_))
        return *text;
    std::string text = detail::shortcutPlatform().keyText(keyCode_);
    // Empty and unprintable text both come back as empty, so callers see one result for "no key
    // text". Example: a key typing "a" renders as "A".
    if (text.empty() || !detail::isPrintable(text))
        return {};
    return detail::uppercased(text);
}

std::string MASShortcut::modifierFlagsString() const
{
    std::string text;
    // Glyphs follow the order Control, Option, Shift, Command whatever the bit order, so
    // Shift-Command-S describes as "⇧⌘S".
    if (modifierFlags_ & kControlKeyMask)
        text += "\u2303";
    if (modifierFlags_ & kOptionKeyMask)
        text += "\u2325";
    if (modifierFlags_ & kShiftKeyMask)
        text += "\u21e7";
    if (modifierFlags_ & kCommandKeyMask)
        text += "\u2318";
    return text;
}

// description also serves as the monitor identifier for global hot keys, so two shortcuts with the
// same text share one monitor.
std::string MASShortcut::description() const
{
    return modifierFlagsString() + keyCodeString();
}

std::string MASShortcut::keyCodeStringForKeyEquivalent() const
{
    // Single characters are lower-cased to match a menu key equivalent; empty text, as for kNoKey,
    // stays empty, so isKeyEquivalent returns false. Longer text maps only for Space, whose text
    // is a word, and F1 to F19, where F3 gives 0xF704 + 2; any other multi-character key gives
    // empty.
    std::string text = keyCodeString();
    if (detail::characterCount(text) < 2)
        return detail::lowercased(text);
    if (keyCode_ == keycode::Space)
        return " ";
    if (int n = functionKeyNumber(keyCode_))
        return utf8(static_cast<char32_t>(0xF704 + (n - 1)));
    return {};
}

Data MASShortcut::data() const
{
    ArchivedObject object(kClassName);
    encodeWithCoder(object);
    return KeyedArchive::archivedData(ArchiveValue(std::move(object)));
}

void MASShortcut::encodeWithCoder(ArchivedObject& coder) const
{
    coder.encode(kKeyCodeKey, keyCode_ == kNoKey ? std::int64_t {-1} : static_cast<std::int64_t>(keyCode_));
    coder.encode(kModifierFlagsKey, static_cast<std::int64_t>(modifierFlags_));
}

bool MASShortcut::shouldBypass() const
{
    // Only Command alone qualifies, so Shift-Command-W is not bypassed; the key is compared by its
    // layout text, so the check follows the keyboard layout rather than a fixed key code.
    if (modifierFlags_ != kCommandKeyMask)
        return false;
    std::string key = keyCodeString();
    return key == "W" || key == "Q";
}

bool MASShortcut::isValid() const noexcept
{
    // F1 to F20 pass with or without modifiers; otherwise no modifiers fails, Command or Control
    // passes, Shift alone fails, and Option passes with Space or Escape or while the switch is on.
    // Example: Option-A fails by default; Shift-A always fails.
    if (functionKeyNumber(keyCode_) || keyCode_ == keycode::F20)
        return true;
    if (modifierFlags_ == 0)
        return false;
    if (modifierFlags_ & (kCommandKeyMask | kControlKeyMask))
        return true;
    if (!(modifierFlags_ & kOptionKeyMask))
        return false;
    if (keyCode_ == keycode::Space || keyCode_ == keycode::Escape)
        return true;
    return allowsAnyHotkeyWithOptionModifier();
}

bool MASShortcut::isTakenError(Error* error) const
{
    // A shortcut without a key cannot collide with a system shortcut.
    if (keyCode_ != kNoKey) {
        // An unknown answer from the platform counts as not taken.
        if (detail::shortcutPlatform().isSystemWideShortcut(keyCode_, modifierFlags_).value_or(false)) {
            if (error)
                *error = takenError(localizedStringOr(kTakenBySystemKey, kTakenBySystemText));
            return true;
        }
    }
    auto menu = mainMenu();
    return menu && isKeyEquivalent(keyCodeStringForKeyEquivalent(), modifierFlags_, *menu, error);
}

bool MASShortcut::isKeyEquivalent(
    std::string_view keyEquivalent, std::uint64_t flags, const MenuModel& menu, Error* error)
{
    // A key that gives no key-equivalent character cannot be one.
    if (keyEquivalent.empty())
        return false;
    return searchMenu(menu, keyEquivalent, flags, error);
}

bool MASShortcut::allowsAnyHotkeyWithOptionModifier() noexcept
{
    return gAllowsAnyHotkeyWithOptionModifier.load(std::memory_order_relaxed);
}

void MASShortcut::setAllowsAnyHotkeyWithOptionModifier(bool allows) noexcept
{
    gAllowsAnyHotkeyWithOptionModifier.store(allows, std::memory_order_relaxed);
}

// A copy of the shared pointer is taken under the lock, so a search keeps its menu alive even if
// setMainMenu replaces it meanwhile.
std::shared_ptr<const MenuModel> MASShortcut::mainMenu()
{
    auto& slot = mainMenuSlot();
    std::lock_guard lock(slot.mutex);
    return slot.menu;
}

void MASShortcut::setMainMenu(std::shared_ptr<const MenuModel> menu)
{
    auto& slot = mainMenuSlot();
    std::lock_guard lock(slot.mutex);
    slot.menu = std::move(menu);
}

} // namespace vemo

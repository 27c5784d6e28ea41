/*
 * Answers the shortcut value's questions on X11. Each call first asks usableConnection for a live
 * server connection. With one, keys are translated through the server's keymap and modifiers
 * through its modifier map. Without one, the keymap the environment names and the default modifier
 * bits are used.
 */
#include "ShortcutPlatform_x11_p.h"
#include "X11Connection_p.h"
#include "vemo/shortcut/KeyCodes.h"
#include "vemo/shortcut/MASShortcut.h"

namespace vemo::x11 {

X11ShortcutPlatform::X11ShortcutPlatform(X11Connection* connection)
    : connection_(connection)
{
}

X11ShortcutPlatform::~X11ShortcutPlatform() = default;

// Null both when there was never a display and when the connection has since broken.
X11Connection* X11ShortcutPlatform::usableConnection() const
{
    return connection_ && connection_->isUsable() ? connection_ : nullptr;
}

const KeyboardLayout* X11ShortcutPlatform::environmentLayout()
{
    // The names are read again on every call, but a keymap is compiled only when they differ. The
    // first call always compiles, since the optional starts empty; a failed compile is remembered
    // as null until the names change.
    auto names = KeymapNames::fromEnvironment();
    if (names != environmentNames_) {
        environmentLayout_ = KeyboardLayout::fromNames(names);
        environmentNames_ = std::move(names);
    }
    return environmentLayout_.get();
}

std::string X11ShortcutPlatform::keyText(std::uint64_t keyCode)
{
    auto key = x11KeyCode(keyCode);
    if (!key)
        return {};
    // The server's keymap is read on every call: the user may switch layouts at any time, and
    // noticing that otherwise means listening to the server's keyboard events.
    if (auto* connection = usableConnection()) {
        // A null layout from the server falls through to the environment's keymap.
        auto layout = KeyboardLayout::fromServer(*connection);
        connection->noteRoundTrip();
        if (layout)
            return layout->keyText(*key);
    }
    auto* layout = environmentLayout();
    return layout ? layout->keyText(*key) : std::string();
}

std::optional<bool> X11ShortcutPlatform::isSystemWideShortcut(std::uint64_t keyCode, std::uint64_t modifierFlags)
{
    auto* connection = usableConnection();
    auto key = x11KeyCode(keyCode);
    if (!connection || !key)
        return std::nullopt;
    auto mapping = connection->modifierMapping();
    // Flags are translated with the server's current modifier bits, then widened by lockVariants,
    // so that Caps Lock or Num Lock does not hide a grab.
    auto variants = mapping.lockVariants(mapping.x11Modifiers(modifierFlags));
    return connection->isGrabbedByAnotherClient(static_cast<xcb_keycode_t>(*key), variants);
}

std::uint64_t X11ShortcutPlatform::keyCodeForNativeKeyCode(std::uint32_t nativeKeyCode)
{
    // X key codes with no virtual code become kNoKey.
    return keyCodeForX11KeyCode(nativeKeyCode).value_or(MASShortcut::kNoKey);
}

std::uint64_t X11ShortcutPlatform::modifierFlagsForNativeModifiers(std::uint32_t nativeModifiers)
{
    auto* connection = usableConnection();
    // Without a server, Option and Command are read from Mod1 and Mod4.
    auto mapping = connection ? connection->modifierMapping() : ModifierMapping {};
    return mapping.modifierFlags(nativeModifiers);
}

} // namespace vemo::x11

namespace vemo::detail {

std::unique_ptr<ShortcutPlatform> makeDefaultShortcutPlatform()
{
    // shared() may return null, which gives a platform that only uses the environment's keymap.
    return std::make_unique<x11::X11ShortcutPlatform>(x11::X11Connection::shared());
}

} // namespace vemo::detail

#pragma once

#include "KeyboardLayout_p.h"
#include "ShortcutPlatform_p.h"

namespace vemo::x11 {

class X11Connection;

// The shortcut value on X11: keys are translated with the server's current keymap (or, with no
// server, the keymap the XKB_DEFAULT_* variables name, US by default); a combination is a system
// shortcut when another client holds a grab of it; native events are X key codes and states.
class X11ShortcutPlatform final : public detail::ShortcutPlatform {
public:
    // `connection` may be null (no display); it is not owned and must outlive the platform.
    explicit X11ShortcutPlatform(X11Connection* connection);
    ~X11ShortcutPlatform() override;

    std::string keyText(std::uint64_t keyCode) override;
    std::optional<bool> isSystemWideShortcut(std::uint64_t keyCode, std::uint64_t modifierFlags) override;
    std::uint64_t keyCodeForNativeKeyCode(std::uint32_t nativeKeyCode) override;
    std::uint64_t modifierFlagsForNativeModifiers(std::uint32_t nativeModifiers) override;

private:
    X11Connection* usableConnection() const;
    const KeyboardLayout* environmentLayout();

    X11Connection* connection_;
    // Compiling a keymap takes milliseconds, so the one named by the environment is kept until the
    // names change.
    std::optional<KeymapNames> environmentNames_;
    std::unique_ptr<KeyboardLayout> environmentLayout_;
};

} // namespace vemo::x11

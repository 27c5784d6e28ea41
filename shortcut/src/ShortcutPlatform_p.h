#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vemo::detail {

// What the shortcut value asks of the window system. One implementation per backend
// (ShortcutPlatform_x11.cpp, ShortcutPlatform_null.cpp), chosen in shortcutPlatform(); tests put an
// in-process one in its place.
class ShortcutPlatform {
public:
    virtual ~ShortcutPlatform() = default;

    // What the key types on the current keyboard layout with no modifiers and no dead-key state,
    // as UTF-8; empty when there is no layout or the key types nothing.
    virtual std::string keyText(std::uint64_t keyCode) = 0;

    // Whether a system-wide shortcut (another client's exclusive grab) uses the key with these
    // modifiers (MASShortcut flags); nothing when that cannot be found out.
    virtual std::optional<bool> isSystemWideShortcut(std::uint64_t keyCode, std::uint64_t modifierFlags) = 0;

    // The virtual key code of a native key code (MASShortcut::kNoKey when it has none) and the
    // MASShortcut flags of a native modifier state.
    virtual std::uint64_t keyCodeForNativeKeyCode(std::uint32_t nativeKeyCode) = 0;
    virtual std::uint64_t modifierFlagsForNativeModifiers(std::uint32_t nativeModifiers) = 0;
};

// The platform of this process: the first use picks the backend the library was built with.
ShortcutPlatform& shortcutPlatform();
// Puts `platform` in place of the current one (the backend's again for nullptr) and returns the
// previous one. For tests.
std::unique_ptr<ShortcutPlatform> setShortcutPlatform(std::unique_ptr<ShortcutPlatform> platform);

// The backend this library was built with.
std::unique_ptr<ShortcutPlatform> makeDefaultShortcutPlatform();

} // namespace vemo::detail

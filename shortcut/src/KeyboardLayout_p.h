#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace vemo::x11 {

class X11Connection;

// The names a keymap is compiled from (rules, model, layout, variant, options). Empty fields take
// xkbcommon's defaults: evdev rules, pc105, the US layout.
struct KeymapNames {
    std::string rules;
    std::string model;
    std::string layout;
    std::string variant;
    std::string options;

    // The names set in XKB_DEFAULT_RULES, _MODEL, _LAYOUT, _VARIANT and _OPTIONS.
    static KeymapNames fromEnvironment();

    friend bool operator==(const KeymapNames&, const KeymapNames&) = default;
};

// A keyboard layout as xkbcommon knows it, in one of its groups, able to tell what each key types
// without modifiers.
class KeyboardLayout {
public:
    // Compiles a keymap from names, in its first group; nullptr when xkbcommon cannot (unknown
    // layout, no keyboard data installed).
    static std::unique_ptr<KeyboardLayout> fromNames(const KeymapNames& names);
    // The X server's current keymap in its current group; nullptr when the server has no XKB.
    static std::unique_ptr<KeyboardLayout> fromServer(const X11Connection& connection);

    ~KeyboardLayout();
    KeyboardLayout(KeyboardLayout&&) noexcept;
    KeyboardLayout& operator=(KeyboardLayout&&) noexcept;

    // What the key types with no modifiers pressed and no dead key pending, as UTF-8; a dead key
    // gives its accent ("^"). Empty when it types nothing (modifiers, keys outside the keymap).
    std::string keyText(std::uint32_t x11KeyCode) const;
    // The keymap's name of the key's place ("AE03" for the key of 3 on a US keyboard); empty when
    // the keymap has no such key.
    std::string keyName(std::uint32_t x11KeyCode) const;

private:
    struct Deleter {
        void operator()(xkb_context* context) const noexcept;
        void operator()(xkb_keymap* keymap) const noexcept;
        void operator()(xkb_state* state) const noexcept;
    };
    KeyboardLayout(std::unique_ptr<xkb_keymap, Deleter> keymap, std::uint32_t group);

    std::unique_ptr<xkb_keymap, Deleter> keymap_;
    std::unique_ptr<xkb_state, Deleter> state_;
};

} // namespace vemo::x11

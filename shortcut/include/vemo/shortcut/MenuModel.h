#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vemo {

struct MenuItem;

// What the shortcut library needs to know of an application's menus to tell whether a shortcut
// is already a menu item's key equivalent: a tree of titled items. The application builds it from
// its own menus (for a QMenu: each QAction's text, its shortcut's key and modifiers, its submenu)
// and hands it over with MASShortcut::setMainMenu whenever the menus change.
struct MenuModel {
    std::string title;
    std::vector<MenuItem> items;

    friend bool operator==(const MenuModel&, const MenuModel&) = default;
};

struct MenuItem {
    std::string title;
    // The character that triggers the item together with its modifiers: "q", "," or a function
    // key's character; an upper-case letter ("Q") stands for the letter with Shift. Empty when the
    // item has no key equivalent.
    std::string keyEquivalent;
    // The modifiers of the key equivalent, in the flags of the shortcut value (MASShortcut.h).
    std::uint64_t keyEquivalentModifierMask = 0;
    std::optional<MenuModel> submenu;

    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

} // namespace vemo

#pragma once

#include "vemo/shortcut/HotKeyService.h"
#include "vemo/shortcut/MASShortcutHotKey.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace vemo::detail {

// The process-wide state of the library's hot keys. Created on first use and never destroyed;
// used from the main thread only.
struct HotKeyRegistry {
    // Registrations by monitor identifier. Shared only so that settings bindings can hold theirs
    // weakly; the registry is the one owner.
    std::map<std::string, std::shared_ptr<MASShortcutHotKey>> monitors;
    // The number of the last registration attempt.
    std::uint32_t counter = 0;
    // The handler installed with each hot-key service the library registered with, while there is
    // a registration; keyed by the service.
    std::map<const HotKeyService*, Subscription> eventHandlers;
    // How many suspensions (MASShortcut::suspendGlobalHotkeyMonitors) are alive.
    int suspensions = 0;
};

HotKeyRegistry& hotKeyRegistry();

// The process-wide handler: calls the handler of the registration a press of one of the library's
// hot keys belongs to, on the thread the service delivers on.
EventStatus handleHotKeyEvent(const HotKeyEvent& event);

} // namespace vemo::detail

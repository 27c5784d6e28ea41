#pragma once

#include "vemo/platform/UserDefaults.h"
#include "vemo/shortcut/MASShortcutHotKey.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vemo {

// A hot key bound to a key of the standard settings store: while it lives, the shortcut archived
// under the key (MASShortcut::data()) is registered, and each change of the stored value moves the
// registration to the new shortcut (or drops it when the value goes away) without further calls.
//
// Usually made through MASShortcut::registerGlobalShortcutWithUserDefaultsKey, which keeps one
// binding per key. Main thread only, including changes of the bound settings key.
class MASShortcutUserDefaultsHotKey {
public:
    using Handler = MASShortcutHotKey::Handler;

    // Starts observing the key and registers its current shortcut at once.
    MASShortcutUserDefaultsHotKey(std::string userDefaultsKey, Handler handler);
    // Stops observing and ends the current registration.
    ~MASShortcutUserDefaultsHotKey();
    MASShortcutUserDefaultsHotKey(const MASShortcutUserDefaultsHotKey&) = delete;
    MASShortcutUserDefaultsHotKey& operator=(const MASShortcutUserDefaultsHotKey&) = delete;

    const std::string& userDefaultsKey() const noexcept { return userDefaultsKey_; }
    const Handler& handler() const noexcept { return handler_; }
    // Used by registrations made from now on.
    void setHandler(Handler handler) { handler_ = std::move(handler); }

    // The monitor identifier of the current registration; nothing when there is none, including
    // when the registration was ended elsewhere (MASShortcut::removeGlobalHotkeyMonitor).
    std::optional<std::string> monitor() const;

    // Registers the shortcut stored under the key, when there is one, and makes it the current
    // registration (none when its rendering is registered already). With nothing stored, nothing
    // is registered and the current registration is kept.
    void installHotKeyFromUserDefaults();

    // What a change of the stored value does: ends the current registration, then installs the
    // stored shortcut.
    void observeValueForKeyPath();

private:
    std::string userDefaultsKey_;
    Handler handler_;
    // The registration is owned by the monitor registry; the weak reference turns empty when it
    // ends, so a later registration under the same identifier is never taken for ours.
    std::string monitorIdentifier_;
    std::weak_ptr<MASShortcutHotKey> monitorHotKey_;
    // Declared last, so that it ends first: no call reaches a binding being destroyed.
    Subscription observer_;
};

} // namespace vemo

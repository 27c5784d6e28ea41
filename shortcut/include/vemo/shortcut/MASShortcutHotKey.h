#pragma once

#include "vemo/shortcut/HotKeyService.h"
#include "vemo/shortcut/MASShortcut.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace vemo {

// The signature of the library's hot keys with the service ('MASS'); presses of hot keys with
// another signature belong to somebody else in the process and are left alone.
inline constexpr std::uint32_t kMASShortcutHotKeySignature = 0x4D415353;

// One registration of a shortcut with the hot-key service, alive from its successful creation
// until it is destroyed, which unregisters it. Registrations are numbered 1, 2, 3, ... in the
// order they are attempted, process-wide; a number is never used twice, not even when the
// service refused its registration.
//
// Applications normally go through MASShortcut::addGlobalHotkeyMonitorWithShortcut, which keeps
// registrations by their shortcut's rendering. Main thread only.
class MASShortcutHotKey {
public:
    using Handler = std::function<void()>;

    // Registers the shortcut exclusively; nullptr when that fails: a shortcut without a key, no
    // service to deliver presses, or a combination the service refuses (taken elsewhere).
    static std::unique_ptr<MASShortcutHotKey> create(const MASShortcut& shortcut, Handler handler);

    ~MASShortcutHotKey();
    MASShortcutHotKey(const MASShortcutHotKey&) = delete;
    MASShortcutHotKey& operator=(const MASShortcutHotKey&) = delete;

    const MASShortcut& shortcut() const noexcept { return shortcut_; }
    const Handler& handler() const noexcept { return handler_; }
    // The service's handle of the registration; 0 once it has been uninstalled, and while hot keys
    // are suspended.
    EventHotKeyRef carbonHotKey() const noexcept { return carbonHotKey_; }
    // The number the registration was made under.
    std::uint32_t carbonHotKeyID() const noexcept { return carbonHotKeyID_; }

    // Unregisters from the service, if still registered. A registration cannot be made again.
    void uninstallExisitingHotKey();

    // Takes the combination off the service for a while (MASShortcut::suspendGlobalHotkeyMonitors)
    // and registers it again under the same number; resume() is false when somebody else took the
    // combination in the meantime, and the registration has ended then.
    void suspend();
    bool resume();

private:
    MASShortcutHotKey(MASShortcut shortcut, Handler handler);

    MASShortcut shortcut_;
    Handler handler_;
    EventHotKeyRef carbonHotKey_ = 0;
    // The service the registration was made with, which ends it.
    std::shared_ptr<HotKeyService> service_;
    std::uint32_t carbonHotKeyID_ = 0;
    bool suspended_ = false;
};

} // namespace vemo

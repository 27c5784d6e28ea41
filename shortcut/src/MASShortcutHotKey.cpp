#include "vemo/shortcut/MASShortcutHotKey.h"

#include "MASShortcutHotKey_p.h"
#include "vemo/core/ProcessWide.h"

#include <limits>
#include <string>
#include <vector>

namespace vemo {

namespace detail {

HotKeyRegistry& hotKeyRegistry()
{
    // Never destroyed: registrations live until the process ends, and static destruction must not
    // run their destructors against a service or settings store that may be gone already.
    return processWide<HotKeyRegistry>();
}

EventStatus handleHotKeyEvent(const HotKeyEvent& event)
{
    if (event.eventClass != kEventClassKeyboard)
        return kEventStatusNoError;
    if (!event.hotKeyID)
        return kEventParameterNotFound;
    if (event.hotKeyID->signature != kMASShortcutHotKeySignature)
        return kEventStatusNoError; // somebody else's hot key in this process
    // Numbers are unique, so at most one registration matches. The handler is called on a copy:
    // it may well remove its own registration.
    MASShortcutHotKey::Handler handler;
    for (const auto& [monitor, hotKey] : hotKeyRegistry().monitors) {
        if (hotKey->carbonHotKeyID() == event.hotKeyID->id) {
            handler = hotKey->handler();
            break;
        }
    }
    if (handler)
        handler();
    return kEventStatusNoError;
}

} // namespace detail

namespace {

// The process-wide event handler is installed on a service with the first registration there and
// stays until the last monitor is removed.
bool installEventHandler(HotKeyService& service)
{
    auto& handlers = detail::hotKeyRegistry().eventHandlers;
    if (handlers.contains(&service))
        return true;
    auto handler = service.installEventHandler(detail::handleHotKeyEvent);
    if (!handler)
        return false;
    handlers.emplace(&service, std::move(*handler));
    return true;
}

} // namespace

MASShortcutHotKey::MASShortcutHotKey(MASShortcut shortcut, Handler handler)
    : shortcut_(shortcut)
    , handler_(std::move(handler))
{
}

std::unique_ptr<MASShortcutHotKey> MASShortcutHotKey::create(const MASShortcut& shortcut, Handler handler)
{
    // A shortcut without a key (or with a code no service could know) is no combination at all:
    // the service's encoding would turn it into key code 0, the A key.
    if (shortcut.keyCode() > std::numeric_limits<std::uint32_t>::max())
        return nullptr;
    std::unique_ptr<MASShortcutHotKey> hotKey(new MASShortcutHotKey(shortcut, std::move(handler)));
    auto service = hotKeyService();
    if (!installEventHandler(*service))
        return nullptr;
    // The number is used up even when the service refuses the registration.
    const std::uint32_t number = ++detail::hotKeyRegistry().counter;
    auto registered = service->registerEventHotKey(static_cast<std::uint32_t>(shortcut.carbonKeyCode()),
        shortcut.carbonFlags(), EventHotKeyID {kMASShortcutHotKeySignature, number}, kEventHotKeyExclusive);
    if (!registered)
        return nullptr;
    hotKey->carbonHotKeyID_ = number;
    hotKey->carbonHotKey_ = *registered;
    hotKey->service_ = std::move(service);
    // Registered all the same, so that a combination somebody else holds is refused now.
    if (detail::hotKeyRegistry().suspensions > 0)
        hotKey->suspend();
    return hotKey;
}

MASShortcutHotKey::~MASShortcutHotKey()
{
    uninstallExisitingHotKey();
}

void MASShortcutHotKey::uninstallExisitingHotKey()
{
    suspended_ = false;
    if (carbonHotKey_)
        service_->unregisterEventHotKey(carbonHotKey_);
    carbonHotKey_ = 0;
    service_.reset();
}

void MASShortcutHotKey::suspend()
{
    if (!carbonHotKey_)
        return;
    service_->unregisterEventHotKey(carbonHotKey_);
    carbonHotKey_ = 0;
    suspended_ = true;
}

bool MASShortcutHotKey::resume()
{
    if (!suspended_)
        return true;
    suspended_ = false;
    auto registered = service_->registerEventHotKey(static_cast<std::uint32_t>(shortcut_.carbonKeyCode()),
        shortcut_.carbonFlags(), EventHotKeyID {kMASShortcutHotKeySignature, carbonHotKeyID_}, kEventHotKeyExclusive);
    if (!registered) {
        service_.reset();
        return false;
    }
    carbonHotKey_ = *registered;
    return true;
}

std::optional<std::string> MASShortcut::addGlobalHotkeyMonitorWithShortcut(
    const MASShortcut& shortcut, HotKeyHandler handler)
{
    std::string monitor = shortcut.description();
    auto& monitors = detail::hotKeyRegistry().monitors;
    if (monitors.contains(monitor))
        return std::nullopt;
    auto hotKey = MASShortcutHotKey::create(shortcut, std::move(handler));
    if (!hotKey)
        return std::nullopt;
    monitors.emplace(monitor, std::move(hotKey));
    return monitor;
}

void MASShortcut::removeGlobalHotkeyMonitor(const std::optional<std::string>& monitor)
{
    if (!monitor)
        return;
    auto& registry = detail::hotKeyRegistry();
    // Taken out of the registry before it unregisters itself, so the registry never holds a
    // half-destroyed registration.
    auto node = registry.monitors.extract(*monitor);
    node = {};
    if (registry.monitors.empty())
        registry.eventHandlers.clear();
}

Subscription MASShortcut::suspendGlobalHotkeyMonitors()
{
    auto& registry = detail::hotKeyRegistry();
    if (registry.suspensions++ == 0) {
        for (auto& [monitor, hotKey] : registry.monitors)
            hotKey->suspend();
    }
    return Subscription([] {
        auto& registry = detail::hotKeyRegistry();
        if (--registry.suspensions != 0)
            return;
        std::vector<std::string> lost;
        for (auto& [monitor, hotKey] : registry.monitors) {
            if (!hotKey->resume())
                lost.push_back(monitor);
        }
        for (const auto& monitor : lost)
            MASShortcut::removeGlobalHotkeyMonitor(monitor);
    });
}

} // namespace vemo

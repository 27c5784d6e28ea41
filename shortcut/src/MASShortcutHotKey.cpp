#include "vemo/shortcut/MASShortcutHotKey.h"

#include "MASShortcutHotKey_p.h"
#include "vemo/core/ProcessWide.h"

#include <limits>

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
    return hotKey;
}

MASShortcutHotKey::~MASShortcutHotKey()
{
    uninstallExisitingHotKey();
}

void MASShortcutHotKey::uninstallExisitingHotKey()
{
    if (!carbonHotKey_)
        return;
    service_->unregisterEventHotKey(carbonHotKey_);
    carbonHotKey_ = 0;
    service_.reset();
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

} // namespace vemo

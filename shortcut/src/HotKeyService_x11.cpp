#include "HotKeyService_p.h"
#include "HotKeyService_x11_p.h"
#include "X11Connection_p.h"
#include "vemo/core/Log.h"
#include "vemo/shortcut/KeyCodes.h"

#include <cstdlib>

namespace vemo::x11 {

namespace {

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};

// The modifier bits of a key event's state; the rest are pointer buttons.
constexpr std::uint16_t kKeyboardModifiers = 0xff;

} // namespace

X11HotKeyService::X11HotKeyService(X11Connection* connection)
    : connection_(connection)
{
}

X11HotKeyService::~X11HotKeyService()
{
    if (connection_) {
        connection_->setRoundTripListener(nullptr);
        for (const auto& [ref, hotKey] : hotKeys_)
            connection_->ungrabKey(hotKey.key, hotKey.variants);
    }
}

bool X11HotKeyService::usable() const
{
    return connection_ && connection_->isUsable();
}

Result<EventHandlerRef> X11HotKeyService::addEventHandler(HotKeyEventHandler handler)
{
    if (!usable())
        return detail::hotKeyServiceError(Unavailable, "There is no connection to an X server.");
    EventHandlerRef ref = nextRef_++;
    handlers_.emplace(ref, std::make_shared<HotKeyEventHandler>(std::move(handler)));
    updateWatch();
    return ref;
}

void X11HotKeyService::removeEventHandler(EventHandlerRef handler)
{
    handlers_.erase(handler);
    updateWatch();
}

Result<EventHotKeyRef> X11HotKeyService::registerEventHotKey(
    std::uint32_t keyCode, std::uint32_t modifiers, EventHotKeyID id, std::uint32_t options)
{
    if (!usable())
        return detail::hotKeyServiceError(Unavailable, "There is no connection to an X server.");
    auto key = x11KeyCode(keyCode);
    if (!key || *key > 255)
        return detail::hotKeyServiceError(UnknownKey, "The key has no X key code.");

    const ModifierMapping mapping = connection_->modifierMapping();
    Registration hotKey {static_cast<xcb_keycode_t>(*key),
        mapping.x11Modifiers(detail::modifierFlagsForCarbonFlags(modifiers)), mapping.numLock, {}, id,
        (options & kEventHotKeyExclusive) != 0};
    hotKey.variants = mapping.lockVariants(hotKey.modifiers);

    // The server grants a client the same grab twice, so exclusivity within the process is ours to
    // keep.
    for (const auto& [ref, other] : hotKeys_) {
        if (other.key == hotKey.key && other.modifiers == hotKey.modifiers && (hotKey.exclusive || other.exclusive))
            return detail::hotKeyServiceError(Taken, "The combination is registered already.");
    }
    switch (connection_->grabKey(hotKey.key, hotKey.variants)) {
    case X11Connection::GrabResult::Grabbed:
        break;
    case X11Connection::GrabResult::Taken:
        return detail::hotKeyServiceError(Taken, "Another X client has grabbed the combination.");
    case X11Connection::GrabResult::Failed:
        return detail::hotKeyServiceError(
            usable() ? Refused : Unavailable, "The X server did not let the combination be grabbed.");
    }
    EventHotKeyRef ref = nextRef_++;
    hotKeys_.emplace(ref, std::move(hotKey));
    updateWatch();
    return ref;
}

void X11HotKeyService::unregisterEventHotKey(EventHotKeyRef hotKey)
{
    auto found = hotKeys_.find(hotKey);
    if (found == hotKeys_.end())
        return;
    if (connection_)
        connection_->ungrabKey(found->second.key, found->second.variants);
    hotKeys_.erase(found);
    updateWatch();
}

void X11HotKeyService::updateWatch()
{
    const bool wanted = usable() && (!handlers_.empty() || !hotKeys_.empty());
    if (wanted && !watch_) {
        loop_ = EventLoop::main().shared_from_this();
        watch_ = loop_->watch(connection_->fileDescriptor(), IOEvents::Read, [this](IOEvents) { processEvents(); });
        watching_ = std::make_shared<bool>(true);
        // The connection may take events off the descriptor into its own queue while it waits for
        // a reply (on any thread); those no longer wake the loop, so each round trip asks for one
        // look at the queue on the main thread.
        auto wake = [loop = loop_, watching = std::weak_ptr(watching_), this] {
            loop->post([watching, this] {
                if (watching.lock())
                    processEvents();
            });
        };
        connection_->setRoundTripListener(wake);
        // Replies waited for before the watch began may have queued presses already.
        wake();
    } else if (!wanted && watch_) {
        stopWatching();
    }
}

void X11HotKeyService::stopWatching()
{
    // No listener call can be running once this returns, so the watch may go.
    connection_->setRoundTripListener(nullptr);
    watch_.reset();
    watching_.reset();
}

void X11HotKeyService::processEvents()
{
    if (!connection_)
        return;
    // Presses are collected first: handlers may register and unregister hot keys.
    std::vector<EventHotKeyID> pressed;
    while (std::unique_ptr<xcb_generic_event_t, FreeDeleter> event {xcb_poll_for_event(connection_->get())}) {
        if ((event->response_type & 0x7f) != XCB_KEY_PRESS)
            continue;
        const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
        for (const auto& [ref, hotKey] : hotKeys_) {
            const auto state
                = static_cast<std::uint16_t>(press->state & kKeyboardModifiers & ~(XCB_MOD_MASK_LOCK | hotKey.numLock));
            if (press->detail == hotKey.key && state == hotKey.modifiers)
                pressed.push_back(hotKey.id);
        }
    }
    if (!connection_->isUsable() && watch_) {
        // A closed connection stays readable for ever; stop watching it rather than spin.
        if (!reportedLostConnection_)
            log("The connection to the X server is lost: global hot keys no longer work");
        reportedLostConnection_ = true;
        stopWatching();
    }
    for (const EventHotKeyID& id : pressed)
        dispatch(HotKeyEvent {kEventClassKeyboard, kEventHotKeyPressed, id});
}

void X11HotKeyService::dispatch(const HotKeyEvent& event)
{
    std::vector<std::shared_ptr<HotKeyEventHandler>> handlers;
    for (const auto& [ref, handler] : handlers_)
        handlers.push_back(handler);
    for (const auto& handler : handlers)
        (*handler)(event);
}

} // namespace vemo::x11

namespace vemo::detail {

std::shared_ptr<HotKeyService> makeDefaultHotKeyService()
{
    return std::make_shared<x11::X11HotKeyService>(x11::X11Connection::shared());
}

} // namespace vemo::detail

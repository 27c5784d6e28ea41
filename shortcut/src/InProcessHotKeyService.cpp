/*
 * Implements the hot-key service inside the process, without a window system: registrations and
 * handlers live in maps keyed by references from one counter, combinations held by other
 * applications are simulated with takeElsewhere and releaseElsewhere, and press plays a key press
 * through every matching registration and installed handler. A registration is refused when the
 * combination is held elsewhere or clashes with an exclusive one here. press returns the statuses
 * the handlers answered, so a caller can see how each press was handled.
 */
#include "vemo/shortcut/InProcessHotKeyService.h"

#include "HotKeyService_p.h"

namespace vemo {

Result<EventHandlerRef> InProcessHotKeyService::addEventHandler(HotKeyEventHandler handler)
{
    if (refusesHandlers_)
        return detail::hotKeyServiceError(Unavailable, "The hot-key service is not available.");
    // Handler and hot-key references come from the same counter, so the two kinds never share a
    // value.
    EventHandlerRef ref = nextRef_++;
    handlers_.emplace(ref, std::make_shared<HotKeyEventHandler>(std::move(handler)));
    return ref;
}

void InProcessHotKeyService::removeEventHandler(EventHandlerRef handler)
{
    handlers_.erase(handler);
}

Result<EventHotKeyRef> InProcessHotKeyService::registerEventHotKey(
    std::uint32_t keyCode, std::uint32_t modifiers, EventHotKeyID id, std::uint32_t options)
{
    const Combination combination {keyCode, modifiers};
    const bool exclusive = (options & kEventHotKeyExclusive) != 0;
    // Other applications' grabs are exclusive whatever this registration asks for.
    bool taken = elsewhere_.contains(combination);
    // Two non-exclusive registrations of one combination both succeed; if either of them is
    // exclusive, the later one fails with Taken.
    for (const auto& [ref, hotKey] : hotKeys_) {
        if (hotKey.combination == combination && (exclusive || hotKey.exclusive))
            taken = true;
    }
    if (taken)
        return detail::hotKeyServiceError(Taken, "The combination is registered already.");
    EventHotKeyRef ref = nextRef_++;
    hotKeys_.emplace(ref, Registration {combination, id, exclusive});
    return ref;
}

void InProcessHotKeyService::unregisterEventHotKey(EventHotKeyRef hotKey)
{
    // An unknown reference erases nothing.
    hotKeys_.erase(hotKey);
}

void InProcessHotKeyService::takeElsewhere(std::uint32_t keyCode, std::uint32_t modifiers)
{
    // A set: taking a combination twice stores it once, and one release frees it.
    elsewhere_.insert({keyCode, modifiers});
}

void InProcessHotKeyService::releaseElsewhere(std::uint32_t keyCode, std::uint32_t modifiers)
{
    elsewhere_.erase({keyCode, modifiers});
}

std::vector<EventStatus> InProcessHotKeyService::press(std::uint32_t keyCode, std::uint32_t modifiers)
{
    // Which registrations the press belongs to is settled before any handler runs, as a window
    // system queues one event per hot key; handlers may register and unregister meanwhile.
    std::vector<EventStatus> statuses;
    // With two registrations of the combination and three handlers, six statuses come back,
    // grouped by registration and ordered by reference within each group.
    for (const EventHotKeyID& id : registrations(keyCode, modifiers)) {
        auto answered = deliver(HotKeyEvent {kEventClassKeyboard, kEventHotKeyPressed, id});
        statuses.insert(statuses.end(), answered.begin(), answered.end());
    }
    return statuses;
}

std::vector<EventStatus> InProcessHotKeyService::deliver(const HotKeyEvent& event)
{
    // A handler may remove itself or others while the event goes round.
    std::vector<std::shared_ptr<HotKeyEventHandler>> handlers;
    // Copies of the shared pointers keep a handler alive while it runs even if it is removed, and
    // handlers removed during this event still receive it.
    for (const auto& [ref, handler] : handlers_)
        handlers.push_back(handler);
    std::vector<EventStatus> statuses;
    for (const auto& handler : handlers)
        statuses.push_back((*handler)(event));
    return statuses;
}

std::vector<EventHotKeyID> InProcessHotKeyService::registrations(std::uint32_t keyCode, std::uint32_t modifiers) const
{
    std::vector<EventHotKeyID> ids;
    for (const auto& [ref, hotKey] : hotKeys_) {
        // Key code and modifiers must match exactly; a press with an extra modifier matches
        // nothing.
        if (hotKey.combination == Combination {keyCode, modifiers})
            ids.push_back(hotKey.id);
    }
    return ids;
}

} // namespace vemo

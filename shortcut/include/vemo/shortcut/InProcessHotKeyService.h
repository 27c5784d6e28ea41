#pragma once

#include "vemo/shortcut/HotKeyService.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace vemo {

// A hot-key service that lives inside the process, for tests: no window system, presses made by
// calling press(). It keeps the rules of the real services: an exclusive registration is refused
// while anybody holds the combination (here, in the process, or "elsewhere" as the test says),
// registrations of any signature can coexist, and every installed handler gets every event.
// Events are delivered synchronously, on the thread that presses.
class InProcessHotKeyService final : public HotKeyService {
public:
    // A combination as the service knows it: virtual key code and hot-key modifier encoding.
    using Combination = std::pair<std::uint32_t, std::uint32_t>;

    Result<EventHotKeyRef> registerEventHotKey(
        std::uint32_t keyCode, std::uint32_t modifiers, EventHotKeyID id, std::uint32_t options) override;
    void unregisterEventHotKey(EventHotKeyRef hotKey) override;

    // Another application holds the combination (or lets it go again).
    void takeElsewhere(std::uint32_t keyCode, std::uint32_t modifiers);
    void releaseElsewhere(std::uint32_t keyCode, std::uint32_t modifiers);
    // Makes installEventHandler fail, as a service without a window system does.
    void setRefusesHandlers(bool refuses) { refusesHandlers_ = refuses; }

    // The user presses the combination: one hot-key-pressed event per registration of it, to every
    // installed handler. Returns the statuses the handlers answered, in order.
    std::vector<EventStatus> press(std::uint32_t keyCode, std::uint32_t modifiers);
    // Delivers any event to every installed handler and returns their statuses.
    std::vector<EventStatus> deliver(const HotKeyEvent& event);

    std::size_t installedHandlerCount() const noexcept { return handlers_.size(); }
    // The identities registered for a combination, in registration order.
    std::vector<EventHotKeyID> registrations(std::uint32_t keyCode, std::uint32_t modifiers) const;
    std::size_t registrationCount() const noexcept { return hotKeys_.size(); }

protected:
    Result<EventHandlerRef> addEventHandler(HotKeyEventHandler handler) override;
    void removeEventHandler(EventHandlerRef handler) override;

private:
    struct Registration {
        Combination combination;
        EventHotKeyID id;
        bool exclusive;
    };

    bool refusesHandlers_ = false;
    std::uint64_t nextRef_ = 1;
    std::map<EventHandlerRef, std::shared_ptr<HotKeyEventHandler>> handlers_;
    std::map<EventHotKeyRef, Registration> hotKeys_;
    std::set<Combination> elsewhere_;
};

} // namespace vemo

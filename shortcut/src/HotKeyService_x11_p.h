#pragma once

#include "vemo/core/EventLoop.h"
#include "vemo/shortcut/HotKeyService.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>
#include <xcb/xcb.h>

namespace vemo::x11 {

class X11Connection;

// Hot keys as X11 key grabs on the root window of the library's own connection. A combination is
// grabbed together with its Caps Lock and Num Lock variants, since the server matches the exact
// modifier state; a grab another client holds (BadAccess) refuses the registration. Presses are
// read when the main event loop reports the connection's descriptor readable and go to the
// installed handlers on the main thread.
class X11HotKeyService final : public HotKeyService {
public:
    // `connection` may be null (no display): then every request is refused. Not owned; it must
    // outlive the service.
    explicit X11HotKeyService(X11Connection* connection);
    ~X11HotKeyService() override;
    X11HotKeyService(const X11HotKeyService&) = delete;
    X11HotKeyService& operator=(const X11HotKeyService&) = delete;

    Result<EventHotKeyRef> registerEventHotKey(
        std::uint32_t keyCode, std::uint32_t modifiers, EventHotKeyID id, std::uint32_t options) override;
    void unregisterEventHotKey(EventHotKeyRef hotKey) override;

    // Reads everything the server has sent and dispatches the presses of registered combinations.
    // What the event loop calls; harmless when nothing has arrived.
    void processEvents();

protected:
    Result<EventHandlerRef> addEventHandler(HotKeyEventHandler handler) override;
    void removeEventHandler(EventHandlerRef handler) override;

private:
    struct Registration {
        xcb_keycode_t key;
        std::uint16_t modifiers; // without lock modifiers
        std::uint16_t numLock; // the Num Lock bit when the grab was made
        std::vector<std::uint16_t> variants; // what was grabbed
        EventHotKeyID id;
        bool exclusive;
    };

    bool usable() const;
    // Watches the connection while there is anything to receive presses for.
    void updateWatch();
    void stopWatching();
    void dispatch(const HotKeyEvent& event);

    X11Connection* connection_;
    std::uint64_t nextRef_ = 1;
    std::map<EventHandlerRef, std::shared_ptr<HotKeyEventHandler>> handlers_;
    std::map<EventHotKeyRef, Registration> hotKeys_;
    // The main loop's watch of the connection, and what lets a wake-up posted from another thread
    // find out on the main thread whether the watch still stands.
    Subscription watch_;
    std::shared_ptr<EventLoop> loop_;
    std::shared_ptr<bool> watching_;
    bool reportedLostConnection_ = false;
};

} // namespace vemo::x11

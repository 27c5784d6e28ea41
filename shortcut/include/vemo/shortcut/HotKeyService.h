#pragma once

#include "vemo/core/Subscription.h"
#include "vemo/core/Result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace vemo {

// A hot key's identity with the service: a four-character code naming its owner, and a number the
// owner chooses. Several parts of one process can register hot keys and tell their presses apart
// by the signature.
struct EventHotKeyID {
    std::uint32_t signature = 0;
    std::uint32_t id = 0;

    friend bool operator==(const EventHotKeyID&, const EventHotKeyID&) = default;
};

// The class and kind of the one event the service delivers: a hot key was pressed.
inline constexpr std::uint32_t kEventClassKeyboard = 0x6B657962; // 'keyb'
inline constexpr std::uint32_t kEventHotKeyPressed = 5;

// An event as the service hands it to the installed handlers.
struct HotKeyEvent {
    std::uint32_t eventClass = kEventClassKeyboard;
    std::uint32_t eventKind = kEventHotKeyPressed;
    // The event's direct object: the identity of the hot key that was pressed; nothing when the
    // event carries none.
    std::optional<EventHotKeyID> hotKeyID;
};

// What a handler answers for an event: 0 when it handled the event or had nothing to do with it.
using EventStatus = std::int32_t;
inline constexpr EventStatus kEventStatusNoError = 0;
inline constexpr EventStatus kEventParameterNotFound = -9870;

using HotKeyEventHandler = std::function<EventStatus(const HotKeyEvent& event)>;
// Handles of installed handlers and registered hot keys; 0 is none.
using EventHandlerRef = std::uint64_t;
using EventHotKeyRef = std::uint64_t;

// Registration options.
inline constexpr std::uint32_t kEventHotKeyNoOptions = 0;
// Nobody else, in this process or another, may register the combination while this registration
// lives; a combination somebody holds already is refused.
inline constexpr std::uint32_t kEventHotKeyExclusive = 1;

// The window system's hot-key service: system-wide key combinations whose presses reach this
// process, whichever application is frontmost. Presses arrive as events on the main thread, passed
// to every installed handler. One implementation per window system (X11 key grabs), and one that
// lives inside the process for tests (InProcessHotKeyService).
//
// Use from the main thread only. Services are shared: a registration keeps the service it was made
// with, so it is ended there even after another service has been put in place.
class HotKeyService : public std::enable_shared_from_this<HotKeyService> {
public:
    static constexpr const char* kErrorDomain = "vemo.HotKeyService";
    enum ErrorCode : std::int64_t {
        // The combination is registered exclusively already (by another client of the window
        // system, or in this process).
        Taken = 1,
        // No window system to talk to (no display, connection lost).
        Unavailable = 2,
        // The key has no counterpart on this window system.
        UnknownKey = 3,
        // The window system refused for another reason.
        Refused = 4,
    };

    virtual ~HotKeyService() = default;

    // Passes hot-key events to `handler` until the subscription ends. A service that is not owned
    // by a shared_ptr must outlive the subscription.
    Result<Subscription> installEventHandler(HotKeyEventHandler handler);

    // Registers a combination: a virtual key code (KeyCodes.h) and modifiers in the hot-key
    // encoding of MASShortcut::carbonFlags() (Command 0x100, Shift 0x200, Option 0x800, Control
    // 0x1000). Each press of it delivers a hot-key-pressed event carrying `id`.
    virtual Result<EventHotKeyRef> registerEventHotKey(
        std::uint32_t keyCode, std::uint32_t modifiers, EventHotKeyID id, std::uint32_t options)
        = 0;
    virtual void unregisterEventHotKey(EventHotKeyRef hotKey) = 0;

protected:
    // What installEventHandler's subscriptions stand on.
    virtual Result<EventHandlerRef> addEventHandler(HotKeyEventHandler handler) = 0;
    virtual void removeEventHandler(EventHandlerRef handler) = 0;
};

// The service of this process: the first use picks the window system's (the X11 key grabs where
// the library was built with them, on the library's own X connection).
std::shared_ptr<HotKeyService> hotKeyService();
// Puts `service` in place of the current one (the window system's again for nullptr) and returns
// the previous one. For tests, and for window systems the library does not know; hot keys
// registered with the previous service stay with it, and are unregistered from it.
std::shared_ptr<HotKeyService> setHotKeyService(std::shared_ptr<HotKeyService> service);

} // namespace vemo

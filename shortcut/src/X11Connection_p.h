#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>
#include <xcb/xcb.h>

namespace vemo::x11 {

// Which X modifier bits carry the modifiers of the shortcut value. Shift and Control are fixed by
// the protocol; Alt (Option), Super (Command) and Num Lock sit on whichever of Mod1-Mod5 the
// server's modifier map puts them. The defaults are the usual Mod1, Mod4 and Mod2.
struct ModifierMapping {
    std::uint16_t alt = XCB_MOD_MASK_1;
    std::uint16_t super = XCB_MOD_MASK_4;
    std::uint16_t numLock = XCB_MOD_MASK_2;

    // X modifiers for shortcut flags, and back. Other bits are ignored both ways.
    std::uint16_t x11Modifiers(std::uint64_t modifierFlags) const noexcept;
    std::uint64_t modifierFlags(std::uint32_t x11State) const noexcept;

    // `modifiers` with every combination of Caps Lock and Num Lock added. The server matches a grab
    // on the exact modifier state, so a hot key must be grabbed in each of them to work whatever
    // the state of the locks.
    std::vector<std::uint16_t> lockVariants(std::uint16_t modifiers) const;

    friend bool operator==(const ModifierMapping&, const ModifierMapping&) = default;
};

// The library's own connection to the X server: the one its hot-key grabs and its "is this
// combination taken" probes go through, so that the probe can tell the library's own grabs from
// other clients'. Its file descriptor is what an event loop watches for hot-key presses.
class X11Connection {
public:
    // Connects to `displayName` (DISPLAY when null); nullptr when no server is reachable.
    static std::unique_ptr<X11Connection> open(const char* displayName = nullptr);
    // The process's connection, opened on first use; nullptr when no server was reachable then.
    static X11Connection* shared();

    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    xcb_connection_t* get() const noexcept { return connection_; }
    xcb_window_t rootWindow() const noexcept { return root_; }
    int fileDescriptor() const noexcept { return xcb_get_file_descriptor(connection_); }
    // False once the server has gone away or the connection failed; nothing works after that.
    bool isUsable() const noexcept { return xcb_connection_has_error(connection_) == 0; }
    // The core keyboard's XKB device, when the server supports XKB.
    std::optional<std::int32_t> xkbCoreKeyboard() const noexcept { return xkbCoreKeyboard_; }

    // The server's current modifier map (two round trips); the defaults when it cannot be read.
    ModifierMapping modifierMapping() const;

    enum class GrabResult { Grabbed, Taken, Failed };
    // Grabs the key with each of the modifier sets on the root window: all of them, or none when
    // the server refuses one (Taken: another client grabbed it, BadAccess; Failed: any other error).
    GrabResult grabKey(xcb_keycode_t key, std::span<const std::uint16_t> modifierSets);
    // Releases grabs made by grabKey.
    void ungrabKey(xcb_keycode_t key, std::span<const std::uint16_t> modifierSets);
    // Whether another client holds a grab of the key with any of the modifier sets: each is grabbed
    // and released again at once. Sets this connection has grabbed itself are not probed (a second
    // grab by the same client succeeds, and releasing it would drop the library's own hot key).
    // Nothing when the server answers with an error other than BadAccess.
    std::optional<bool> isGrabbedByAnotherClient(xcb_keycode_t key, std::span<const std::uint16_t> modifierSets);

    // Waiting for a reply makes xcb read everything the server sent meanwhile, key presses
    // included, into its own queue, where a loop watching the descriptor no longer sees them.
    // Whoever reads events sets a listener; it is called, on the thread that waited, after each
    // such wait. Code that makes round trips on get() itself calls noteRoundTrip() afterwards.
    void setRoundTripListener(std::function<void()> listener);
    void noteRoundTrip() const;

private:
    X11Connection(xcb_connection_t* connection, xcb_window_t root);

    // Sends a checked grab for each set and waits for the answers; the granted ones are returned.
    struct GrabAnswers {
        std::vector<std::uint16_t> granted;
        bool refused = false; // BadAccess for at least one
        bool failed = false; // another error for at least one
    };
    GrabAnswers grabEach(xcb_keycode_t key, std::span<const std::uint16_t> modifierSets);
    void release(xcb_keycode_t key, std::span<const std::uint16_t> modifierSets);

    xcb_connection_t* connection_;
    xcb_window_t root_;
    std::optional<std::int32_t> xkbCoreKeyboard_;
    std::mutex grabMutex_;
    std::map<std::pair<xcb_keycode_t, std::uint16_t>, int> grabs_; // (key, modifiers) -> grabKey count
    mutable std::mutex listenerMutex_;
    std::function<void()> roundTripListener_;
};

} // namespace vemo::x11

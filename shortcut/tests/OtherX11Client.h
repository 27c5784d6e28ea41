#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <xcb/xcb.h>

namespace vemo::testing {

// Another X client: a connection of its own that grabs keys on the root window and reads the
// presses it gets.
class OtherX11Client {
public:
    OtherX11Client()
        : connection_(xcb_connect(nullptr, nullptr))
    {
        if (usable())
            root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    ~OtherX11Client() { xcb_disconnect(connection_); }
    OtherX11Client(const OtherX11Client&) = delete;
    OtherX11Client& operator=(const OtherX11Client&) = delete;

    bool usable() const { return xcb_connection_has_error(connection_) == 0; }

    // True when the server grants the grab, false when another client holds it already.
    bool grab(std::uint32_t key, std::uint16_t modifiers)
    {
        auto cookie = xcb_grab_key_checked(connection_, 1, root_, modifiers, static_cast<xcb_keycode_t>(key),
            XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        xcb_generic_error_t* error = xcb_request_check(connection_, cookie);
        bool granted = error == nullptr;
        std::free(error);
        return granted;
    }
    void ungrab(std::uint32_t key, std::uint16_t modifiers)
    {
        xcb_ungrab_key(connection_, static_cast<xcb_keycode_t>(key), root_, modifiers);
        // A round trip, so that the server has done it before the test goes on.
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

    // The modifier state of the next press of a key this client grabbed; nothing after a few
    // seconds.
    std::optional<std::uint16_t> nextPressState()
    {
        using namespace std::chrono_literals;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(
                xcb_poll_for_event(connection_), &std::free);
            if (!event) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            if ((event->response_type & 0x7f) == XCB_KEY_PRESS)
                return reinterpret_cast<const xcb_key_press_event_t*>(event.get())->state;
        }
        return std::nullopt;
    }

private:
    xcb_connection_t* connection_;
    xcb_window_t root_ = XCB_NONE;
};

} // namespace vemo::testing

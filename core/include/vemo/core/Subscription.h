#pragma once

#include <cstdint>
#include <functional>

namespace vemo {

// One registration with something that calls back: an observer of the notification centre or of
// a settings key, a hot-key handler, a timer or a descriptor watch of an event loop. The
// registration lasts as long as its Subscription; destroying or resetting the Subscription ends it.
//
// Once reset() returns, no call of the registration's callback begins, even when the reset
// happens while the registrar is delivering to another of its registrations; a call already
// running on another thread is not waited for. Callbacks may reset their own subscription.
//
// A Subscription is move-only; moving hands the registration on. The default one holds nothing.
class [[nodiscard]] Subscription {
public:
    Subscription() noexcept = default;
    // `end` ends the registration; `id` is the registrar's own number for it (see id()).
    explicit Subscription(std::function<void()> end, std::uint64_t id = 0) noexcept
        : end_(std::move(end))
        , id_(id)
    {
    }
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    // Ends the registration now; nothing happens when there is none (any more).
    void reset() noexcept;

    // Whether this holds a registration that has not been reset. A registration can also end on
    // the registrar's side (a one-shot timer that fired): this does not tell.
    explicit operator bool() const noexcept { return static_cast<bool>(end_); }

    // The registrar's number for the registration, for operations that refer to it (an event
    // loop's updateWatch); 0 when it has none.
    std::uint64_t id() const noexcept { return id_; }

private:
    std::function<void()> end_;
    std::uint64_t id_ = 0;
};

} // namespace vemo

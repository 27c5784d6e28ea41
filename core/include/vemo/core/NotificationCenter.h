#pragma once

#include "vemo/core/Subscription.h"
#include "vemo/core/Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vemo {

// A named event with the object that sent it (an opaque identity, never dereferenced) and
// further details.
struct Notification {
    std::string name;
    const void* sender = nullptr;
    Dictionary userInfo;
};

// Delivers notifications synchronously, on the posting thread, to every observer whose name and
// sender match, in the order the observers were added. The registry is thread-safe.
//
// During a delivery: an observer whose subscription ends (by itself, by another observer or on
// another thread) before its turn is not called; an observer added is not called for the
// notification under way. Ending a subscription on another thread does not wait for a call
// already running there.
class NotificationCenter {
public:
    using Callback = std::function<void(const Notification&)>;

    // The process-wide centre.
    static NotificationCenter& defaultCenter();

    NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;
    ~NotificationCenter();

    // Observes until the subscription ends. An empty name matches every name; a null sender
    // matches every sender (null included).
    Subscription addObserver(std::string name, const void* sender, Callback callback);

    void post(const Notification& notification);
    void post(std::string name, const void* sender = nullptr, Dictionary userInfo = {});

private:
    struct Registry;
    static void removeObserver(Registry& registry, std::uint64_t id);
    std::shared_ptr<Registry> registry_;
};

} // namespace vemo

#pragma once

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

// Identifies one registration with a NotificationCenter; a default token matches none.
struct ObserverToken {
    std::uint64_t id = 0;
    explicit operator bool() const noexcept { return id != 0; }
    friend bool operator==(ObserverToken, ObserverToken) = default;
};

// Delivers notifications synchronously, on the posting thread, to every observer whose name and
// sender match, in the order the observers were added. The registry is thread-safe.
//
// During a delivery: an observer removed (by itself, by another observer or by another thread)
// before its turn is not called; an observer added is not called for the notification under way.
// Removing from another thread does not wait for a call already running there.
class NotificationCenter {
public:
    using Callback = std::function<void(const Notification&)>;

    // The process-wide centre.
    static NotificationCenter& defaultCenter();

    NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;
    ~NotificationCenter();

    // An empty name matches every name; a null sender matches every sender (null included).
    ObserverToken addObserver(std::string name, const void* sender, Callback callback);
    // False when the token is unknown or was removed already.
    bool removeObserver(ObserverToken token);

    void post(const Notification& notification);
    void post(std::string name, const void* sender = nullptr, Dictionary userInfo = {});

private:
    struct Registry;
    std::unique_ptr<Registry> registry_;
};

} // namespace vemo

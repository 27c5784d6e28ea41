/*
 * Delivers named notifications to observers that are filtered by name and sender. Each observer is
 * registered under a fresh id in a shared registry, and the returned Subscription removes it. The
 * subscription holds only a weak reference to the registry, so cancelling after the center is
 * destroyed does nothing. post takes a snapshot of the matching observers under the lock and calls
 * them after releasing it, skipping any that were removed in the meantime.
 */
#include "vemo/core/NotificationCenter.h"

#include "vemo/core/ProcessWide.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace vemo {

namespace {

struct Observer {
    std::uint64_t id;
    std::string name;
    const void* sender;
    NotificationCenter::Callback callback;
    // Set on removal, so that a delivery holding this observer in its snapshot skips it.
    std::atomic<bool> removed {false};

    // An empty name matches any notification name, and a null sender matches any sender.
    bool matches(const Notification& notification) const noexcept
    {
        return (name.empty() || name == notification.name) && (!sender || sender == notification.sender);
    }
};

} // namespace

struct NotificationCenter::Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<Observer>> observers;
    std::uint64_t nextId = 1;
};

NotificationCenter::NotificationCenter()
    : registry_(std::make_shared<Registry>())
{
}

NotificationCenter::~NotificationCenter() = default;

// One shared center for the whole process.
NotificationCenter& NotificationCenter::defaultCenter()
{
    return processWide<NotificationCenter>();
}

Subscription NotificationCenter::addObserver(std::string name, const void* sender, Callback callback)
{
    auto observer = std::make_shared<Observer>();
    observer->name = std::move(name);
    observer->sender = sender;
    observer->callback = std::move(callback);
    std::uint64_t id;
    {
        std::lock_guard lock(registry_->mutex);
        id = observer->id = registry_->nextId++;
        registry_->observers.push_back(observer);
    }
    return Subscription(
        [registry = std::weak_ptr(registry_), id] {
            if (auto alive = registry.lock())
                removeObserver(*alive, id);
        },
        id);
}

// An id that is not found, for example after a second cancel, is ignored.
void NotificationCenter::removeObserver(Registry& registry, std::uint64_t id)
{
    std::lock_guard lock(registry.mutex);
    auto& observers = registry.observers;
    auto found
        = std::find_if(observers.begin(), observers.end(), [&](const auto& observer) { return observer->id == id; });
    if (found == observers.end())
        return;
    (*found)->removed = true;
    observers.erase(found);
}

void NotificationCenter::post(const Notification& notification)
{
    // Call outside the lock, so observers can add, remove and post themselves.
    std::vector<std::shared_ptr<Observer>> matching;
    {
        std::lock_guard lock(registry_->mutex);
        for (const auto& observer : registry_->observers) {
            if (observer->matches(notification))
                matching.push_back(observer);
        }
    }
    for (const auto& observer : matching) {
        if (!observer->removed)
            observer->callback(notification);
    }
}

void NotificationCenter::post(std::string name, const void* sender, Dictionary userInfo)
{
    post(Notification {std::move(name), sender, std::move(userInfo)});
}

} // namespace vemo

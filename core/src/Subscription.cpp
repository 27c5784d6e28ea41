#include "vemo/core/Subscription.h"

#include "vemo/core/Log.h"

#include <exception>
#include <string>
#include <utility>

namespace vemo {

Subscription::Subscription(Subscription&& other) noexcept
    : end_(std::exchange(other.end_, nullptr))
    , id_(std::exchange(other.id_, 0))
{
}

Subscription& Subscription::operator=(Subscription&& other) noexcept
{
    if (this != &other) {
        reset();
        end_ = std::exchange(other.end_, nullptr);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void Subscription::reset() noexcept
{
    // Cleared before the call, so that an ending which reaches back here (a callback that owned
    // its own subscription) finds nothing left to end.
    auto end = std::exchange(end_, nullptr);
    id_ = 0;
    if (!end)
        return;
    try {
        end();
    } catch (const std::exception& error) {
        log(std::string("Subscription: ending a registration failed: ") + error.what());
    }
}

} // namespace vemo

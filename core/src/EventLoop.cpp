/*
 * Chooses which event loop counts as current for a thread and which one is the process's main
 * loop, and provides the time arithmetic that timer code uses. A loop installed with setCurrent
 * overrides the thread's own RunLoop. The main loop is stored in a process-wide slot under a
 * mutex, and if none was set it is taken from the first caller's current loop. The timer helpers
 * clamp their results to the clock's maximum instead of overflowing.
 */
#include "vemo/core/EventLoop.h"

#include "vemo/core/Log.h"
#include "vemo/core/ProcessWide.h"
#include "vemo/core/RunLoop.h"

#include <exception>
#include <mutex>
#include <string>
#include <thread>

namespace vemo {
namespace {

// When nothing is installed, the slot stays empty and current() falls back to the thread's
// RunLoop.
std::shared_ptr<EventLoop>& installedLoop()
{
    thread_local std::shared_ptr<EventLoop> loop;
    return loop;
}

struct MainSlot {
    std::mutex mutex;
    std::shared_ptr<EventLoop> loop;
};

MainSlot& mainSlot()
{
    return processWide<MainSlot>();
}

} // namespace

EventLoop& EventLoop::current()
{
    if (auto& loop = installedLoop())
        return *loop;
    return RunLoop::current();
}

void EventLoop::setCurrent(std::shared_ptr<EventLoop> loop)
{
    installedLoop() = std::move(loop);
}

EventLoop& EventLoop::main()
{
    auto& slot = mainSlot();
    std::lock_guard lock(slot.mutex);
    // Without a setMain call, the main loop is fixed by the first thread that asks.
    // shared_from_this requires the loop to be owned by a shared_ptr, which is true for both
    // installed loops and per-thread RunLoops.
    if (!slot.loop)
        slot.loop = current().shared_from_this();
    return *slot.loop;
}

void EventLoop::setMain(std::shared_ptr<EventLoop> loop)
{
    auto& slot = mainSlot();
    std::lock_guard lock(slot.mutex);
    slot.loop = std::move(loop);
}

EventLoop::Clock::time_point EventLoop::timeAfter(Duration timeout) noexcept
{
    auto now = Clock::now();
    // Saturates so that a huge timeout means "never" instead of wrapping into the past.
    if (timeout > Clock::time_point::max() - now)
        return Clock::time_point::max();
    return now + timeout;
}

EventLoop::TimerTimes EventLoop::firstFiring(Duration interval, bool repeats) noexcept
{
    if (interval < Duration::zero())
        interval = Duration::zero();
    // A repeating timer may not spin, whatever period it asks for.
    Duration period = repeats && interval < kMinimumRepeatInterval ? Duration(kMinimumRepeatInterval) : interval;
    return {timeAfter(interval), period};
}

EventLoop::Clock::time_point EventLoop::nextFiring(
    Clock::time_point fireTime, Duration period, Clock::time_point now) noexcept
{
    // A late loop skips the periods it missed rather than making them up in a burst.
    auto periods = (now - fireTime) / period + 1;
    // If fireTime + period × periods would overflow, the result saturates at the maximum time
    // point.
    if (period > (Clock::time_point::max() - fireTime) / periods)
        return Clock::time_point::max();
    return fireTime + period * periods;
}

namespace detail {

// The thread is detached, so no one joins it. A failure to create the thread is logged and
// reported as false instead of throwing.
bool startBackgroundThread(std::function<void()> work) noexcept
{
    try {
        std::thread(std::move(work)).detach();
        return true;
    } catch (const std::exception& error) {
        log(std::string("EventLoop: could not start a background thread: ") + error.what());
        return false;
    }
}

} // namespace detail

} // namespace vemo

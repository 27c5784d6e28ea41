/*
 * Implements a per-thread event loop that runs posted functions, timers and descriptor watches.
 * All shared state is under one mutex, and any thread may add to it. Each turn collects the
 * watched descriptors, polls until the earliest timer or the deadline, then runs ready descriptor
 * callbacks, due timers and the posted functions already queued, in that order. Callbacks run
 * outside the lock from shared copies, so they may add, cancel or post. An eventfd interrupts the
 * poll when another thread changes the state; if none exists, the loop polls on a short interval
 * instead. Only the loop's own thread may run it.
 */
#include "vemo/core/RunLoop.h"

#include "vemo/core/Exception.h"
#include "vemo/core/Log.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <poll.h>
#include <set>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace vemo {
namespace {

using Clock = RunLoop::Clock;
using Duration = RunLoop::Duration;

// Without a wake descriptor (none could be created) posts from other threads are noticed by
// sleeping no longer than this.
constexpr auto kFallbackPollInterval = std::chrono::milliseconds(10);

// The function is shared so that a firing can copy it under the lock and call it afterwards, even
// if the timer is cancelled meanwhile.
struct Timer {
    Clock::time_point fireTime;
    Duration period;
    bool repeats;
    std::shared_ptr<std::function<void()>> function;
};

struct Source {
    int fd;
    IOEvents events;
    std::shared_ptr<std::function<void(IOEvents)>> function;
};

short toPollEvents(IOEvents events) noexcept
{
    short mask = 0;
    if (any(events & IOEvents::Read))
        mask |= POLLIN;
    if (any(events & IOEvents::Write))
        mask |= POLLOUT;
    return mask;
}

// POLLERR and POLLNVAL both map to Error.
IOEvents fromPollEvents(short revents, IOEvents wanted) noexcept
{
    IOEvents events = IOEvents::None;
    if (revents & POLLIN)
        events = events | IOEvents::Read;
    if (revents & POLLOUT)
        events = events | IOEvents::Write;
    if (revents & (POLLERR | POLLNVAL))
        events = events | IOEvents::Error;
    if (revents & POLLHUP) {
        // A reader learns of end of file by reading, so a hang-up also counts as readable.
        events = events | IOEvents::Hangup;
        if (any(wanted & IOEvents::Read))
            events = events | IOEvents::Read;
    }
    return events;
}

// Milliseconds for poll, rounded up: waking a little early would only spin until the timer is due.
int toPollTimeout(Duration wait) noexcept
{
    // A wait of zero or less means poll returns at once. Example: 1.2 ms rounds up to 2.
    if (wait <= Duration::zero())
        return 0;
    auto millis = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    return millis > INT_MAX ? INT_MAX : static_cast<int>(millis);
}

// Each thread's RunLoop is created on first request and kept in this thread-local slot.
std::shared_ptr<RunLoop>& threadLoop()
{
    thread_local std::shared_ptr<RunLoop> loop;
    return loop;
}

} // namespace

// Timers and sources take their ids from the one shared nextId counter. Every timer has exactly
// one matching schedule entry keyed by its current fire time.
struct RunLoop::State {
    mutable std::mutex mutex;
    std::deque<std::function<void()>> posted;
    std::unordered_map<Id, Timer> timers;
    // Firing order: by time, then by creation for timers due at the same instant.
    std::set<std::pair<Clock::time_point, Id>> schedule;
    std::map<Id, Source> sources;
    std::uint64_t nextId = 1;
    bool stopRequested = false;
};

RunLoop::RunLoop()
    : thread_(std::this_thread::get_id())
    , state_(std::make_unique<State>())
{
    // A non-blocking eventfd: a write from another thread adds to its counter and makes poll
    // report it readable.
    wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_)
        log(std::string("RunLoop: no wake-up descriptor, polling instead: ") + std::strerror(errno));
}

RunLoop::~RunLoop() = default;

RunLoop& RunLoop::current()
{
    auto& loop = threadLoop();
    if (!loop)
        loop = std::shared_ptr<RunLoop>(new RunLoop());
    return *loop;
}

void RunLoop::wake() const
{
    // The loop's own thread is never asleep while it calls in here, and it looks at its state
    // again before the next sleep.
    if (!wake_ || isCurrent())
        return;
    std::uint64_t one = 1;
    // The write adds 1 to the eventfd counter; turn drains the counter after poll returns.
    [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
}

void RunLoop::post(std::function<void()> function)
{
    {
        std::lock_guard lock(state_->mutex);
        state_->posted.push_back(std::move(function));
    }
    wake();
}

// The wake lets a sleeping loop recompute its timeout in case the new timer is due earlier.
Subscription RunLoop::addTimer(Duration interval, bool repeats, std::function<void()> function)
{
    auto [fireTime, period] = firstFiring(interval, repeats);
    Id id;
    {
        std::lock_guard lock(state_->mutex);
        id = state_->nextId++;
        state_->timers.emplace(
            id, Timer {fireTime, period, repeats, std::make_shared<std::function<void()>>(std::move(function))});
        state_->schedule.emplace(fireTime, id);
    }
    wake();
    return Subscription(
        [loop = weak_from_this(), id] {
            // The captured weak reference means that cancelling after the loop is gone does
            // nothing.
            if (auto self = loop.lock())
                static_cast<RunLoop&>(*self).cancelTimer(id);
        },
        id);
}

bool RunLoop::cancelTimer(Id timer)
{
    std::lock_guard lock(state_->mutex);
    auto found = state_->timers.find(timer);
    if (found == state_->timers.end())
        return false;
    // The fire time stored in the timer is the schedule key, since turn updates both together.
    state_->schedule.erase({found->second.fireTime, timer});
    state_->timers.erase(found);
    return true;
}

std::optional<RunLoop::Clock::time_point> RunLoop::nextFireTime(const Subscription& timer) const
{
    std::lock_guard lock(state_->mutex);
    auto found = state_->timers.find(timer.id());
    // An empty subscription or an unknown id, such as a fired one-shot timer, gives nothing.
    if (!timer || found == state_->timers.end())
        return std::nullopt;
    return found->second.fireTime;
}

Subscription RunLoop::watch(int fd, IOEvents events, std::function<void(IOEvents revents)> function)
{
    Id id;
    {
        std::lock_guard lock(state_->mutex);
        id = state_->nextId++;
        state_->sources.emplace(
            id, Source {fd, events, std::make_shared<std::function<void(IOEvents)>>(std::move(function))});
    }
    wake();
    return Subscription(
        [loop = weak_from_this(), id] {
            if (auto self = loop.lock())
                static_cast<RunLoop&>(*self).removeWatch(id);
        },
        id);
}

bool RunLoop::updateWatch(const Subscription& watch, IOEvents events)
{
    if (!watch)
        return false;
    {
        std::lock_guard lock(state_->mutex);
        auto found = state_->sources.find(watch.id());
        if (found == state_->sources.end())
            return false;
        found->second.events = events;
    }
    // Wakes the loop so its next poll uses the new event mask.
    wake();
    return true;
}

bool RunLoop::removeWatch(Id watch)
{
    std::lock_guard lock(state_->mutex);
    return state_->sources.erase(watch) > 0;
}

// The request stays set until runLoop sees it. If the loop is not running, the next run returns
// false at once.
void RunLoop::stop()
{
    {
        std::lock_guard lock(state_->mutex);
        state_->stopRequested = true;
    }
    wake();
}

void RunLoop::run()
{
    runLoop(Clock::time_point::max(), nullptr);
}

bool RunLoop::runUntil(Clock::time_point deadline)
{
    return runLoop(deadline, nullptr);
}

bool RunLoop::runUntil(const std::function<bool()>& predicate, Duration timeout)
{
    return runLoop(timeAfter(timeout), &predicate);
}

// Returns true when the predicate holds, and false on stop. At the deadline it returns true for a
// plain deadline run and false when a predicate timed out. With the maximum deadline, only stop
// ends it.
bool RunLoop::runLoop(Clock::time_point deadline, const std::function<bool()>* predicate)
{
    if (!isCurrent())
        throw Exception("RunLoopThreadException", "A run loop can only be run on its own thread");
    while (true) {
        if (predicate && (*predicate)())
            return true;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->stopRequested) {
                state_->stopRequested = false;
                return false;
            }
        }
        if (Clock::now() >= deadline)
            return predicate == nullptr;
        turn(deadline, predicate);
    }
}

void RunLoop::turn(Clock::time_point deadline, const std::function<bool()>* predicate)
{
    std::vector<pollfd> fds;
    std::vector<Id> ids;
    Clock::time_point wakeAt = deadline;
    {
        std::lock_guard lock(state_->mutex);
        // Pending posts or a stop make the poll return at once instead of sleeping.
        if (!state_->posted.empty() || state_->stopRequested)
            wakeAt = Clock::time_point::min();
        else if (!state_->schedule.empty())
            wakeAt = std::min(wakeAt, state_->schedule.begin()->first);
        fds.reserve(state_->sources.size() + 1);
        ids.reserve(state_->sources.size());
        for (const auto& [id, source] : state_->sources) {
            short events = toPollEvents(source.events);
            // A source that waits for nothing must not be woken by hang-ups or errors either.
            fds.push_back(pollfd {events ? source.fd : -1, events, 0});
            ids.push_back(id);
        }
    }
    // The wake descriptor goes last, so fds[i] lines up with ids[i] and fds.back() is the wake
    // entry.
    if (wake_)
        fds.push_back(pollfd {wake_.get(), POLLIN, 0});

    int timeout = -1;
    if (wakeAt != Clock::time_point::max()) {
        auto now = Clock::now();
        timeout = wakeAt <= now ? 0 : toPollTimeout(wakeAt - now);
    }
    // Without an eventfd, the sleep is capped at 10 ms so that posts from other threads are still
    // picked up.
    if (!wake_ && (timeout < 0 || timeout > kFallbackPollInterval.count()))
        timeout = static_cast<int>(kFallbackPollInterval.count());

    int ready = ::poll(fds.data(), fds.size(), timeout);
    // EINTR is treated as a turn with nothing ready.
    if (ready < 0 && errno != EINTR)
        log(std::string("RunLoop: poll failed: ") + std::strerror(errno));
    // Draining the counter stops the next poll from returning at once for the same wake-up.
    if (wake_ && ready > 0 && (fds.back().revents & POLLIN)) {
        std::uint64_t count;
        [[maybe_unused]] auto got = ::read(wake_.get(), &count, sizeof count);
    }

    // Between callbacks: whether this turn should end early.
    auto interrupted = [this, predicate] {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->stopRequested)
                return true;
        }
        return predicate && (*predicate)();
    };

    if (ready > 0) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            std::shared_ptr<std::function<void(IOEvents)>> function;
            IOEvents events;
            {
                std::lock_guard lock(state_->mutex);
                auto found = state_->sources.find(ids[i]);
                // Removed or re-pointed by an earlier callback of this turn.
                if (found == state_->sources.end() || found->second.fd != fds[i].fd)
                    continue;
                function = found->second.function;
                // The wanted events come from the current registration, in case an earlier
                // callback changed them.
                events = fromPollEvents(fds[i].revents, found->second.events);
                // A closed descriptor would be reported on every poll, so its watch is dropped
                // after this one last Error callback.
                if (fds[i].revents & POLLNVAL) {
                    log("RunLoop: descriptor " + std::to_string(fds[i].fd) + " is not open; its watch is removed");
                    state_->sources.erase(found);
                }
            }
            (*function)(events);
            if (interrupted())
                return;
        }
    }

    // Sampled once, so timers that become due during this phase wait for the next turn.
    auto now = Clock::now();
    while (true) {
        std::shared_ptr<std::function<void()>> function;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->schedule.empty() || state_->schedule.begin()->first > now)
                break;
            Id id = state_->schedule.begin()->second;
            state_->schedule.erase(state_->schedule.begin());
            auto found = state_->timers.find(id);
            // The timer is assumed to exist, since its schedule entry and its map entry change
            // together under the mutex.
            Timer& timer = found->second;
            function = timer.function;
            if (timer.repeats) {
                timer.fireTime = nextFiring(timer.fireTime, timer.period, Clock::now());
                state_->schedule.emplace(timer.fireTime, id);
            } else {
                // A one-shot timer is erased before its call, so cancelling it from inside returns
                // false.
                state_->timers.erase(found);
            }
        }
        (*function)();
        if (interrupted())
            return;
    }

    // Only what was queued when this phase began, so a function that posts itself again cannot
    // keep the loop from its descriptors and timers.
    std::size_t queued;
    {
        std::lock_guard lock(state_->mutex);
        queued = state_->posted.size();
    }
    for (std::size_t i = 0; i < queued; ++i) {
        std::function<void()> function;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->posted.empty())
                break;
            function = std::move(state_->posted.front());
            state_->posted.pop_front();
        }
        // The function runs outside the lock, so it may post more work, which then waits for the
        // next turn.
        function();
        if (interrupted())
            return;
    }
}

} // namespace vemo

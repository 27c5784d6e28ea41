#pragma once

#include "vemo/core/Subscription.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace vemo {

// What a descriptor watch waits for, and what it got. Error and Hangup are only reported.
enum class IOEvents : unsigned {
    None = 0,
    Read = 1,
    Write = 2,
    Error = 4,
    Hangup = 8,
};

constexpr IOEvents operator|(IOEvents a, IOEvents b) noexcept
{
    return static_cast<IOEvents>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr IOEvents operator&(IOEvents a, IOEvents b) noexcept
{
    return static_cast<IOEvents>(static_cast<unsigned>(a) & static_cast<unsigned>(b));
}
constexpr bool any(IOEvents events) noexcept
{
    return events != IOEvents::None;
}

// The event loop of one thread, as everything that schedules work sees it: functions posted from
// any thread, one-shot and repeating timers, and descriptor watches, all called on the loop's own
// thread. Two implementations: RunLoop (poll-based, the default of every thread) and the Qt
// adapter (QtEventLoop), which a Qt application installs for its main thread, so that work
// scheduled by the libraries runs on Qt's loop there.
//
// Every member may be called from any thread. Timers and watches are Subscriptions: once one is
// reset, its function is not called again, even when the reset happens inside another callback
// of the same turn.
class EventLoop : public std::enable_shared_from_this<EventLoop> {
public:
    using Clock = std::chrono::steady_clock;
    using Duration = Clock::duration;

    // Repeating timers fire at most this often, so a zero or negative period cannot spin.
    static constexpr Duration kMinimumRepeatInterval = std::chrono::microseconds(100);

    // The loop of the calling thread: the one installed for it with setCurrent, else the
    // thread's RunLoop.
    static EventLoop& current();
    // Installs `loop` as the calling thread's loop (nullptr: the thread's RunLoop again). The
    // loop must dispatch on this thread.
    static void setCurrent(std::shared_ptr<EventLoop> loop);
    // The main thread's loop: the one set with setMain, else the current loop of the first thread
    // that asks.
    static EventLoop& main();
    static void setMain(std::shared_ptr<EventLoop> loop);

    EventLoop() = default;
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;
    virtual ~EventLoop() = default;

    // Whether the calling thread is the loop's thread.
    virtual bool isCurrent() const noexcept = 0;

    // Queues the function to run on the loop's thread, after the functions posted before it.
    virtual void post(std::function<void()> function) = 0;

    // A timer that first fires after the interval (zero or less: at the next turn of the loop;
    // an interval too long to represent: never). A repeating timer keeps its period: each firing
    // is scheduled one period after the previous scheduled time, and periods the loop missed
    // while busy are skipped, not made up in a burst.
    virtual Subscription addTimer(Duration interval, bool repeats, std::function<void()> function) = 0;

    // Watches the descriptor for the events; the function gets what was reported (end of file
    // comes as Read, with Hangup where the loop can tell). The descriptor should be non-blocking:
    // readiness can be stale. The loop does not own the descriptor: end the watch before closing
    // it (RunLoop reports a descriptor closed while watched once as Error and drops the watch; Qt
    // only warns and disables its notifier).
    virtual Subscription watch(int fd, IOEvents events, std::function<void(IOEvents revents)> function) = 0;
    // Changes what a watch of this loop waits for (None: nothing, until the next update); false
    // when the watch has ended or is not one of this loop's.
    virtual bool updateWatch(const Subscription& watch, IOEvents events) = 0;

protected:
    // The timing rules of addTimer, for every implementation to keep alike.
    struct TimerTimes {
        Clock::time_point fireTime; // time_point::max(): never
        Duration period;
    };
    // When a timer added now with the interval first fires, and its period when it repeats.
    static TimerTimes firstFiring(Duration interval, bool repeats) noexcept;
    // When a repeating timer due at `fireTime` and fired at `now` fires next: on the grid of
    // its first firing, past `now`, or never when that is too far ahead to represent.
    static Clock::time_point nextFiring(Clock::time_point fireTime, Duration period, Clock::time_point now) noexcept;
    // now + timeout, saturating: a timeout too long to represent is a time that never comes.
    static Clock::time_point timeAfter(Duration timeout) noexcept;
};

namespace detail {
// Starts the work on a new detached thread; false when no thread could be started.
bool startBackgroundThread(std::function<void()> work) noexcept;
} // namespace detail

// Runs the work on a background thread, then the completion on the calling thread's event loop
// with the work's result (no argument when the work returns void). Work, completion and result may
// be move-only; what the completion captures is released on the calling thread. When the calling
// thread's loop has ended by then, the completion is dropped. When no thread can be started the
// work runs on the caller's loop instead, so the completion still comes. The work must not throw.
template <typename Work, typename Completion> void performInBackground(Work work, Completion completion)
{
    using Result = std::invoke_result_t<Work&>;
    struct Task {
        std::weak_ptr<EventLoop> owner;
        Work work;
        Completion completion;
        std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> result {};
    };
    auto task = std::make_shared<Task>(EventLoop::current().weak_from_this(), std::move(work), std::move(completion));
    auto runWork = [task]() mutable {
        if constexpr (std::is_void_v<Result>)
            task->work();
        else
            task->result.emplace(task->work());
        if (auto loop = task->owner.lock()) {
            loop->post([task = std::move(task)] {
                if constexpr (std::is_void_v<Result>)
                    task->completion();
                else
                    task->completion(std::move(*task->result));
            });
        }
    };
    if (!detail::startBackgroundThread(runWork))
        EventLoop::current().post(std::move(runWork));
}

} // namespace vemo

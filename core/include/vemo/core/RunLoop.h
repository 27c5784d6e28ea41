#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace vemo {

// What a file-descriptor source waits for, and what it got. Error and Hangup are only reported.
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

// The event loop of one thread: posted functions, one-shot and repeating timers and
// file-descriptor sources, all dispatched on that thread. An idle loop sleeps in poll(2) and is
// woken at once by a post, a stop or a change made from another thread.
//
// Every member may be called from any thread; callbacks only ever run on the loop's own thread,
// inside run() or runUntil(). Cancelling a timer or removing a source from inside any callback,
// its own included, is safe: a timer or source removed before its turn is not called.
// Callbacks may run the loop again (a nested runUntil), and stop() ends the innermost run.
class RunLoop : public std::enable_shared_from_this<RunLoop> {
public:
    using Clock = std::chrono::steady_clock;
    using Duration = Clock::duration;
    using TimerId = std::uint64_t;
    using SourceId = std::uint64_t;

    // Repeating timers fire at most this often, so a zero or negative period cannot spin.
    static constexpr Duration kMinimumRepeatInterval = std::chrono::microseconds(100);

    // The loop of the calling thread, created on first use and destroyed when the thread ends
    // (others holding its shared pointer keep the object, which then simply never runs again).
    static RunLoop& current();
    // The main loop: the one set with setMain, else the loop of the first thread to ask for it.
    static RunLoop& main();
    static void setMain(RunLoop& loop);

    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;
    ~RunLoop();

    // Whether the calling thread is this loop's thread.
    bool isCurrent() const noexcept { return std::this_thread::get_id() == thread_; }

    // Queues the function to run on the loop's thread, after the functions posted before it.
    void post(std::function<void()> function);

    // A timer that first fires after the interval (zero or less: at the next turn of the loop).
    // A repeating timer keeps its period: each firing is scheduled one period after the previous
    // scheduled time, and periods the loop missed while busy are skipped, not made up in a burst.
    TimerId addTimer(Duration interval, bool repeats, std::function<void()> function);
    // False when the timer is unknown, has already fired (one-shot) or was cancelled.
    bool cancelTimer(TimerId timer);
    // When the timer fires next; nothing once it is gone. Inside a repeating timer's callback
    // this already is the following firing.
    std::optional<Clock::time_point> nextFireTime(TimerId timer) const;

    // Watches the descriptor for the events; the function gets what poll reported (Read comes
    // with Hangup at end of file). Readiness can be stale when a nested run already served it, so
    // the descriptor should be non-blocking. A descriptor that turns out to be invalid (closed
    // while watched) is reported once as Error and then dropped, rather than waking the loop
    // forever. The loop does not own the descriptor.
    SourceId addSource(int fd, IOEvents events, std::function<void(IOEvents revents)> function);
    // Changes what an existing source waits for; false when the source is unknown.
    bool updateSource(SourceId source, IOEvents events);
    bool removeSource(SourceId source);

    // Runs until stop(). Only on the loop's own thread (anything else throws vemo::Exception).
    void run();
    // Runs until the deadline; true when it was reached, false when stop() ended the run first.
    bool runUntil(Clock::time_point deadline);
    // Runs until the predicate holds (checked first and after each dispatch) or the timeout
    // passes; true when the predicate held, false on timeout or stop().
    bool runUntil(const std::function<bool()>& predicate, Duration timeout);

    // Ends the innermost run of the loop, from a callback or from any thread. A stop that arrives
    // while the loop is not running ends its next run at once, so a stop sent just before the
    // loop starts is not lost.
    void stop();

private:
    struct State;
    RunLoop();
    bool runLoop(Clock::time_point deadline, const std::function<bool()>* predicate);
    // One turn: sleep until something is due (at most until the deadline), then dispatch.
    void turn(Clock::time_point deadline, const std::function<bool()>* predicate);
    void wake() const;

    std::thread::id thread_;
    int wakeFd_ = -1;
    std::unique_ptr<State> state_;
};

namespace detail {
// Starts the work on a new detached thread; false when no thread could be started.
bool startBackgroundThread(std::function<void()> work) noexcept;
} // namespace detail

// Runs the work on a background thread, then the completion on the calling thread's loop with
// the work's result (no argument when the work returns void). Work, completion and result may be
// move-only; what the completion captures is released on the calling thread. When the calling
// thread has ended by then, the completion is dropped. When no thread can be started the work
// runs on the caller's loop instead, so the completion still comes. The work must not throw.
template <typename Work, typename Completion> void performInBackground(Work work, Completion completion)
{
    using Result = std::invoke_result_t<Work&>;
    struct Task {
        std::weak_ptr<RunLoop> owner;
        Work work;
        Completion completion;
        std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> result {};
    };
    auto task = std::make_shared<Task>(RunLoop::current().weak_from_this(), std::move(work), std::move(completion));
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
        RunLoop::current().post(std::move(runWork));
}

} // namespace vemo

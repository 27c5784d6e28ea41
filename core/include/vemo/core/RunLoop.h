#pragma once

#include "vemo/core/EventLoop.h"
#include "vemo/core/FileDescriptor.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace vemo {

// The poll-based event loop of one thread: posted functions, one-shot and repeating timers and
// descriptor watches, all dispatched on that thread. An idle loop sleeps in poll(2) and is woken at
// once by a post, a stop or a change made from another thread.
//
// Every member may be called from any thread; callbacks only ever run on the loop's own thread,
// inside run() or runUntil(). Ending a timer or a watch from inside any callback, its own
// included, is safe: one ended before its turn is not called. Callbacks may run the loop again
// (a nested runUntil), and stop() ends the innermost run.
class RunLoop final : public EventLoop {
public:
    // The RunLoop of the calling thread, created on first use and destroyed when the thread ends
    // (others holding its shared pointer keep the object, which then simply never runs again).
    static RunLoop& current();

    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;
    ~RunLoop() override;

    bool isCurrent() const noexcept override { return std::this_thread::get_id() == thread_; }
    void post(std::function<void()> function) override;
    Subscription addTimer(Duration interval, bool repeats, std::function<void()> function) override;
    Subscription watch(int fd, IOEvents events, std::function<void(IOEvents revents)> function) override;
    bool updateWatch(const Subscription& watch, IOEvents events) override;

    // When the timer fires next; nothing once it has ended. Inside a repeating timer's callback
    // this already is the following firing.
    std::optional<Clock::time_point> nextFireTime(const Subscription& timer) const;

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
    using Id = std::uint64_t;
    RunLoop();
    bool cancelTimer(Id timer);
    bool removeWatch(Id watch);
    bool runLoop(Clock::time_point deadline, const std::function<bool()>* predicate);
    // One turn: sleep until something is due (at most until the deadline), then dispatch.
    void turn(Clock::time_point deadline, const std::function<bool()>* predicate);
    void wake() const;

    std::thread::id thread_;
    FileDescriptor wake_;
    std::unique_ptr<State> state_;
};

} // namespace vemo

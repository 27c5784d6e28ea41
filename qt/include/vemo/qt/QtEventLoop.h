#pragma once

#include "vemo/core/EventLoop.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

class QObject;

namespace vemo {

// The event loop of a Qt thread (the application's main thread, or a QThread running exec()) as
// a vemo::EventLoop: posted functions become queued calls, timers QTimers and descriptor watches
// QSocketNotifiers. A Qt application installs one for its main thread at start-up, so that work
// the libraries schedule on "the main loop" (hot-key presses, process waits, background results,
// network transfers) runs on Qt's loop there:
//
//     QApplication app(argc, argv);
//     vemo::QtEventLoop::installForThisThread();
//
// Every member may be called from any thread; Qt objects are only ever made and destroyed on the
// loop's thread, and changes asked for on other threads are posted there. A descriptor closed
// while watched is left to Qt, which disables its notifier with a warning.
class QtEventLoop final : public EventLoop {
public:
    // An adapter for the calling thread, which must run a Qt event loop.
    static std::shared_ptr<QtEventLoop> create();
    // Creates one and makes it the calling thread's current loop, and the main loop when the
    // calling thread is the QCoreApplication's.
    static std::shared_ptr<QtEventLoop> installForThisThread();

    ~QtEventLoop() override;

    bool isCurrent() const noexcept override { return std::this_thread::get_id() == thread_; }
    void post(std::function<void()> function) override;
    Subscription addTimer(Duration interval, bool repeats, std::function<void()> function) override;
    Subscription watch(int fd, IOEvents events, std::function<void(IOEvents revents)> function) override;
    bool updateWatch(const Subscription& watch, IOEvents events) override;

private:
    struct Timer;
    struct Watch;
    using Id = std::uint64_t;

    QtEventLoop();
    // Runs the function on the loop's thread: now when called there, else posted.
    void onLoopThread(std::function<void()> function);
    void armTimer(const std::shared_ptr<Timer>& timer);
    void fireTimer(const std::shared_ptr<Timer>& timer);
    void applyWatchEvents(const std::shared_ptr<Watch>& watch);
    void endTimer(Id id);
    void endWatch(Id id);

    std::thread::id thread_;
    // Parent of every Qt object the loop makes, and the receiver of posted calls.
    std::unique_ptr<QObject> context_;
    std::mutex mutex_;
    Id nextId_ = 1;
    std::map<Id, std::shared_ptr<Timer>> timers_;
    std::map<Id, std::shared_ptr<Watch>> watches_;
};

} // namespace vemo

/*
 * Adapts a Qt thread's event loop to EventLoop. Timer and watch records go into maps under the
 * mutex, keyed by one shared id counter. Their Qt objects (single-shot QTimers and
 * QSocketNotifiers, children of context_) are made, re-armed and deleted only on the loop's thread
 * through onLoopThread. Each Subscription holds a weak pointer to the loop plus the id, so ending
 * it after the loop is gone does nothing. endTimer and endWatch remove the record and set its
 * atomic ended flag before the Qt objects are torn down, and Qt callbacks hold weak pointers and
 * check that flag, so a firing that is already queued for an ended record is dropped.
 */
#include "vemo/qt/QtEventLoop.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <climits>

namespace vemo {

namespace {

using Clock = EventLoop::Clock;

// A QTimer interval for the time left, rounded up to whole milliseconds and capped at what a
// QTimer holds; a longer wait is made of several.
int millisecondsUntil(Clock::time_point deadline)
{
    // Rounding up means a wait never ends early: 1.2 ms left gives 2.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return 0;
    // INT_MAX milliseconds is about 24.8 days; fireTimer re-arms for whatever is left.
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

} // namespace

// Shared by the timers_ map and the queued arming calls; fireTime is absolute and period is used
// only when repeating.
struct QtEventLoop::Timer {
    Id id = 0;
    bool repeats = false;
    Duration period {};
    Clock::time_point fireTime;
    std::function<void()> function;
    // Set by endTimer on any thread and read on the loop thread, hence atomic.
    std::atomic<bool> ended {false};
    QTimer* qtimer = nullptr; // owned by the context; loop thread only
};

// events may be changed by updateWatch from any thread, so it is read and written under the mutex;
// the notifiers are made only when first wanted.
struct QtEventLoop::Watch {
    Id id = 0;
    int fd = -1;
    std::function<void(IOEvents)> function;
    std::atomic<bool> ended {false};
    IOEvents events = IOEvents::None; // guarded by the loop's mutex
    QSocketNotifier* reader = nullptr; // owned by the context; loop thread only
    QSocketNotifier* writer = nullptr;
};

QtEventLoop::QtEventLoop()
    : thread_(std::this_thread::get_id())
    , context_(std::make_unique<QObject>())
{
}

QtEventLoop::~QtEventLoop()
{
    // On the loop's thread the unique_ptr deletes the context and its children at once.
    if (!isCurrent()) {
        // Qt objects belong to their thread: hand the context back to it. Timers and notifiers
        // are its children and go with it.
        context_.release()->deleteLater();
    }
}

std::shared_ptr<QtEventLoop> QtEventLoop::create()
{
    // The constructor is private, so make_shared cannot reach it.
    return std::shared_ptr<QtEventLoop>(new QtEventLoop());
}

std::shared_ptr<QtEventLoop> QtEventLoop::installForThisThread()
{
    auto loop = create();
    EventLoop::setCurrent(loop);
    auto* application = QCoreApplication::instance();
    // Only the QCoreApplication's thread becomes the main loop; other threads just get a current
    // loop.
    if (application && application->thread() == QThread::currentThread())
        EventLoop::setMain(loop);
    return loop;
}

void QtEventLoop::post(std::function<void()> function)
{
    // A queued call on context_ runs the function on the context's thread even when post is called
    // from that thread, so it never runs inside the caller.
    QMetaObject::invokeMethod(context_.get(), std::move(function), Qt::QueuedConnection);
}

void QtEventLoop::onLoopThread(std::function<void()> function)
{
    if (isCurrent())
        function();
    else
        post(std::move(function));
}

Subscription QtEventLoop::addTimer(Duration interval, bool repeats, std::function<void()> function)
{
    // A fireTime of time_point::max() means the timer will never fire.
    auto [fireTime, period] = firstFiring(interval, repeats);
    auto timer = std::make_shared<Timer>();
    timer->repeats = repeats;
    timer->period = period;
    timer->fireTime = fireTime;
    timer->function = std::move(function);
    {
        std::lock_guard lock(mutex_);
        // The id is taken under the mutex, and the map holds the strong reference.
        timer->id = nextId_++;
        timers_.emplace(timer->id, timer);
    }
    onLoopThread([this, timer] { armTimer(timer); });
    // The id passed as the Subscription's second argument is what updateWatch looks up for
    // watches.
    return Subscription(
        [loop = std::weak_ptr(std::static_pointer_cast<QtEventLoop>(shared_from_this())), id = timer->id] {
            if (auto self = loop.lock())
                self->endTimer(id);
        },
        timer->id);
}

void QtEventLoop::armTimer(const std::shared_ptr<Timer>& timer)
{
    if (timer->ended || timer->fireTime == Clock::time_point::max())
        return; // too far ahead to ever fire
    // A QTimer is made once per record and restarted for each leg or period; PreciseTimer asks Qt
    // for millisecond accuracy.
    if (!timer->qtimer) {
        timer->qtimer = new QTimer(context_.get());
        timer->qtimer->setSingleShot(true);
        timer->qtimer->setTimerType(Qt::PreciseTimer);
        // The connection holds only a weak pointer, so it does not keep an ended record alive.
        QObject::connect(timer->qtimer, &QTimer::timeout, context_.get(), [this, weak = std::weak_ptr(timer)] {
            if (auto alive = weak.lock())
                fireTimer(alive);
        });
    }
    timer->qtimer->start(millisecondsUntil(timer->fireTime));
}

void QtEventLoop::fireTimer(const std::shared_ptr<Timer>& timer)
{
    if (timer->ended)
        return;
    auto now = Clock::now();
    if (now < timer->fireTime) {
        armTimer(timer); // one leg of a wait longer than a QTimer holds
        return;
    }
    // The next firing is armed before the call so that the function can end its own timer; a
    // one-shot timer is ended first, so its id is already gone when the function runs.
    if (timer->repeats) {
        timer->fireTime = nextFiring(timer->fireTime, timer->period, now);
        armTimer(timer);
    } else {
        endTimer(timer->id);
    }
    // A copy: the function may end its own timer.
    auto function = timer->function;
    function();
}

void QtEventLoop::endTimer(Id id)
{
    // A second end of the same id finds nothing and returns.
    std::shared_ptr<Timer> timer;
    {
        std::lock_guard lock(mutex_);
        auto found = timers_.find(id);
        if (found == timers_.end())
            return;
        timer = std::move(found->second);
        timers_.erase(found);
    }
    // Set before the teardown is posted, so a timeout already queued is ignored by fireTimer.
    timer->ended = true;
    onLoopThread([timer] {
        if (timer->qtimer) {
            timer->qtimer->stop();
            timer->qtimer->deleteLater(); // it may be the one whose timeout is being delivered
            timer->qtimer = nullptr;
        }
    });
}

Subscription QtEventLoop::watch(int fd, IOEvents events, std::function<void(IOEvents revents)> function)
{
    auto watch = std::make_shared<Watch>();
    watch->fd = fd;
    watch->function = std::move(function);
    {
        std::lock_guard lock(mutex_);
        watch->id = nextId_++;
        watch->events = events;
        watches_.emplace(watch->id, watch);
    }
    onLoopThread([this, watch] { applyWatchEvents(watch); });
    return Subscription(
        [loop = std::weak_ptr(std::static_pointer_cast<QtEventLoop>(shared_from_this())), id = watch->id] {
            if (auto self = loop.lock())
                self->endWatch(id);
        },
        watch->id);
}

bool QtEventLoop::updateWatch(const Subscription& subscription, IOEvents events)
{
    // An empty subscription has no watch to update.
    if (!subscription)
        return false;
    std::shared_ptr<Watch> watch;
    {
        std::lock_guard lock(mutex_);
        auto found = watches_.find(subscription.id());
        if (found == watches_.end())
            return false;
        watch = found->second;
        // Several updates before the loop thread applies them collapse into the latest value.
        watch->events = events;
    }
    onLoopThread([this, watch] { applyWatchEvents(watch); });
    return true;
}

void QtEventLoop::applyWatchEvents(const std::shared_ptr<Watch>& watch)
{
    if (watch->ended)
        return;
    // A copy taken under the lock, so the notifiers are set from one consistent value.
    IOEvents events;
    {
        std::lock_guard lock(mutex_);
        events = watch->events;
    }
    // The notifier for a kind is made the first time it is wanted and is only enabled or disabled
    // afterwards; for example, changing Read to Write disables the reader and makes the writer.
    auto notifier = [&](QSocketNotifier*& slot, QSocketNotifier::Type type, IOEvents reported) {
        const bool wanted = any(events & reported);
        if (!slot && wanted) {
            slot = new QSocketNotifier(watch->fd, type, context_.get());
            QObject::connect(
                slot, &QSocketNotifier::activated, context_.get(), [weak = std::weak_ptr(watch), reported] {
                    auto alive = weak.lock();
                    if (!alive || alive->ended)
                        return;
                    auto function = alive->function; // it may end its own watch
                    function(reported);
                });
        }
        if (slot)
            slot->setEnabled(wanted);
    };
    notifier(watch->reader, QSocketNotifier::Read, IOEvents::Read);
    notifier(watch->writer, QSocketNotifier::Write, IOEvents::Write);
}

void QtEventLoop::endWatch(Id id)
{
    std::shared_ptr<Watch> watch;
    {
        std::lock_guard lock(mutex_);
        auto found = watches_.find(id);
        if (found == watches_.end())
            return;
        watch = std::move(found->second);
        watches_.erase(found);
    }
    // Set before the teardown is posted, so an activation already queued is dropped.
    watch->ended = true;
    onLoopThread([watch] {
        // The notifier is disabled before deleteLater, so it gives no further activation before it
        // is deleted.
        for (QSocketNotifier** slot : {&watch->reader, &watch->writer}) {
            if (*slot) {
                (*slot)->setEnabled(false);
                (*slot)->deleteLater(); // it may be the one whose activation is being delivered
                *slot = nullptr;
            }
        }
    });
}

} // namespace vemo

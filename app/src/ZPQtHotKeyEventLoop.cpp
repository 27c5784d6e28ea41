/*
 * Adapts the hot-key event loop to Qt: each watch wraps a QSocketNotifier on the given descriptor
 * and runs its callback when the descriptor becomes readable, and wake() runs the same callback
 * later through the notifier's event queue.
 */
#include "ZPQtHotKeyEventLoop.h"

#include <QMetaObject>
#include <QSocketNotifier>

namespace {

class QtWatch final : public vemo::HotKeyEventLoop::Watch {
public:
    QtWatch(int fd, std::function<void()> ready)
        : notifier_(fd, QSocketNotifier::Read)
        , ready_(std::make_shared<std::function<void()>>(std::move(ready)))
    {
        // With the notifier as context object, the connection ends when the watch is destroyed.
        QObject::connect(&notifier_, &QSocketNotifier::activated, &notifier_, [ready = ready_] { (*ready)(); });
    }

    void wake() override
    {
        // Queued on the notifier, so the call runs on the main thread and is dropped with it.
        QMetaObject::invokeMethod(
            &notifier_,
            [ready = std::weak_ptr(ready_)] {
                if (auto function = ready.lock())
                    (*function)();
            },
            Qt::QueuedConnection);
    }

private:
    QSocketNotifier notifier_;
    // Shared so that a queued wake() holds only a weak reference; once the watch is gone the lock
    // fails and nothing runs.
    std::shared_ptr<std::function<void()>> ready_;
};

} // namespace

std::unique_ptr<vemo::HotKeyEventLoop::Watch> ZPQtHotKeyEventLoop::watch(int fd, std::function<void()> ready)
{
    return std::make_unique<QtWatch>(fd, std::move(ready));
}

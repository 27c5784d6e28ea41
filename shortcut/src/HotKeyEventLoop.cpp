/*
 * Adapts a RunLoop to the HotKeyEventLoop interface and holds the process's single hot-key event
 * loop, which is made from the main run loop on first use unless one was set before. A watch adds
 * the descriptor as a read source of the loop and calls its ready function whenever the loop
 * reports it readable; wake posts one call of that function to the loop. Lookups and replacements
 * of the held loop take a mutex.
 */
#include "vemo/shortcut/HotKeyEventLoop.h"

#include "vemo/core/RunLoop.h"

#include <mutex>

namespace vemo {

namespace {

class RunLoopWatch final : public HotKeyEventLoop::Watch {
public:
    RunLoopWatch(std::shared_ptr<RunLoop> loop, int fd, std::function<void()> ready)
        : loop_(std::move(loop))
        , ready_(std::make_shared<std::function<void()>>(std::move(ready)))
    {
        source_ = loop_->addSource(fd, IOEvents::Read, [ready = ready_](IOEvents) { (*ready)(); });
    }
    ~RunLoopWatch() override { loop_->removeSource(source_); }

    void wake() override
    {
        // A wake posted just before the watch ends finds nothing to call.
        loop_->post([ready = std::weak_ptr(ready_)] {
            if (auto function = ready.lock())
                (*function)();
        });
    }

private:
    std::shared_ptr<RunLoop> loop_;
    std::shared_ptr<std::function<void()>> ready_;
    RunLoop::SourceId source_ = 0;
};

class RunLoopHotKeyEventLoop final : public HotKeyEventLoop {
public:
    // shared_from_this requires the loop to be owned by a shared_ptr; the adapter and each of its
    // watches keep it alive.
    explicit RunLoopHotKeyEventLoop(RunLoop& loop)
        : loop_(loop.shared_from_this())
    {
    }

    std::unique_ptr<Watch> watch(int fd, std::function<void()> ready) override
    {
        return std::make_unique<RunLoopWatch>(loop_, fd, std::move(ready));
    }

private:
    std::shared_ptr<RunLoop> loop_;
};

struct LoopSlot {
    std::mutex mutex;
    std::unique_ptr<HotKeyEventLoop> loop;
};

LoopSlot& slot()
{
    // Never destroyed, like the hot keys whose presses it carries.
    static auto* instance = new LoopSlot;
    return *instance;
}

} // namespace

std::unique_ptr<HotKeyEventLoop> HotKeyEventLoop::forRunLoop(RunLoop& loop)
{
    return std::make_unique<RunLoopHotKeyEventLoop>(loop);
}

HotKeyEventLoop& hotKeyEventLoop()
{
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    if (!s.loop)
        s.loop = HotKeyEventLoop::forRunLoop(RunLoop::main());
    return *s.loop;
}

// Returns the loop that was held, so a caller can put it back; a null argument makes the next
// hotKeyEventLoop call build the main-loop default again.
std::unique_ptr<HotKeyEventLoop> setHotKeyEventLoop(std::unique_ptr<HotKeyEventLoop> loop)
{
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    auto previous = std::move(s.loop);
    s.loop = std::move(loop);
    return previous;
}

} // namespace vemo

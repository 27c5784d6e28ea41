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

namespace detail {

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

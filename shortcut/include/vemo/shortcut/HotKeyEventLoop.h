#pragma once

#include <functional>
#include <memory>

namespace vemo {

class RunLoop;

// The main thread's event loop as the hot-key service needs it: watching the descriptor of its
// window-system connection, so that presses are dispatched on the main thread as they arrive.
//
// By default that loop is the core RunLoop::main(). An application whose main thread runs another
// loop (Qt's) supplies its own implementation before registering the first hot key, e.g. with a
// QSocketNotifier on the descriptor.
class HotKeyEventLoop {
public:
    // One watched descriptor; destroying it stops the watch.
    class Watch {
    public:
        virtual ~Watch() = default;
        // Asks for one call of the watch's function soon, on the main thread, even with nothing to
        // read: the connection may have taken events off the descriptor into its own queue while
        // it waited for a reply, and those no longer wake the loop. Callable from any thread.
        virtual void wake() = 0;
    };

    virtual ~HotKeyEventLoop() = default;

    // Calls `ready` on the main thread whenever `fd` has input, and after each wake(), until the
    // returned watch is destroyed.
    virtual std::unique_ptr<Watch> watch(int fd, std::function<void()> ready) = 0;

    // The implementation on a core RunLoop, which must run on the main thread.
    static std::unique_ptr<HotKeyEventLoop> forRunLoop(RunLoop& loop);
};

// The loop hot-key services use; RunLoop::main()'s until another is set.
HotKeyEventLoop& hotKeyEventLoop();
// Sets the loop for watches started from now on (nullptr: RunLoop::main() again) and returns the
// previous one. Set it before the first hot key is registered.
std::unique_ptr<HotKeyEventLoop> setHotKeyEventLoop(std::unique_ptr<HotKeyEventLoop> loop);

} // namespace vemo

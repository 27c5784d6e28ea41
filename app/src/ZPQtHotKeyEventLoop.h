#pragma once

#include "vemo/shortcut/HotKeyEventLoop.h"

// Hot-key presses dispatched from Qt's event loop: the application's main thread runs Qt's loop,
// not the core RunLoop, so the hot-key service's connection is watched with a QSocketNotifier.
class ZPQtHotKeyEventLoop final : public vemo::HotKeyEventLoop {
public:
    std::unique_ptr<Watch> watch(int fd, std::function<void()> ready) override;
};

/*
 * Holds the process's single ShortcutPlatform behind a mutex and creates the built-in backend on
 * first use; setShortcutPlatform swaps it and returns the one it replaced.
 */
#include "ShortcutPlatform_p.h"
#include "vemo/core/ProcessWide.h"

#include <mutex>

namespace vemo::detail {

namespace {

struct PlatformSlot {
    std::mutex mutex;
    std::unique_ptr<ShortcutPlatform> platform;
};

PlatformSlot& slot()
{
    return processWide<PlatformSlot>();
}

} // namespace

ShortcutPlatform& shortcutPlatform()
{
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    // This also creates the backend again after setShortcutPlatform(nullptr).
    if (!s.platform)
        s.platform = makeDefaultShortcutPlatform();
    return *s.platform;
}

std::unique_ptr<ShortcutPlatform> setShortcutPlatform(std::unique_ptr<ShortcutPlatform> platform)
{
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    auto previous = std::move(s.platform);
    s.platform = std::move(platform);
    return previous;
}

} // namespace vemo::detail

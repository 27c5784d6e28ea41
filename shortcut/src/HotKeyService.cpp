/*
 * Holds the process-wide hot-key service, built on first use by the build's default factory unless
 * one was set, and turns an added event handler into a Subscription that removes it when it ends.
 * It also converts the hot-key modifier encoding into MASShortcut flags and builds errors in the
 * service's domain.
 */
#include "vemo/shortcut/HotKeyService.h"

#include "HotKeyService_p.h"
#include "vemo/core/ProcessWide.h"
#include "vemo/shortcut/MASShortcut.h"

#include <mutex>

namespace vemo {

namespace {

struct ServiceSlot {
    std::mutex mutex;
    std::shared_ptr<HotKeyService> service;
};

ServiceSlot& slot()
{
    // Never destroyed: hot keys stay registered until the process ends, and nothing may be torn
    // down under them by static destruction.
    return processWide<ServiceSlot>();
}

} // namespace

std::shared_ptr<HotKeyService> hotKeyService()
{
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    if (!s.service)
        s.service = detail::makeDefaultHotKeyService();
    return s.service;
}

// Returns the service held before; a null argument makes the next hotKeyService call build the
// default again.
std::shared_ptr<HotKeyService> setHotKeyService(std::shared_ptr<HotKeyService> service)
{
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    auto previous = std::move(s.service);
    s.service = std::move(service);
    return previous;
}

Result<Subscription> HotKeyService::installEventHandler(HotKeyEventHandler handler)
{
    auto added = addEventHandler(std::move(handler));
    if (!added)
        return added.error();
    auto ref = *added;
    // A service owned by a shared_ptr is held only weakly, so ending the subscription after the
    // service is gone does nothing; otherwise the subscription captures this, and the service must
    // outlive it.
    if (auto self = weak_from_this(); !self.expired()) {
        return Subscription([self, ref] {
            if (auto service = self.lock())
                service->removeEventHandler(ref);
        });
    }
    return Subscription([this, ref] { removeEventHandler(ref); });
}

namespace detail {

// Bits outside the four are ignored; for example 0x300 gives Command and Shift, and 0x400 gives no
// flags.
std::uint64_t modifierFlagsForCarbonFlags(std::uint32_t carbonFlags) noexcept
{
    std::uint64_t flags = 0;
    if (carbonFlags & 0x100)
        flags |= kCommandKeyMask;
    if (carbonFlags & 0x200)
        flags |= kShiftKeyMask;
    if (carbonFlags & 0x800)
        flags |= kOptionKeyMask;
    if (carbonFlags & 0x1000)
        flags |= kControlKeyMask;
    return flags;
}

Error hotKeyServiceError(HotKeyService::ErrorCode code, std::string description)
{
    return Error(HotKeyService::kErrorDomain, code, std::move(description));
}

} // namespace detail

} // namespace vemo

#include "HotKeyService_p.h"

namespace vemo::detail {

namespace {

// For builds without a window-system backend: every request is refused, so registrations fail
// cleanly and the application works without hot keys.
class NullHotKeyService final : public HotKeyService {
public:
    Result<EventHotKeyRef> registerEventHotKey(std::uint32_t, std::uint32_t, EventHotKeyID, std::uint32_t) override
    {
        return unavailable();
    }
    void unregisterEventHotKey(EventHotKeyRef) override { }

protected:
    Result<EventHandlerRef> addEventHandler(HotKeyEventHandler) override { return unavailable(); }
    void removeEventHandler(EventHandlerRef) override { }

private:
    static Error unavailable()
    {
        return hotKeyServiceError(HotKeyService::Unavailable, "This build has no window-system hot-key service.");
    }
};

} // namespace

std::shared_ptr<HotKeyService> makeDefaultHotKeyService()
{
    return std::make_shared<NullHotKeyService>();
}

} // namespace vemo::detail

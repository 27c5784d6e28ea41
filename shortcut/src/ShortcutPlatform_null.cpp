#include "ShortcutPlatform_p.h"
#include "vemo/shortcut/MASShortcut.h"

namespace vemo::detail {

namespace {

// For builds without a window-system backend: no layout, no system shortcuts, no key events.
class NullShortcutPlatform final : public ShortcutPlatform {
public:
    std::string keyText(std::uint64_t) override { return {}; }
    std::optional<bool> isSystemWideShortcut(std::uint64_t, std::uint64_t) override { return std::nullopt; }
    std::uint64_t keyCodeForNativeKeyCode(std::uint32_t) override { return MASShortcut::kNoKey; }
    std::uint64_t modifierFlagsForNativeModifiers(std::uint32_t) override { return 0; }
};

} // namespace

std::unique_ptr<ShortcutPlatform> makeDefaultShortcutPlatform()
{
    return std::make_unique<NullShortcutPlatform>();
}

} // namespace vemo::detail

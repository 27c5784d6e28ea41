#pragma once

#include "vemo/shortcut/HotKeyService.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vemo::detail {

// The service of the window system this library was built for (HotKeyService_x11.cpp,
// HotKeyService_null.cpp).
std::shared_ptr<HotKeyService> makeDefaultHotKeyService();

// MASShortcut flags for the hot-key modifier encoding (Command 0x100, Shift 0x200, Option 0x800,
// Control 0x1000), the inverse of MASShortcut::carbonFlags().
std::uint64_t modifierFlagsForCarbonFlags(std::uint32_t carbonFlags) noexcept;

Error hotKeyServiceError(HotKeyService::ErrorCode code, std::string description);

} // namespace vemo::detail

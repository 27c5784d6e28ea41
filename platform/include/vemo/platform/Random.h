#pragma once

#include "vemo/core/Value.h"

#include <cstddef>
#include <cstdint>
#include <span>

// Randomness from the operating system's cryptographically secure generator (getrandom), for
// names, nonces and keys. The generator is a requirement of the platform: where the kernel cannot
// provide it at all these functions throw vemo::Exception rather than hand out weak bytes.
namespace vemo {

void fillRandomBytes(std::span<std::uint8_t> buffer);
Data randomBytes(std::size_t count);

// A uniformly distributed 32-bit number.
std::uint32_t random32();
// A uniformly distributed number below `upperBound` (without the bias of a plain remainder);
// 0 when `upperBound` is 0 or 1.
std::uint32_t randomUniform(std::uint32_t upperBound);

} // namespace vemo

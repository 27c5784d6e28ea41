#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace vemo {

using SHA1Digest = std::array<std::uint8_t, 20>;

// SHA-1 (FIPS 180-4) of the bytes.
SHA1Digest sha1(std::span<const std::uint8_t> bytes);
SHA1Digest sha1(std::string_view text);

// HMAC-SHA1 (RFC 2104) of the message under the key; keys of any length are accepted.
SHA1Digest hmacSHA1(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);
SHA1Digest hmacSHA1(std::string_view key, std::string_view message);

} // namespace vemo

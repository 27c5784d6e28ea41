#pragma once

#include "vemo/core/Value.h"

#include <array>
#include <span>
#include <vector>

namespace vemo::detail {

// The pinned roots as stored texts (DBRootCertificates.cpp, generated), in table order.
extern const std::array<const char*, 18> kRootCertificateTexts;

// The certificates (DER) of the texts, in order. A text that yields no bytes logs "Root
// certificate base64 decoding failed!" and one whose bytes are not one certificate logs "Invalid
// root certificate!"; either is skipped and the others still count.
std::vector<Data> decodeRootCertificates(std::span<const char* const> texts);

// The certificates of kRootCertificateTexts, decoded once per process on first use.
const std::vector<Data>& pinnedRootCertificates();

// The pinned roots that may end a chain: those whose key gives at least 112 bits of security
// (OpenSSL's security level 2, the TLS default kept here). The RSA-1024 root falls out; expiry is
// left to the evaluation, which refuses a chain ending at an expired anchor.
const std::vector<Data>& pinnedTrustAnchors();

} // namespace vemo::detail

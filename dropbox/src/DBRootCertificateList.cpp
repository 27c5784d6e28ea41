/*
 * Decodes the stored root certificate texts into DER certificates once per process, and from those
 * picks the trust anchors whose public key gives at least 112 bits of security. pinnedTrustAnchors
 * reads pinnedRootCertificates, so the first anchor lookup also triggers the root decoding. Both
 * lists live in process-wide holders and are handed out by reference.
 */
#include "DBRootCertificates_p.h"
#include "vemo/core/ProcessWide.h"
#include "vemo/dropbox/DBLog.h"
#include "vemo/oauth/MPBase64.h"
#include "vemo/platform/ServerTrust.h"

#include <cstring>
#include <memory>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace vemo {

namespace {

struct PinnedRoots {
    std::vector<Data> certificates;
};

struct PinnedAnchors {
    std::vector<Data> certificates;
};

constexpr int kMinimumSecurityBits = 112; // security level 2

// Gives 0 when the bytes do not parse as a certificate or carry no public key, so such a
// certificate never becomes an anchor; the unique_ptr frees the parsed certificate on every path,
// while the key it lends is not freed separately.
int securityBits(const Data& der)
{
    const unsigned char* bytes = der.data();
    std::unique_ptr<X509, decltype(&X509_free)> certificate(
        d2i_X509(nullptr, &bytes, static_cast<long>(der.size())), &X509_free);
    EVP_PKEY* key = certificate ? X509_get0_pubkey(certificate.get()) : nullptr;
    return key ? EVP_PKEY_get_security_bits(key) : 0;
}

} // namespace

namespace detail {

const std::vector<Data>& pinnedRootCertificates()
{
    // Built by the first caller; concurrent first callers wait for it and share the one list.
    return processWide<PinnedRoots>([] {
        return std::make_unique<PinnedRoots>(PinnedRoots {decodeRootCertificates(kRootCertificateTexts)});
    }).certificates;
}

const std::vector<Data>& pinnedTrustAnchors()
{
    return processWide<PinnedAnchors>([] {
        auto anchors = std::make_unique<PinnedAnchors>();
        for (const Data& der : pinnedRootCertificates())
            if (securityBits(der) >= kMinimumSecurityBits)
                anchors->certificates.push_back(der);
        return anchors;
    }).certificates;
}

std::vector<Data> decodeRootCertificates(std::span<const char* const> texts)
{
    std::vector<Data> certificates;
    for (const char* text : texts) {
        // Reads at most 10000 characters of each text.
        std::size_t length = ::strnlen(text, 10000);
        Data der(MPBase64DecodedCapacity(length));
        // Starts as the buffer's capacity and, after decoding, holds the number of bytes written,
        // which the resize below keeps.
        std::size_t decoded = der.size();
        if (!MPBase64Decode(text, length, der.data(), decoded) || decoded == 0) {
            DBLoggingError("Root certificate base64 decoding failed!");
            continue;
        }
        der.resize(decoded);
        if (!isCertificateData(der)) {
            DBLoggingError("Invalid root certificate!");
            continue;
        }
        certificates.push_back(std::move(der));
    }
    return certificates;
}

} // namespace detail

} // namespace vemo

#include "DBRootCertificates_p.h"
#include "vemo/core/ProcessWide.h"
#include "vemo/dropbox/DBLog.h"
#include "vemo/oauth/MPBase64.h"
#include "vemo/platform/ServerTrust.h"

#include <cstring>
#include <memory>

namespace vemo {

namespace {

struct PinnedRoots {
    std::vector<Data> certificates;
};

} // namespace

namespace detail {

const std::vector<Data>& pinnedRootCertificates()
{
    // Built by the first caller; concurrent first callers wait for it and share the one list.
    return processWide<PinnedRoots>([] {
        return std::make_unique<PinnedRoots>(PinnedRoots {decodeRootCertificates(kRootCertificateTexts)});
    }).certificates;
}

std::vector<Data> decodeRootCertificates(std::span<const char* const> texts)
{
    std::vector<Data> certificates;
    for (const char* text : texts) {
        std::size_t length = ::strnlen(text, 10000);
        Data der(MPBase64DecodedCapacity(length));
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

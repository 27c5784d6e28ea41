// The compiled-in pinned roots: exactly the eighteen certificates, checked by their fingerprints
// and against the PEM files they were generated from (dropbox/tools/make_root_certificates.sh).
#include "DBRootCertificates_p.h"
#include "vemo/dropbox/DBLog.h"
#include "vemo/platform/Files.h"
#include "vemo/platform/ServerTrust.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <openssl/evp.h>

namespace vemo {
namespace {

// Hashes the bytes with OpenSSL and writes each digest byte as two uppercase hex digits, 64
// characters for SHA-256.
std::string sha256Hex(const Data& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned i = 0; i < length; ++i) {
        char pair[3];
        // Three bytes: two hex digits and the terminating null.
        std::snprintf(pair, sizeof pair, "%02X", digest[i]);
        hex += pair;
    }
    return hex;
}

std::vector<std::string> folderContents(const std::string& folder)
{
    auto names = contentsOfDirectory(folder);
    // A folder that cannot be listed gives an empty list; sorting lets the i-th file be compared
    // with the i-th compiled root.
    std::vector<std::string> sorted = names ? *names : std::vector<std::string> {};
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

TEST(DBRootCertificates, AreTheEighteenPinnedCertificates)
{
    const char* fingerprints[] = {
        "3E9099B5015E8F486C00BCEA9D111EE721FABA355A89BCF1DF69561E3DC6325C",
        "4348A0E9444C78CB265E058D5E8944B4D84F9662BD26DB257F8934A443C70161",
        "7431E5F4C3C1CE4690774F0B61E05440883BA9A01ED00BA6ABD7806ED3B118CF",
        "02ED0EB28C14DA45165C566791700D6451D7FB56F0B2AB1D3B8EB070E56EDFF5",
        "43DF5774B03E7FEF5FE40D931A7BEDF1BB2E6B42738C4E6D3841103D3AA7F339",
        "73C176434F1BC6D5ADF45B0E76E727287C8DE57616C1E6E6141A2B2CBC7D8E4C",
        "6DC47172E01CBCB0BF62580D895FE2B8AC9AD4F873801E0C10B9C837D21EB177",
        "FF856A2D251DCD88D36656F450126798CFABAADE40799C722DE4D2B5DB36A73A",
        "5EDB7AC43B82A06A8761E8D7BE4979EBF2611F7DD79BF91C1C6B566A219ED766",
        "B478B812250DF878635C2AA7EC7D155EAA625EE82916E2CD294361886CD1FBD4",
        "37D51006C512EAAB626421F1EC8C92013FC5F82AE98EE533EB4619B8DEB4D06C",
        "C3846BF24B9E93CA64274C0EC67C1ECC5E024FFCACD2D74019350E81FE546AE4",
        "45140B3247EB9CC8C5B4F0D7B53091F73292089E6E5A63E2749DD3ACA9198EDA",
        "09ED6E991FC3273D8FEA317D339C02041861973549CFA6E1558F411F11211AA3",
        "AB7036365C7154AA29C2C29F5D4191163B162A2225011357D56D07FFA7BC1F72",
        "A4310D50AF18A6447190372A86AFAF8B951FFB431D837F1E5688B45971ED1557",
        "4B03F45807AD70F21BFC2CAE71C9FDE4604C064CF5FFB686BAE5DBAAD7FDD34C",
        "8D722F81A9C113C0791DF136A2966DB26C950A971DB46B4199F4EA54B78BFB9F",
    };
    const std::size_t sizes[]
        = {955, 947, 969, 765, 1090, 1173, 1070, 856, 690, 1026, 896, 1028, 969, 1250, 811, 652, 1070, 1060};
    const auto& roots = detail::pinnedRootCertificates();
    ASSERT_EQ(roots.size(), 18u);
    // A second call returns the same stored list, not a new copy.
    EXPECT_EQ(&roots, &detail::pinnedRootCertificates());
    auto files = folderContents(VEMO_DROPBOX_TEST_DATA "/pinned-roots");
    ASSERT_EQ(files.size(), 18u);
    for (std::size_t i = 0; i < 18; ++i) {
        SCOPED_TRACE(files[i]);
        EXPECT_EQ(sha256Hex(roots[i]), fingerprints[i]);
        EXPECT_EQ(roots[i].size(), sizes[i]);
        auto fromFile = certificatesFromPEMFile(VEMO_DROPBOX_TEST_DATA "/pinned-roots/" + files[i]);
        ASSERT_TRUE(fromFile);
        // Only the first certificate of each PEM file is compared with the compiled root.
        EXPECT_TRUE(fromFile->at(0) == roots[i]);
        // The stored text: groups of 80 characters separated by four blanks.
        std::string text = detail::kRootCertificateTexts[i];
        // Checks every separator after the first group, at 80, 164, 248 and so on.
        for (std::size_t at = 80; at < text.size(); at += 84)
            EXPECT_EQ(text.substr(at, 4), "    ") << at;
    }
}

TEST(DBRootCertificates, TheRSA1024RootAnchorsNothing)
{
    const auto& anchors = detail::pinnedTrustAnchors();
    // One root is left out of the anchors; the loop checks that it is the one at index 14 of the
    // fingerprint list.
    ASSERT_EQ(anchors.size(), 17u);
    for (const Data& anchor : anchors)
        EXPECT_NE(sha256Hex(anchor), "AB7036365C7154AA29C2C29F5D4191163B162A2225011357D56D07FFA7BC1F72");
}

TEST(DBRootCertificates, ATextThatDoesNotDecodeIsSkippedWithItsLogLine)
{
    std::vector<std::string> logged;
    DBLoggingSetCallback([&](DBLoggingLevel, std::string_view message) { logged.emplace_back(message); });
    // The first text fails base64 decoding, and "QUJD" passes it but is rejected as a certificate,
    // in that order of log lines.
    const char* texts[] = {"!!!! ????", detail::kRootCertificateTexts[0], "QUJD", detail::kRootCertificateTexts[1]};
    auto certificates = detail::decodeRootCertificates(texts);
    // Removes the callback before logged goes out of scope.
    DBLoggingSetCallback({});
    ASSERT_EQ(certificates.size(), 2u);
    // Texts that fail are skipped, and the good ones keep their order: the second result is the
    // second compiled root.
    EXPECT_EQ(sha256Hex(certificates[1]), "4348A0E9444C78CB265E058D5E8944B4D84F9662BD26DB257F8934A443C70161");
    EXPECT_EQ(logged,
        (std::vector<std::string> {
            "[ERROR] Root certificate base64 decoding failed!", "[ERROR] Invalid root certificate!"}));
}

} // namespace
} // namespace vemo

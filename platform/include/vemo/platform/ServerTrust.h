#pragma once

#include "vemo/core/Value.h"
#include "vemo/core/Result.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vemo {

// The outcome of evaluating a server trust, with the platform's result codes.
enum class TrustResult : int {
    Invalid = 0,
    Proceed = 1, // valid, and explicitly trusted by the user (never given on this platform)
    Deny = 3, // explicitly distrusted by the user (never given on this platform)
    Unspecified = 4, // the chain is valid up to an anchor; no user setting applies
    RecoverableTrustFailure = 5, // unknown anchor, expired or not yet valid, wrong host name, ...
    FatalTrustFailure = 6, // a certificate is malformed, its signature wrong or revoked
    OtherError = 7, // the evaluation itself failed
};

// What a server showed during the TLS handshake, for the delegate of a URL connection to judge: the
// host it was asked for and the certificate chain it sent. Evaluation checks that chain, with the
// host name, against the anchors: the system's store of trusted roots (as OpenSSL finds it,
// SSL_CERT_FILE and SSL_CERT_DIR included), or exactly the certificates given to
// setAnchorCertificates(). An anchor may be an intermediate certificate: a chain that reaches it is
// accepted without going further.
class ServerTrust {
public:
    ServerTrust(std::string host, std::vector<Data> certificateChain)
        : host_(std::move(host))
        , chain_(std::move(certificateChain))
    {
    }

    // The host name or IP address the connection was made for.
    const std::string& host() const noexcept { return host_; }
    // The peer's certificates as DER bytes, its own first, as it sent them.
    const std::vector<Data>& certificateChain() const noexcept { return chain_; }

    // Trusts exactly these certificates (DER bytes) from now on; the system's store is not
    // consulted at all. Bytes that are not a certificate are ignored.
    void setAnchorCertificates(std::vector<Data> certificates) { anchors_ = std::move(certificates); }
    const std::optional<std::vector<Data>>& anchorCertificates() const noexcept { return anchors_; }

    // Checks the chain and the host name against the anchors. Unspecified (4) means valid. With
    // `reason`, a failure is explained in words (OpenSSL's text).
    TrustResult evaluate(std::string* reason = nullptr) const;

private:
    std::string host_;
    std::vector<Data> chain_;
    std::optional<std::vector<Data>> anchors_;
};

// Whether the bytes are exactly one DER-encoded X.509 certificate, nothing before or after it:
// what may be given as an anchor.
bool isCertificateData(std::span<const std::uint8_t> der);

// The certificates of a PEM file (every "BEGIN CERTIFICATE" block, in order) as DER bytes, for
// setAnchorCertificates(). Fails when the file cannot be read or holds no certificate.
Result<std::vector<Data>> certificatesFromPEMFile(const std::string& path);

// The authentication method of server-trust challenges, the only kind this platform raises.
inline constexpr const char* kAuthenticationMethodServerTrust = "NSURLAuthenticationMethodServerTrust";

// A challenge put to a connection's delegate.
struct URLAuthenticationChallenge {
    std::string authenticationMethod;
    std::string host;
    std::uint16_t port = 0;
    // The trust to judge; the delegate may replace its anchors and evaluate it.
    ServerTrust& serverTrust;
};

// How the delegate answers a challenge.
enum class AuthChallengeDisposition {
    // Accept the trust as it stands (the delegate has judged it). Host names are still verified.
    UseCredential,
    // As if the delegate had not been asked: the system's store of trusted roots decides.
    PerformDefaultHandling,
    // Refuse: the connection fails with kURLErrorSecureConnectionFailed.
    CancelChallenge,
};

} // namespace vemo

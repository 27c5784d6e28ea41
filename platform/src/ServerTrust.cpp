/*
 * Checks a server's certificate chain with OpenSSL. The first DER certificate is the leaf, the
 * rest go in as untrusted intermediates, and trust comes from the pinned anchors when there are
 * any, otherwise from the system's default roots. The check requires the TLS server purpose,
 * security level 1 and a match of the host as a name or an IP address. Failures are sorted into
 * fatal, recoverable or other results, with OpenSSL's text as the reason. Helpers also test DER
 * bytes for a single certificate and read certificates from PEM files.
 */
#include "vemo/platform/ServerTrust.h"

#include "OpenSSLHandles_p.h"
#include "vemo/platform/PosixError.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace vemo {
namespace {

using namespace detail;

bool isIPAddress(const std::string& host)
{
    unsigned char address[16];
    return ::inet_pton(AF_INET, host.c_str(), address) == 1 || ::inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// Bad signatures, unreadable validity fields and revocation are fatal, and resource or lookup
// problems are other errors. Everything else, such as an unknown issuer, lands in the default
// branch and is recoverable.
TrustResult classify(int error)
{
    switch (error) {
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_CRL_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
    case X509_V_ERR_CERT_REVOKED:
        return TrustResult::FatalTrustFailure;
    case X509_V_ERR_OUT_OF_MEM:
    case X509_V_ERR_UNSPECIFIED:
    case X509_V_ERR_STORE_LOOKUP:
        return TrustResult::OtherError;
    default:
        return TrustResult::RecoverableTrustFailure;
    }
}

TrustResult failed(TrustResult result, std::string* reason, const char* text)
{
    if (reason)
        *reason = text;
    return result;
}

} // namespace

TrustResult ServerTrust::evaluate(std::string* reason) const
{
    if (chain_.empty())
        return failed(TrustResult::OtherError, reason, "the server sent no certificate");
    X509Pointer leaf = certificateFromDER(chain_.front());
    if (!leaf)
        return failed(TrustResult::FatalTrustFailure, reason, "the server's certificate is malformed");
    X509StackPointer untrusted(sk_X509_new_null());
    X509StorePointer store(X509_STORE_new());
    X509StoreCtxPointer context(X509_STORE_CTX_new());
    if (!untrusted || !store || !context)
        return failed(TrustResult::OtherError, reason, "out of memory");
    // Intermediates that do not parse or cannot be pushed are skipped. Once pushed, the stack owns
    // the certificate, so the unique_ptr lets go of it.
    for (std::size_t i = 1; i < chain_.size(); ++i) {
        if (X509Pointer certificate = certificateFromDER(chain_[i]);
            certificate && sk_X509_push(untrusted.get(), certificate.get()))
            certificate.release();
    }
    // With anchors set, the system roots are never loaded, so only the pinned certificates can end
    // the chain; anchors that do not parse are skipped.
    if (anchors_) {
        for (const Data& der : *anchors_) {
            if (X509Pointer anchor = certificateFromDER(der))
                X509_STORE_add_cert(store.get(), anchor.get()); // takes a reference of its own
        }
    } else if (X509_STORE_set_default_paths(store.get()) != 1) {
        return failed(TrustResult::OtherError, reason, "the system's trusted roots could not be loaded");
    }
    if (X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), untrusted.get()) != 1)
        return failed(TrustResult::OtherError, reason, "out of memory");
    X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_SSL_SERVER);
    X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context.get());
    // Pinning an intermediate means trusting what it issued, without its own issuer.
    if (anchors_)
        X509_VERIFY_PARAM_set_flags(parameters, X509_V_FLAG_PARTIAL_CHAIN);
    // MD5 signatures and RSA keys under 1024 bits prove nothing any more.
    X509_VERIFY_PARAM_set_auth_level(parameters, 1);
    if (isIPAddress(host_))
        X509_VERIFY_PARAM_set1_ip_asc(parameters, host_.c_str());
    else
        X509_VERIFY_PARAM_set1_host(parameters, host_.c_str(), host_.size());

    // Successful verification is reported as Unspecified.
    if (X509_verify_cert(context.get()) == 1)
        return TrustResult::Unspecified;
    int error = X509_STORE_CTX_get_error(context.get());
    return failed(classify(error), reason, X509_verify_cert_error_string(error));
}

// The parse must consume exactly all the bytes, so a certificate followed by anything else does
// not count. The error queue is cleared so that a failed parse leaves nothing behind for later
// OpenSSL calls.
bool isCertificateData(std::span<const std::uint8_t> der)
{
    const unsigned char* bytes = der.data();
    X509Pointer certificate(d2i_X509(nullptr, &bytes, static_cast<long>(der.size())));
    ERR_clear_error();
    return certificate && bytes == der.data() + der.size();
}

Result<std::vector<Data>> certificatesFromPEMFile(const std::string& path)
{
    // The "e" mode flag opens the file close-on-exec.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rbe"), &std::fclose);
    if (!file)
        return posixError(errno, path);
    std::vector<Data> certificates;
    // Reading stops at the first block that is not a certificate, so everything after it is
    // ignored.
    while (X509Pointer certificate {PEM_read_X509(file.get(), nullptr, nullptr, nullptr)})
        certificates.push_back(derOf(certificate.get()));
    ERR_clear_error(); // the end of the file leaves a "no start line" error behind
    // A file without a readable certificate is an EINVAL error naming the path.
    if (certificates.empty())
        return Error(kPOSIXErrorDomain, EINVAL, "No certificate in " + path, nullptr);
    return certificates;
}

} // namespace vemo

#include "vemo/platform/SHA1.h"

#include "vemo/core/Exception.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <string>

namespace vemo {

namespace {

std::span<const std::uint8_t> bytesOf(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// OpenSSL fails these one-shot calls only when it cannot allocate or its SHA-1 provider is
// disabled by configuration: a broken installation, not a condition callers can handle.
[[noreturn]] void failDigest(const char* what)
{
    throw Exception("DigestUnavailableException", std::string(what) + " is not available from OpenSSL");
}

} // namespace

SHA1Digest sha1(std::span<const std::uint8_t> bytes)
{
    SHA1Digest digest;
    unsigned int length = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha1(), nullptr) || length != digest.size())
        failDigest("SHA-1");
    return digest;
}

SHA1Digest sha1(std::string_view text)
{
    return sha1(bytesOf(text));
}

SHA1Digest hmacSHA1(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message)
{
    // A key longer than the block size stands for its digest (RFC 2104), which also keeps the
    // length within what OpenSSL's int parameter can carry.
    if (key.size() > 64) {
        SHA1Digest shortKey = sha1(key);
        return hmacSHA1(shortKey, message);
    }
    SHA1Digest digest;
    unsigned int length = 0;
    // HMAC() treats a null key as "reuse the previous key"; an empty key needs a valid pointer.
    static const std::uint8_t kNoKey = 0;
    const std::uint8_t* keyBytes = key.empty() ? &kNoKey : key.data();
    if (!HMAC(
            EVP_sha1(), keyBytes, static_cast<int>(key.size()), message.data(), message.size(), digest.data(), &length)
        || length != digest.size())
        failDigest("HMAC-SHA1");
    return digest;
}

SHA1Digest hmacSHA1(std::string_view key, std::string_view message)
{
    return hmacSHA1(bytesOf(key), bytesOf(message));
}

} // namespace vemo

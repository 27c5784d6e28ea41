/*
 * Builds the oauth_signature parameter for a request. For HMAC-SHA1 it is a keyed hash of the
 * signature base string, base64-encoded; for PLAINTEXT it is the secret itself. The base string
 * joins the HTTP method, the escaped normalized URL and the escaped parameter text with
 * ampersands.
 */
#include "vemo/oauth/MPOAuthSignatureParameter.h"

#include "vemo/core/Exception.h"
#include "vemo/oauth/MPBase64.h"
#include "vemo/oauth/MPOAuthURLRequest.h"
#include "vemo/oauth/MPURLEscapingAdditions.h"
#include "vemo/platform/SHA1.h"

namespace vemo {

MPOAuthSignatureParameter::MPOAuthSignatureParameter(std::string_view text, std::string_view secret,
    const MPOAuthURLRequest& request, std::optional<std::string_view> method)
{
    // Comparing an empty optional with a string is false, so a missing method falls through to the
    // exception.
    if (method == "HMAC-SHA1") {
        value = HMAC_SHA1SignatureForText(signatureBaseStringUsingParameterString(text, request), secret);
    } else if (method == "PLAINTEXT") {
        value = std::string(secret);
    } else {
        throw Exception("Unsupported Signature Method",
            "The signature method \"" + std::string(method.value_or("(null)"))
                + "\" is not currently support by MPOAuthConnection");
    }
    name = "oauth_signature";
}

MPOAuthSignatureParameter MPOAuthSignatureParameter::createUsingHMAC_SHA1(
    std::string_view text, std::string_view secret, const MPOAuthURLRequest& request)
{
    return MPOAuthSignatureParameter(text, secret, request, "HMAC-SHA1");
}

std::string MPOAuthSignatureParameter::signatureBaseStringUsingParameterString(
    std::string_view text, const MPOAuthURLRequest& request)
{
    return request.HTTPMethod() + "&" + stringByAddingURIPercentEscapes(absoluteNormalizedString(request.url())) + "&"
        + stringByAddingURIPercentEscapes(text);
}

std::string MPOAuthSignatureParameter::HMAC_SHA1SignatureForText(std::string_view text, std::string_view secret)
{
    SHA1Digest digest = hmacSHA1(secret, text);
    // A SHA-1 digest is 20 bytes, which base64 encodes as 28 characters, so 32 bytes are enough.
    // The length goes in as the buffer size and is then used as the encoded size.
    char encoded[32];
    std::size_t length = sizeof encoded;
    MPBase64Encode(digest.data(), digest.size(), encoded, length);
    return std::string(encoded, length);
}

std::string MPOAuthSignatureParameter::description() const
{
    return describe("MPOAuthSignatureParameter");
}

} // namespace vemo

#pragma once

#include "vemo/oauth/MPURLRequestParameter.h"

#include <optional>
#include <string>
#include <string_view>

namespace vemo {

class MPOAuthURLRequest;

// The "oauth_signature" parameter of a request.
class MPOAuthSignatureParameter : public MPURLRequestParameter {
public:
    // The signature of the normalised parameter text `text` of `request` under `secret` (the
    // signing key) by `method`: "HMAC-SHA1" signs the signature base string; "PLAINTEXT" is the
    // secret itself (percent-encoded once more when written). Any other method, or none, throws
    // vemo::Exception "Unsupported Signature Method".
    MPOAuthSignatureParameter(std::string_view text, std::string_view secret, const MPOAuthURLRequest& request,
        std::optional<std::string_view> method);

    static MPOAuthSignatureParameter createUsingHMAC_SHA1(
        std::string_view text, std::string_view secret, const MPOAuthURLRequest& request);

    // METHOD "&" encoded base string URI "&" encoded parameter text. The method is used exactly
    // as stored; the parameter text is already encoded, so its "%", "=" and "&" are encoded again.
    static std::string signatureBaseStringUsingParameterString(std::string_view text, const MPOAuthURLRequest& request);

    // Base64 of the HMAC-SHA1 digest of the text under the secret: always 28 characters.
    static std::string HMAC_SHA1SignatureForText(std::string_view text, std::string_view secret);

    std::string description() const override;
};

} // namespace vemo

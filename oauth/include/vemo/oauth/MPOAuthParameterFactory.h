#pragma once

#include "vemo/oauth/MPURLRequestParameter.h"

#include <optional>
#include <string>
#include <vector>

namespace vemo {

// What signing needs of a credential store: the OAuth protocol parameters of each request, the
// signing key and the signature method.
class MPOAuthParameterFactory {
public:
    virtual ~MPOAuthParameterFactory() = default;

    // "HMAC-SHA1", "PLAINTEXT" or "RSA-SHA1"; nothing until one is set.
    virtual std::optional<std::string> signatureMethod() const = 0;
    virtual void setSignatureMethod(std::optional<std::string> method) = 0;

    // Encoded consumer secret, "&", encoded token secret.
    virtual std::string signingKey() const = 0;
    // Seconds since 1970-01-01 00:00 UTC as decimal text.
    virtual std::string timestamp() const = 0;

    // A fresh list of protocol parameters: consumer key, token (when there is one), signature
    // method, timestamp, nonce and version. Every call makes a new timestamp and nonce.
    virtual std::vector<MPURLRequestParameter> oauthParameters() const = 0;

    virtual MPURLRequestParameter oauthConsumerKeyParameter() const = 0;
    // Nothing when there is neither an access token nor a request token.
    virtual std::optional<MPURLRequestParameter> oauthTokenParameter() const = 0;
    virtual MPURLRequestParameter oauthSignatureMethodParameter() const = 0;
    virtual MPURLRequestParameter oauthTimestampParameter() const = 0;
    virtual MPURLRequestParameter oauthNonceParameter() const = 0;
    virtual MPURLRequestParameter oauthVersionParameter() const = 0;

protected:
    MPOAuthParameterFactory() = default;
    MPOAuthParameterFactory(const MPOAuthParameterFactory&) = default;
    MPOAuthParameterFactory& operator=(const MPOAuthParameterFactory&) = default;
};

} // namespace vemo

#pragma once

#include "vemo/core/Error.h"
#include "vemo/core/Value.h"
#include "vemo/oauth/MPOAuthParameterFactory.h"
#include "vemo/oauth/MPOAuthURLRequest.h"
#include "vemo/oauth/MPOAuthURLResponse.h"
#include "vemo/platform/URLConnection.h"

#include <memory>
#include <optional>

namespace vemo {

// A URL connection whose request is signed with OAuth 1.0 before it goes out: the credential
// store's protocol parameters (a fresh timestamp and nonce each time) are appended to the
// request's parameters, and the request is signed with the store's signing key and signature
// method. Signing changes the MPOAuthURLRequest given (its parameters grow and are sorted, its
// urlRequest() is the signed request), so every send takes a new request object.
//
// Signing a method other than GET or POST, or with an unsupported signature method, throws
// vemo::Exception (see MPOAuthURLRequest::urlRequestSignedWithSecret); nothing is sent then.
class MPOAuthConnection {
public:
    // Signs the request and starts the connection on the calling thread's event loop with the
    // delegate, as URLConnection::start does.
    static std::shared_ptr<MPOAuthConnection> connectionWithRequest(MPOAuthURLRequest& request,
        URLConnectionDelegate delegate, std::shared_ptr<MPOAuthParameterFactory> credentials);
    MPOAuthConnection(MPOAuthURLRequest& request, URLConnectionDelegate delegate,
        std::shared_ptr<MPOAuthParameterFactory> credentials);

    // Signs the request and sends it synchronously (URLConnection::sendSynchronousRequest). The
    // body bytes, or nothing when the exchange failed; then `error` (when given) gets the
    // transport error. `response` (when given) always receives a new MPOAuthURLResponse whose
    // urlResponse() is the HTTP response, absent when none arrived.
    static std::optional<Data> sendSynchronousRequest(MPOAuthURLRequest& request,
        const MPOAuthParameterFactory& credentials, MPOAuthURLResponse* response, std::optional<Error>* error);

    // The store that signed the request, kept as long as the connection.
    const std::shared_ptr<MPOAuthParameterFactory>& credentials() const noexcept { return credentials_; }
    // The running platform connection.
    URLConnection& connection() const noexcept { return *connection_; }
    void cancel() { connection_->cancel(); }

private:
    std::shared_ptr<MPOAuthParameterFactory> credentials_;
    std::shared_ptr<URLConnection> connection_;
};

} // namespace vemo

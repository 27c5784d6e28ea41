/*
 * Signs an OAuth request with a credential factory's parameters and signing key, then sends it in
 * one of two ways. The first way is asynchronous, through a URLConnection owned by a shared
 * MPOAuthConnection. The second is synchronous and returns the body. Both paths go through
 * signedRequest, which appends the OAuth parameters to the caller's request before signing, so
 * either call changes that request.
 */
#include "vemo/oauth/MPOAuthConnection.h"

namespace vemo {
namespace {

// The returned reference points into the request's own stored signed request. An absent signature
// method is passed as nullopt, which MPOAuthSignatureParameter rejects with an exception.
const MPURLRequest& signedRequest(MPOAuthURLRequest& request, const MPOAuthParameterFactory& credentials)
{
    request.addParameters(credentials.oauthParameters());
    auto method = credentials.signatureMethod();
    return request.urlRequestSignedWithSecret(
        credentials.signingKey(), method ? std::optional<std::string_view>(*method) : std::nullopt);
}

} // namespace

std::shared_ptr<MPOAuthConnection> MPOAuthConnection::connectionWithRequest(
    MPOAuthURLRequest& request, URLConnectionDelegate delegate, std::shared_ptr<MPOAuthParameterFactory> credentials)
{
    return std::make_shared<MPOAuthConnection>(request, std::move(delegate), std::move(credentials));
}

MPOAuthConnection::MPOAuthConnection(
    MPOAuthURLRequest& request, URLConnectionDelegate delegate, std::shared_ptr<MPOAuthParameterFactory> credentials)
    : credentials_(std::move(credentials))
    , connection_(URLConnection::start(signedRequest(request, *credentials_), std::move(delegate)))
{
}

std::optional<Data> MPOAuthConnection::sendSynchronousRequest(MPOAuthURLRequest& request,
    const MPOAuthParameterFactory& credentials, MPOAuthURLResponse* response, std::optional<Error>* error)
{
    URLExchange exchange = URLConnection::sendSynchronousRequest(signedRequest(request, credentials));
    // The response is filled whenever the caller asks for it, even after a failed exchange. The
    // error is written only on failure, and a failure returns no body.
    if (response) {
        *response = MPOAuthURLResponse();
        response->setUrlResponse(std::move(exchange.response));
    }
    if (exchange.error) {
        if (error)
            *error = std::move(exchange.error);
        return std::nullopt;
    }
    return std::move(exchange.body);
}

} // namespace vemo

/*
 * Runs one signed HTTP exchange and reads OAuth tokens from its response. Loaders are made only
 * through create, as shared_ptr, because an asynchronous load hands shared_from_this to the
 * connection delegate, which holds the loader until the exchange ends. Body bytes collect in
 * data_. The decoded text is cached in responseString_ and dropped on each new response or data
 * chunk. When a load ends, interrogateResponseForOAuthData updates the shared credential store and
 * posts notifications before the target's callbacks run.
 */
#include "vemo/oauth/MPOAuthAPIRequestLoader.h"

#include "vemo/core/NotificationCenter.h"
#include "vemo/oauth/MPOAuthConnection.h"
#include "vemo/oauth/MPURLRequestParameter.h"
#include "vemo/platform/TextEncoding.h"

namespace vemo {

std::shared_ptr<MPOAuthAPIRequestLoader> MPOAuthAPIRequestLoader::create(MPOAuthURLRequest request)
{
    return std::shared_ptr<MPOAuthAPIRequestLoader>(new MPOAuthAPIRequestLoader(std::move(request)));
}

std::shared_ptr<MPOAuthAPIRequestLoader> MPOAuthAPIRequestLoader::create(const URL& url)
{
    return create(MPOAuthURLRequest(url));
}

MPOAuthAPIRequestLoader::MPOAuthAPIRequestLoader(MPOAuthURLRequest request)
    : oauthRequest_(std::move(request))
{
}

MPOAuthAPIRequestLoader::~MPOAuthAPIRequestLoader() = default;

void MPOAuthAPIRequestLoader::loadSynchronously(bool synchronously)
{
    // A loader given no store signs with an empty one, so a load without credentials still runs.
    if (!credentials_)
        credentials_ = std::make_shared<MPOAuthCredentialConcreteStore>(Dictionary());
    if (synchronously) {
        MPOAuthURLResponse response;
        std::optional<Data> body
            = MPOAuthConnection::sendSynchronousRequest(oauthRequest_, *credentials_, &response, nullptr);
        // A synchronous send that yields no body leaves empty data; the response is still kept and
        // the body interrogated.
        data_ = body ? std::move(*body) : Data();
        responseString_.reset();
        oauthResponse_ = std::move(response);
        interrogateResponseForOAuthData();
        return;
    }
    // The delegate holds the loader until the connection has ended, then lets it go. Redirects
    // are followed as they come (not signed again). Server trust gets the default handling: the
    // system's trusted roots decide, so no exchange is left waiting on a challenge.
    std::shared_ptr<MPOAuthAPIRequestLoader> self = shared_from_this();
    URLConnectionDelegate delegate;
    delegate.didReceiveResponse
        = [self](URLConnection&, const HTTPURLResponse& response) { self->connectionDidReceiveResponse(response); };
    delegate.didReceiveData
        = [self](URLConnection&, std::span<const std::uint8_t> data) { self->connectionDidReceiveData(data); };
    delegate.didFailWithError = [self](URLConnection&, const Error& error) { self->connectionDidFailWithError(error); };
    delegate.didFinishLoading = [self](URLConnection&) { self->connectionDidFinishLoading(); };
    connection_ = MPOAuthConnection::connectionWithRequest(oauthRequest_, std::move(delegate), credentials_);
}

void MPOAuthAPIRequestLoader::connectionDidReceiveResponse(const HTTPURLResponse& response)
{
    oauthResponse_.setUrlResponse(response);
    responseString_.reset();
}

void MPOAuthAPIRequestLoader::connectionDidReceiveData(std::span<const std::uint8_t> data)
{
    // Each chunk extends the body, so the cached text no longer matches it and is dropped.
    data_.insert(data_.end(), data.begin(), data.end());
    responseString_.reset();
}

void MPOAuthAPIRequestLoader::connectionDidFailWithError(const Error& error)
{
    // The connection lets its delegate (and with it this loader) go once this returns.
    connection_.reset();
    if (target_.loaderDidFailWithError)
        target_.loaderDidFailWithError(*this, error);
}

void MPOAuthAPIRequestLoader::connectionDidFinishLoading()
{
    connection_.reset();
    // Interrogation runs before the target callbacks, so stored tokens and the notifications they
    // trigger are in place by the time the target sees the data.
    interrogateResponseForOAuthData();
    // internalAction, which receives the raw bytes, takes precedence. action, which receives the
    // URL and the decoded text, runs only when no internalAction is set.
    if (target_.internalAction)
        target_.internalAction(*this, data_);
    else if (target_.action)
        target_.action(oauthRequest_.url(), responseString());
}

std::optional<std::string> MPOAuthAPIRequestLoader::responseString()
{
    if (responseString_)
        return responseString_;
    const auto& response = oauthResponse_.urlResponse();
    // Decodes with the encoding the response names, or with whatever encoding() gives when there
    // is no response. A failed decode leaves the cache empty, so the next call tries again.
    Result<std::string> text
        = decodeText(data_, encoding(response ? response->textEncodingName() : std::optional<std::string>()));
    if (text)
        responseString_ = std::move(*text);
    return responseString_;
}

void MPOAuthAPIRequestLoader::post(const char* name, const Dictionary& parameters)
{
    // The credential store's address is the sender; observers use it to tell which API's loads a
    // notification belongs to.
    NotificationCenter::defaultCenter().post(name, credentials_.get(), parameters);
}

void MPOAuthAPIRequestLoader::interrogateResponseForOAuthData()
{
    std::optional<std::string> text = responseString();
    // Only bodies that start with "oauth" and are longer than five characters are read as OAuth
    // parameters; any other body leaves the store untouched.
    if (!text || text->size() < 6 || !text->starts_with("oauth"))
        return;
    Dictionary parameters = MPURLRequestParameter::parameterDictionaryFromString(*text);
    oauthResponse_.setOauthParameters(parameters);
    int status = oauthResponse_.urlResponse() ? oauthResponse_.urlResponse()->statusCode : 0;
    MPOAuthCredentialConcreteStore& store = *credentials_;

    // A 401 status, or a body starting with "oauth_problem" and followed by at least one more
    // character, counts as an error. Without an oauth_problem parameter, nothing is posted.
    if (status == 401 || (text->size() >= 14 && text->starts_with("oauth_problem"))) {
        const Value* problem = parameters.find("oauth_problem");
        if (!problem)
            return;
        // token_rejected is attributed by which token the store holds. A request token alone is
        // dropped with its secret and reported as rejected. An access token alone is reported as
        // rejected. With both or neither, only the general error is posted.
        if (problem->text() && *problem->text() == "token_rejected") {
            if (store.requestToken() && !store.accessToken()) {
                store.setRequestToken(std::nullopt);
                store.setRequestTokenSecret(std::nullopt);
                post(kMPOAuthNotificationRequestTokenRejected, parameters);
            } else if (store.accessToken() && !store.requestToken()) {
                post(kMPOAuthNotificationAccessTokenRejected, parameters);
            }
        }
        post(kMPOAuthNotificationErrorHasOccurred, parameters);
        return;
    }

    if (text->size() < 12 || !text->starts_with("oauth_token"))
        return;
    const Value* tokenValue = parameters.find("oauth_token");
    if (!tokenValue || !tokenValue->text())
        return;
    std::string token(*tokenValue->text());
    const Value* secretValue = parameters.find("oauth_token_secret");
    std::optional<std::string> secret
        = secretValue && secretValue->text() ? std::optional<std::string>(*secretValue->text()) : std::nullopt;

    // The token's role follows the store's state. With neither token held, it is a request token.
    // With a request token alone, this is the access-token exchange, so the request token is
    // dropped. With an access token alone, it is a refresh. With both held, nothing is stored or
    // posted.
    bool hasRequestToken = store.requestToken().has_value();
    bool hasAccessToken = store.accessToken().has_value();
    if (!hasRequestToken && !hasAccessToken) {
        store.setRequestToken(std::move(token));
        store.setRequestTokenSecret(std::move(secret));
        post(kMPOAuthNotificationRequestTokenReceived, parameters);
    } else if (hasRequestToken && !hasAccessToken) {
        store.setRequestToken(std::nullopt);
        store.setRequestTokenSecret(std::nullopt);
        store.setAccessToken(std::move(token));
        store.setAccessTokenSecret(std::move(secret));
        post(kMPOAuthNotificationAccessTokenReceived, parameters);
    } else if (!hasRequestToken && hasAccessToken) {
        store.setAccessToken(std::move(token));
        store.setAccessTokenSecret(std::move(secret));
        post(kMPOAuthNotificationAccessTokenRefreshed, parameters);
    }
}

} // namespace vemo

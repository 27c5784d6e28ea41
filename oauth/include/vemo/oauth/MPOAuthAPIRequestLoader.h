#pragma once

#include "vemo/core/Error.h"
#include "vemo/core/URL.h"
#include "vemo/core/Value.h"
#include "vemo/oauth/MPOAuthCredentialConcreteStore.h"
#include "vemo/oauth/MPOAuthURLRequest.h"
#include "vemo/oauth/MPOAuthURLResponse.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vemo {

class MPOAuthAPIRequestLoader;
class MPOAuthConnection;

// Posted through the default notification centre by loaders that find OAuth data in a response,
// with the parameters of the body as user info and the loader's credential store as sender (an
// identity only, so that a handshake hears the loads of its own API).
inline constexpr const char* kMPOAuthNotificationRequestTokenReceived = "MPOAuthNotificationRequestTokenReceived";
inline constexpr const char* kMPOAuthNotificationRequestTokenRejected = "MPOAuthNotificationRequestTokenRejected";
inline constexpr const char* kMPOAuthNotificationAccessTokenReceived = "MPOAuthNotificationAccessTokenReceived";
inline constexpr const char* kMPOAuthNotificationAccessTokenRejected = "MPOAuthNotificationAccessTokenRejected";
inline constexpr const char* kMPOAuthNotificationAccessTokenRefreshed = "MPOAuthNotificationAccessTokenRefreshed";
inline constexpr const char* kMPOAuthNotificationErrorHasOccurred = "MPOAuthNotificationErrorHasOccurred";

// What a load reports to when it ends. The action comes in one of two forms, by the kind of
// target: an internal client (the API and its handshake, MPOAuthAPIInternalClient) gets the loader
// and the body bytes; any other target gets the request URL and the body decoded as text (nothing
// when it could not be decoded). When both are set the internal form is used; with neither, a
// finished load calls nothing. A transport failure calls loaderDidFailWithError when it is offered
// and is otherwise silent; an HTTP error status is not a failure but an ordinary answer.
//
// The target is not kept alive by the loader: functions that reach an object which may be gone by
// the time the exchange ends should capture a weak reference to it.
struct MPOAuthAPITarget {
    std::function<void(MPOAuthAPIRequestLoader&, const Data&)> internalAction;
    std::function<void(const URL&, const std::optional<std::string>&)> action;
    std::function<void(MPOAuthAPIRequestLoader&, const Error&)> loaderDidFailWithError;
};

// One signed exchange of the OAuth API: signs the request with its credential store (through
// MPOAuthConnection), collects the response, reads OAuth token data from the body into the store,
// posts the token notifications and then reports to its target. Every observer of a notification
// runs before the target's action, so a handshake's own state has changed by the time the action
// runs.
//
// The body is examined when it begins with "oauth" and has at least 6 characters:
//  - a problem (status 401, or a body beginning with "oauth_problem") with an "oauth_problem"
//    entry: "token_rejected" clears a request token held without an access token and posts
//    RequestTokenRejected, or, for an access token held alone, posts AccessTokenRejected (the
//    token stays); then ErrorHasOccurred is posted;
//  - otherwise a body beginning with "oauth_token" with an "oauth_token" entry is a token, stored
//    by the tokens the store holds: none -> request token (RequestTokenReceived); request token
//    only -> it is replaced by the access token (AccessTokenReceived); access token only -> a new
//    access token (AccessTokenRefreshed); both -> nothing.
// Only the request-token clearing touches the keychain; storing tokens there is the handshake's job.
//
// A loader is used on the thread that starts it, whose event loop runs the exchange; the running
// connection keeps the loader alive until the exchange has ended.
class MPOAuthAPIRequestLoader : public std::enable_shared_from_this<MPOAuthAPIRequestLoader> {
public:
    static std::shared_ptr<MPOAuthAPIRequestLoader> create(MPOAuthURLRequest request);
    // A GET request for the URL with no parameters.
    static std::shared_ptr<MPOAuthAPIRequestLoader> create(const URL& url);

    MPOAuthAPIRequestLoader(const MPOAuthAPIRequestLoader&) = delete;
    MPOAuthAPIRequestLoader& operator=(const MPOAuthAPIRequestLoader&) = delete;
    ~MPOAuthAPIRequestLoader();

    // Synchronously: signs, sends and waits, keeps the body and the response and examines them;
    // the target is not called. Asynchronously: signs and starts the exchange on the calling
    // thread's event loop and returns; the target hears of its end. Signing throws vemo::Exception
    // for a method other than GET and POST or an unsupported signature method; nothing is sent then.
    void loadSynchronously(bool synchronously);

    MPOAuthURLResponse& oauthResponse() noexcept { return oauthResponse_; }
    // The body decoded by the response's text encoding (UTF-8 when it names none); nothing when it
    // cannot be decoded. Kept once decoded.
    std::optional<std::string> responseString();
    const Data& data() const noexcept { return data_; }

    const std::shared_ptr<MPOAuthCredentialConcreteStore>& credentials() const noexcept { return credentials_; }
    void setCredentials(std::shared_ptr<MPOAuthCredentialConcreteStore> credentials)
    {
        credentials_ = std::move(credentials);
    }
    MPOAuthURLRequest& oauthRequest() noexcept { return oauthRequest_; }
    void setOauthRequest(MPOAuthURLRequest request) { oauthRequest_ = std::move(request); }
    const MPOAuthAPITarget& target() const noexcept { return target_; }
    void setTarget(MPOAuthAPITarget target) { target_ = std::move(target); }

    // The events of an asynchronous exchange, as its connection reports them.
    void connectionDidReceiveResponse(const HTTPURLResponse& response);
    void connectionDidReceiveData(std::span<const std::uint8_t> data);
    void connectionDidFailWithError(const Error& error);
    void connectionDidFinishLoading();

private:
    explicit MPOAuthAPIRequestLoader(MPOAuthURLRequest request);
    void interrogateResponseForOAuthData();
    void post(const char* name, const Dictionary& parameters);

    std::shared_ptr<MPOAuthCredentialConcreteStore> credentials_;
    MPOAuthURLRequest oauthRequest_;
    MPOAuthURLResponse oauthResponse_;
    Data data_;
    std::optional<std::string> responseString_;
    MPOAuthAPITarget target_;
    std::shared_ptr<MPOAuthConnection> connection_;
};

} // namespace vemo

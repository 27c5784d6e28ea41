#pragma once

#include "vemo/core/Error.h"
#include "vemo/core/NotificationCenter.h"
#include "vemo/oauth/MPOAuthAPIRequestLoader.h"
#include "vemo/oauth/MPOAuthAuthenticationMethod.h"

#include <functional>
#include <optional>
#include <string>

namespace vemo {

// Errors of the handshake itself (transport failures keep the domain of the connection).
inline constexpr const char* kMPOAuthErrorDomain = "MPOAuthErrorDomain";
// The request-token endpoint answered without a request token. The error's user info holds the
// HTTP status under kMPOAuthErrorHTTPStatusKey and the service's "oauth_problem" text, when it
// gave one, under kMPOAuthErrorProblemKey.
inline constexpr std::int64_t kMPOAuthErrorNoRequestToken = 1;
inline constexpr const char* kMPOAuthErrorHTTPStatusKey = "MPOAuthHTTPStatusCode";
inline constexpr const char* kMPOAuthErrorProblemKey = "oauth_problem";

// How an application steers the handshake. Every member is optional; an empty one is an
// operation the delegate does not offer.
struct MPOAuthAuthenticationMethodOAuthDelegate {
    // The address the service sends the user back to: sent as "oauth_callback" with the request
    // for a request token ("oob" without it) and, outside 1.0a mode, added to the authorisation
    // page's address.
    std::function<URL()> callbackURLForCompletedUserAuthorization;
    // Whether to open the authorisation page (its address, and the callback address or nothing)
    // in the browser; false leaves showing it to the application. Not offered: the page opens.
    std::function<bool(const URL& page, const std::optional<URL>& callback)> automaticallyRequestAuthenticationFromURL;
    // The verifier the service showed the user (1.0a), sent with the access-token request.
    std::function<std::optional<std::string>()> oauthVerifierForCompletedUserAuthorization;
    // A handshake request failed, in transport or for want of a request token.
    std::function<void(const Error&)> authenticationDidFailWithError;
};

// The OAuth 1.0 and 1.0a handshake: request token, the user's approval on the service's
// authorisation page in the browser, access token, and refresh by session handle when the access
// token has a lifetime. Its state is the set of tokens in the API's credential store:
//
//   no token             -> authenticate() asks for a request token
//   request token only   -> authenticate() exchanges it for the access token
//   access token         -> authenticate() refreshes it when the stored expiry date has passed
//
// The loaders store the tokens and post notifications; this reacts to the notifications of its
// own API's loaders: it persists the tokens in the keychain (setCredential), enters 1.0a mode when
// the service confirms the callback, marks the API authenticated, keeps the access token's expiry
// in the settings store (kMPOAuthTokenRefreshDateDefaultsKey) and starts the refresh timer.
//
// A request-token answer without "oauth_token" (an error status, an "oauth_problem") does not
// send the user to the authorisation page: the delegate hears of it through
// authenticationDidFailWithError with a kMPOAuthErrorNoRequestToken error.
class MPOAuthAuthenticationMethodOAuth : public MPOAuthAuthenticationMethod {
public:
    static std::shared_ptr<MPOAuthAuthenticationMethodOAuth> create(
        MPOAuthAPI& api, const URL& url, std::optional<Dictionary> configuration);
    ~MPOAuthAuthenticationMethodOAuth() override;

    void authenticate() override;

    // The steps of the handshake, each also reachable on its own.
    void authenticationRequestForRequestToken();
    void authenticationRequestForRequestTokenSuccessfulLoad(MPOAuthAPIRequestLoader& loader, const Data& data);
    void authenticationRequestForUserPermissionsConfirmationAtURL(const URL& page);
    void authenticationRequestForAccessToken();

    // Reactions to the loaders' notifications (user info: the parameters of the response).
    void requestTokenReceived(const Notification& notification);
    void requestTokenRejected(const Notification& notification);
    void accessTokenReceived(const Notification& notification);

    // A handshake request failed in transport: the delegate hears of it.
    void loaderDidFailWithError(MPOAuthAPIRequestLoader& loader, const Error& error);

    const std::optional<MPOAuthAuthenticationMethodOAuthDelegate>& delegate() const noexcept { return delegate_; }
    void setDelegate(std::optional<MPOAuthAuthenticationMethodOAuthDelegate> delegate)
    {
        delegate_ = std::move(delegate);
    }
    const std::optional<URL>& oauthRequestTokenURL() const noexcept { return requestTokenURL_; }
    void setOauthRequestTokenURL(std::optional<URL> url) { requestTokenURL_ = std::move(url); }
    const std::optional<URL>& oauthAuthorizeTokenURL() const noexcept { return authorizeTokenURL_; }
    void setOauthAuthorizeTokenURL(std::optional<URL> url) { authorizeTokenURL_ = std::move(url); }
    bool oauth10aModeActive() const noexcept { return oauth10aModeActive_; }

protected:
    MPOAuthAuthenticationMethodOAuth(MPOAuthAPI& api, const std::optional<Dictionary>& configuration);

private:
    MPOAuthAPITarget target(bool withAction);
    void fail(const Error& error);

    std::optional<MPOAuthAuthenticationMethodOAuthDelegate> delegate_;
    std::optional<URL> requestTokenURL_;
    std::optional<URL> authorizeTokenURL_;
    bool oauth10aModeActive_ = false;
    Subscription requestTokenReceived_;
    Subscription requestTokenRejected_;
    Subscription accessTokenReceived_;
};

} // namespace vemo

/*
 * Drives the three-legged OAuth 1.0/1.0a handshake: fetch a request token, send the user to the
 * authorisation page, exchange the approved token for an access token, and refresh that token when
 * it expires. authenticate picks the step from the tokens the shared credential store holds. Loads
 * report back in two ways. Loader notifications, filtered by this API's store as sender, save
 * tokens and the expiry. Target callbacks continue after the request-token load and pass failures
 * to the delegate. The expiry is kept in user defaults, so a later authenticate can tell whether
 * to refresh.
 */
#include "vemo/oauth/MPOAuthAuthenticationMethodOAuth.h"

#include "vemo/core/Date.h"
#include "vemo/core/Log.h"
#include "vemo/oauth/MPOAuthAPI.h"
#include "vemo/oauth/MPURLParameterAdditions.h"
#include "vemo/platform/UserDefaults.h"
#include "vemo/platform/Workspace.h"

#include <cctype>
#include <limits>

namespace vemo {
namespace {

// A key that is missing or not text gives nothing, silently; text that does not parse as a URL is
// logged and also gives nothing.
std::optional<URL> configuredURL(const std::optional<Dictionary>& configuration, const char* key)
{
    if (!configuration)
        return std::nullopt;
    const Value* text = configuration->find(key);
    if (!text || !text->text())
        return std::nullopt;
    std::optional<URL> url = URL::parse(*text->text());
    if (!url)
        log(std::string("MPOAuthAuthenticationMethodOAuth: ") + key + " is not a URL: " + std::string(*text->text()));
    return url;
}

std::optional<std::string> textOf(const Dictionary& parameters, std::string_view key)
{
    const Value* value = parameters.find(key);
    return value && value->text() ? std::optional<std::string>(*value->text()) : std::nullopt;
}

// The whole number a text begins with, as a lenient reader of numbers takes it: leading blanks,
// an optional sign, then digits; 0 when there are none. Values beyond the range are clamped.
long long integerValue(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    long long value = 0;
    constexpr long long kMax = std::numeric_limits<long long>::max();
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        int digit = text[i] - '0';
        // The check comes before multiplying: once value exceeds (kMax - digit) / 10, another
        // digit would overflow, so value stays at kMax. "99999999999999999999" gives kMax, and
        // "-5s" gives -5.
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return negative ? -value : value;
}

} // namespace

std::shared_ptr<MPOAuthAuthenticationMethodOAuth> MPOAuthAuthenticationMethodOAuth::create(
    MPOAuthAPI& api, const URL&, std::optional<Dictionary> configuration)
{
    return std::shared_ptr<MPOAuthAuthenticationMethodOAuth>(new MPOAuthAuthenticationMethodOAuth(api, configuration));
}

// The three endpoints come from configuration keys. A missing or invalid one is left empty, and
// the step that needs it returns early.
MPOAuthAuthenticationMethodOAuth::MPOAuthAuthenticationMethodOAuth(
    MPOAuthAPI& api, const std::optional<Dictionary>& configuration)
    : MPOAuthAuthenticationMethod(api, configuredURL(configuration, kMPOAuthAccessTokenURL))
    , requestTokenURL_(configuredURL(configuration, kMPOAuthRequestTokenURL))
    , authorizeTokenURL_(configuredURL(configuration, kMPOAuthUserAuthorizationURL))
{
    // Only the loads of this API's own credential store concern this handshake: another API in
    // the process is another account, whose tokens must not end up here.
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // This sender is the pointer MPOAuthAPIRequestLoader::post passes, the address of the API's
    // store.
    const void* sender = api.credentials().get();
    requestTokenReceived_ = center.addObserver(
        kMPOAuthNotificationRequestTokenReceived, sender, [this](const Notification& n) { requestTokenReceived(n); });
    requestTokenRejected_ = center.addObserver(
        kMPOAuthNotificationRequestTokenRejected, sender, [this](const Notification& n) { requestTokenRejected(n); });
    accessTokenReceived_ = center.addObserver(
        kMPOAuthNotificationAccessTokenReceived, sender, [this](const Notification& n) { accessTokenReceived(n); });
}

MPOAuthAuthenticationMethodOAuth::~MPOAuthAuthenticationMethodOAuth() = default;

MPOAuthAPITarget MPOAuthAuthenticationMethodOAuth::target(bool withAction)
{
    // Loads may end after the API and this method are gone; they then report to no one.
    std::weak_ptr<MPOAuthAuthenticationMethod> weak = weak_from_this();
    MPOAuthAPITarget target;
    if (withAction) {
        // Only the request-token load sets internalAction, which continues to the authorisation
        // page. The access-token load needs no action, because its tokens arrive through the
        // access-token notification.
        target.internalAction = [weak](MPOAuthAPIRequestLoader& loader, const Data& data) {
            if (auto self = std::static_pointer_cast<MPOAuthAuthenticationMethodOAuth>(weak.lock()))
                self->authenticationRequestForRequestTokenSuccessfulLoad(loader, data);
        };
    }
    target.loaderDidFailWithError = [weak](MPOAuthAPIRequestLoader& loader, const Error& error) {
        if (auto self = std::static_pointer_cast<MPOAuthAuthenticationMethodOAuth>(weak.lock()))
            self->loaderDidFailWithError(loader, error);
    };
    return target;
}

void MPOAuthAuthenticationMethodOAuth::authenticate()
{
    const MPOAuthCredentialConcreteStore& store = *oauthAPI().credentials();
    bool hasRequestToken = store.requestToken().has_value();
    // An access token takes precedence. It is refreshed only when a stored expiry date has passed;
    // with no stored date, nothing is sent. A request token without an access token means the user
    // step is done. With neither token, the flow starts from the beginning.
    if (store.accessToken()) {
        UserDefaults& defaults = oauthAPI().userDefaults();
        if (defaults.objectForKey(kMPOAuthTokenRefreshDateDefaultsKey)) {
            Date expiry = Date::fromReferenceDate(defaults.doubleForKey(kMPOAuthTokenRefreshDateDefaultsKey));
            if (expiry < Date::now())
                refreshAccessToken();
        }
    } else if (hasRequestToken) {
        authenticationRequestForAccessToken();
    } else {
        authenticationRequestForRequestToken();
    }
}

void MPOAuthAuthenticationMethodOAuth::authenticationRequestForRequestToken()
{
    if (!requestTokenURL_)
        return;
    // "oob" is the OAuth value for having no callback URL; it is used unless the delegate supplies
    // a URL.
    std::string callback = "oob";
    if (delegate_ && delegate_->callbackURLForCompletedUserAuthorization)
        callback = delegate_->callbackURLForCompletedUserAuthorization().absoluteString();
    oauthAPI().performMethod(std::nullopt, requestTokenURL_, {{"oauth_callback", callback}}, target(true));
}

void MPOAuthAuthenticationMethodOAuth::authenticationRequestForRequestTokenSuccessfulLoad(
    MPOAuthAPIRequestLoader& loader, const Data&)
{
    // The loader sets these parameters before internalAction runs. By then requestTokenReceived
    // has already stored the token and may have switched on 1.0a mode.
    Dictionary parameters = loader.oauthResponse().oauthParameters().value_or(Dictionary());
    std::optional<std::string> token = textOf(parameters, "oauth_token");
    if (!token) {
        // Without a request token there is nothing the user could approve: sending them to the
        // page anyway would present a failure as the next step of a success.
        const auto& response = loader.oauthResponse().urlResponse();
        int status = response ? response->statusCode : 0;
        std::optional<std::string> problem = textOf(parameters, "oauth_problem");
        // The status is 0 when there was no HTTP response.
        Dictionary userInfo {{kMPOAuthErrorHTTPStatusKey, status}};
        std::string description = "The service gave no request token (HTTP status " + std::to_string(status);
        if (problem) {
            userInfo.set(kMPOAuthErrorProblemKey, *problem);
            description += ", oauth_problem " + *problem;
        }
        fail(Error(kMPOAuthErrorDomain, kMPOAuthErrorNoRequestToken, description + ")", nullptr, std::move(userInfo)));
        return;
    }

    std::optional<URL> page = authorizeTokenURL_;
    // A page named by the service replaces the configured one. If it does not parse, the
    // configured page is not used either, and the flow stops here.
    if (std::optional<std::string> address = textOf(parameters, "xoauth_request_auth_url")) {
        page = URL::parse(*address);
        if (!page)
            log("MPOAuthAuthenticationMethodOAuth: the service named an authorisation page that is not a URL: "
                + *address);
    }
    if (!page)
        return;
    std::optional<URL> callback;
    // In 1.0a mode the callback went with the request-token request, so it is left off the page
    // URL; otherwise it is added alongside the token.
    if (!oauth10aModeActive_ && delegate_ && delegate_->callbackURLForCompletedUserAuthorization)
        callback = delegate_->callbackURLForCompletedUserAuthorization();
    Dictionary added {{"oauth_token", *token}};
    if (callback)
        added.set("oauth_callback", callback->absoluteString());
    URL pageURL = urlByAddingParameterDictionary(*page, added);

    // When the delegate answers false, the page is not opened here; the delegate has already been
    // given the page URL and the callback.
    if (delegate_ && delegate_->automaticallyRequestAuthenticationFromURL
        && !delegate_->automaticallyRequestAuthenticationFromURL(pageURL, callback))
        return;
    authenticationRequestForUserPermissionsConfirmationAtURL(pageURL);
}

void MPOAuthAuthenticationMethodOAuth::authenticationRequestForUserPermissionsConfirmationAtURL(const URL& page)
{
    // A failure to open the page goes through fail, to the delegate or the log.
    if (Result<void> opened = openURL(page.absoluteString()); !opened)
        fail(opened.error());
}

void MPOAuthAuthenticationMethodOAuth::authenticationRequestForAccessToken()
{
    std::vector<MPURLRequestParameter> parameters;
    if (delegate_ && delegate_->oauthVerifierForCompletedUserAuthorization) {
        if (std::optional<std::string> verifier = delegate_->oauthVerifierForCompletedUserAuthorization())
            parameters.emplace_back("oauth_verifier", std::move(verifier));
    }
    // The verifier is sent only when the delegate supplies one. Nothing is sent when
    // oauthGetAccessTokenURL gives no URL.
    if (oauthGetAccessTokenURL())
        oauthAPI().performMethod(std::nullopt, oauthGetAccessTokenURL(), std::move(parameters), target(false));
}

void MPOAuthAuthenticationMethodOAuth::requestTokenReceived(const Notification& notification)
{
    const Dictionary& parameters = notification.userInfo;
    // Any oauth_callback_confirmed entry, whatever its value, switches this method object to 1.0a
    // mode, and the switch is never turned back off.
    if (parameters.contains("oauth_callback_confirmed"))
        oauth10aModeActive_ = true;
    if (auto token = textOf(parameters, "oauth_token"))
        oauthAPI().setCredential(std::move(*token), kMPOAuthCredentialRequestToken);
    if (auto secret = textOf(parameters, "oauth_token_secret"))
        oauthAPI().setCredential(std::move(*secret), kMPOAuthCredentialRequestTokenSecret);
}

void MPOAuthAuthenticationMethodOAuth::requestTokenRejected(const Notification&)
{
    // The loader has cleared the request token and its secret, keychain items included; nothing
    // else holds a copy of them.
}

void MPOAuthAuthenticationMethodOAuth::accessTokenReceived(const Notification& notification)
{
    const Dictionary& parameters = notification.userInfo;
    MPOAuthAPI& api = oauthAPI();
    if (auto token = textOf(parameters, "oauth_token"))
        api.setCredential(std::move(*token), kMPOAuthCredentialAccessToken);
    if (auto secret = textOf(parameters, "oauth_token_secret"))
        api.setCredential(std::move(*secret), kMPOAuthCredentialAccessTokenSecret);
    if (auto handle = textOf(parameters, "oauth_session_handle"))
        api.setCredential(std::move(*handle), kMPOAuthCredentialSessionHandle);
    api.setAuthenticationState(2);

    UserDefaults& defaults = api.userDefaults();
    // Example: oauth_expires_in "3600" stores now plus 3600 seconds and, if no timer is running
    // yet, starts a timer that refreshes every 3600 seconds. "0" or unreadable text stores the
    // current time and starts no timer, so the next authenticate refreshes.
    if (auto expiresIn = textOf(parameters, "oauth_expires_in")) {
        long long seconds = integerValue(*expiresIn);
        Date expiry = Date::now().addingSeconds(static_cast<double>(seconds));
        defaults.setObject(Value(expiry.secondsSinceReferenceDate()), kMPOAuthTokenRefreshDateDefaultsKey);
        if (seconds > 0)
            setTokenRefreshInterval(std::chrono::duration<double>(static_cast<double>(seconds)));
    } else {
        // Without an expiry, the stored date is removed, so authenticate does not refresh on its
        // own.
        defaults.removeObject(kMPOAuthTokenRefreshDateDefaultsKey);
    }
}

void MPOAuthAuthenticationMethodOAuth::loaderDidFailWithError(MPOAuthAPIRequestLoader&, const Error& error)
{
    fail(error);
}

// Without a delegate handler, the error is written to the log instead.
void MPOAuthAuthenticationMethodOAuth::fail(const Error& error)
{
    if (delegate_ && delegate_->authenticationDidFailWithError)
        delegate_->authenticationDidFailWithError(error);
    else
        log("MPOAuthAuthenticationMethodOAuth: " + error.toString());
}

} // namespace vemo

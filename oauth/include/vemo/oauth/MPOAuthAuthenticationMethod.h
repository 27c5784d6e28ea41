#pragma once

#include "vemo/core/Subscription.h"
#include "vemo/core/URL.h"
#include "vemo/core/Value.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vemo {

class MPOAuthAPI;

// The name of the configuration file of authentication methods, looked up as
// "<application identifier>/oauthAutoConfig.json" (the registered bundle identifier) in
// $XDG_CONFIG_HOME (~/.config when unset), then in each folder of $XDG_DATA_DIRS
// (/usr/local/share:/usr/share when unset); the first one found is read.
//
// The file is a JSON object from a domain to an entry, read in file order; the first domain that
// the authentication URL's host matches (domainMatches) gives the entry. An entry holds
// "MPOAuthAuthenticationPreferredMethods", a list of class names of which the first is used, and
// under each class name that class's configuration: "MPOAuthRequestTokenURL",
// "MPOAuthUserAuthorizationURL" and "MPOAuthAccessTokenURL". An entry without a list of methods is
// itself the configuration of the default class, MPOAuthAuthenticationMethodOAuth.
inline constexpr const char* kMPOAuthConfigurationFileName = "oauthAutoConfig.json";
inline constexpr const char* kMPOAuthAuthenticationPreferredMethods = "MPOAuthAuthenticationPreferredMethods";
inline constexpr const char* kMPOAuthRequestTokenURL = "MPOAuthRequestTokenURL";
inline constexpr const char* kMPOAuthUserAuthorizationURL = "MPOAuthUserAuthorizationURL";
inline constexpr const char* kMPOAuthAccessTokenURL = "MPOAuthAccessTokenURL";
// The settings key of the access token's expiry: seconds since 2001-01-01 00:00 UTC.
inline constexpr const char* kMPOAuthTokenRefreshDateDefaultsKey = "MPOAuthAutomaticTokenRefreshLastExpiryDate";

// How an API obtains and keeps its tokens: the abstract base, and the factory that makes the
// method a configuration names for an authentication URL.
//
// A method belongs to its API (which it refers to without owning) and runs on the API's thread.
// Its refresh timer runs on that thread's event loop and ends with the method.
class MPOAuthAuthenticationMethod : public std::enable_shared_from_this<MPOAuthAuthenticationMethod> {
public:
    // Makes an instance of a class: the API, the URL and the class's configuration (absent when
    // the configuration file has none for the URL).
    using Factory = std::function<std::shared_ptr<MPOAuthAuthenticationMethod>(
        MPOAuthAPI&, const URL&, std::optional<Dictionary> configuration)>;

    // The factory: the class the configuration names for the URL, made with its configuration.
    static std::shared_ptr<MPOAuthAuthenticationMethod> create(MPOAuthAPI& api, const URL& url);

    // Classes the configuration can name. "MPOAuthAuthenticationMethodOAuth" is always there;
    // registering a name again replaces its factory.
    static void registerClass(std::string name, Factory factory);
    static constexpr const char* kDefaultClassName = "MPOAuthAuthenticationMethodOAuth";

    // The class chosen for the URL and its configuration: the default class and no configuration
    // when no file, an empty one or one without a matching domain is found; the default class
    // also stands in for a class name that is not registered, with that name's configuration.
    struct ClassChoice {
        std::string className;
        std::optional<Dictionary> configuration;
    };
    static ClassChoice authorizationMethodClassForURL(const URL& url);
    // The configuration file's candidates, in the order they are tried.
    static std::vector<std::string> configurationFilePaths();

    MPOAuthAuthenticationMethod(const MPOAuthAuthenticationMethod&) = delete;
    MPOAuthAuthenticationMethod& operator=(const MPOAuthAuthenticationMethod&) = delete;
    virtual ~MPOAuthAuthenticationMethod();

    // Takes the next step of obtaining tokens. The base class throws vemo::Exception
    // "Not Implemented".
    virtual void authenticate();

    // Starts a repeating timer that calls refreshAccessToken() every `seconds`, unless one runs
    // already or the interval is not positive; later calls change nothing.
    void setTokenRefreshInterval(std::chrono::duration<double> seconds);
    // Asks the access-token endpoint for a new access token (with the session handle, when the
    // store has one). Nothing without an access-token URL.
    virtual void refreshAccessToken();

    MPOAuthAPI& oauthAPI() const noexcept { return api_; }
    const std::optional<URL>& oauthGetAccessTokenURL() const noexcept { return accessTokenURL_; }
    void setOauthGetAccessTokenURL(std::optional<URL> url) { accessTokenURL_ = std::move(url); }
    const Subscription& refreshTimer() const noexcept { return refreshTimer_; }

protected:
    MPOAuthAuthenticationMethod(MPOAuthAPI& api, std::optional<URL> accessTokenURL);

private:
    MPOAuthAPI& api_;
    std::optional<URL> accessTokenURL_;
    Subscription refreshTimer_;
};

} // namespace vemo

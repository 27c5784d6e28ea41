#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vemo {

// Reading the credentials of one account at one service. Each accessor gives the stored text, or
// nothing when there is none.
class MPOAuthCredentialStore {
public:
    virtual ~MPOAuthCredentialStore() = default;

    virtual std::optional<std::string> consumerKey() const = 0;
    virtual std::optional<std::string> consumerSecret() const = 0;
    virtual std::optional<std::string> username() const = 0;
    virtual std::optional<std::string> password() const = 0;
    virtual std::optional<std::string> requestToken() const = 0;
    virtual std::optional<std::string> requestTokenSecret() const = 0;
    virtual std::optional<std::string> accessToken() const = 0;
    virtual std::optional<std::string> accessTokenSecret() const = 0;
    virtual std::optional<std::string> credentialNamed(std::string_view name) const = 0;

    // Forgets the request and access tokens, their secrets and the session handle, in memory and
    // in the keychain. Consumer key and secret stay.
    virtual void discardOAuthCredentials() = 0;

protected:
    MPOAuthCredentialStore() = default;
    MPOAuthCredentialStore(const MPOAuthCredentialStore&) = default;
    MPOAuthCredentialStore& operator=(const MPOAuthCredentialStore&) = default;
};

} // namespace vemo

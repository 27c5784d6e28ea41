#pragma once

#include "vemo/core/URL.h"
#include "vemo/core/Value.h"
#include "vemo/oauth/MPOAuthCredentialStore.h"
#include "vemo/oauth/MPOAuthParameterFactory.h"
#include "vemo/platform/Keychain.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vemo {

// Keys of the credential dictionary; callers build the initial dictionary with them.
inline constexpr std::string_view kMPOAuthCredentialConsumerKey = "kMPOAuthCredentialConsumerKey";
inline constexpr std::string_view kMPOAuthCredentialConsumerSecret = "kMPOAuthCredentialConsumerSecret";
inline constexpr std::string_view kMPOAuthCredentialUsername = "kMPOAuthCredentialUsername";
inline constexpr std::string_view kMPOAuthCredentialPassword = "kMPOAuthCredentialPassword";
inline constexpr std::string_view kMPOAuthCredentialRequestToken = "kMPOAuthCredentialRequestToken";
inline constexpr std::string_view kMPOAuthCredentialRequestTokenSecret = "kMPOAuthCredentialRequestTokenSecret";
inline constexpr std::string_view kMPOAuthCredentialAccessToken = "kMPOAuthCredentialAccessToken";
inline constexpr std::string_view kMPOAuthCredentialAccessTokenSecret = "kMPOAuthCredentialAccessTokenSecret";
inline constexpr std::string_view kMPOAuthCredentialSessionHandle = "kMPOAuthCredentialSessionHandle";
inline constexpr std::string_view kMPOAuthSignatureMethod = "kMPOAuthSignatureMethod";
// A ready-made version parameter, written as it goes on the wire ("oauth_version=1.0").
inline constexpr std::string_view kMPOAuthCredentialVersionParameter = "versionParameter";

// Everything needed to sign OAuth 1.0 requests for one account at one service: consumer key and
// secret, the request token during the handshake, the access token afterwards, a session handle
// and the signature method, kept in a dictionary of text entries. Values given to setCredential()
// are also kept in the keychain as internet passwords: server = host of the base URL, security
// domain = host of the authentication URL (each left out when there is no URL), account =
// application identifier "." name, protocol "oaut", port 0.
//
// A store is used from one thread at a time.
class MPOAuthCredentialConcreteStore final : public MPOAuthCredentialStore, public MPOAuthParameterFactory {
public:
    // `keychain` is where values are persisted; nullptr means Keychain::standard(), opened when
    // the keychain is first needed. A keychain passed in must outlive the store.
    explicit MPOAuthCredentialConcreteStore(Dictionary credentials, Keychain* keychain = nullptr);
    // The base URL also serves as the authentication URL.
    MPOAuthCredentialConcreteStore(Dictionary credentials, const URL& baseURL, Keychain* keychain = nullptr);
    MPOAuthCredentialConcreteStore(Dictionary credentials, std::optional<URL> baseURL,
        std::optional<URL> authenticationURL, Keychain* keychain = nullptr);
    // Wipes the secrets it holds from memory.
    ~MPOAuthCredentialConcreteStore() override;

    // MPOAuthCredentialStore
    std::optional<std::string> consumerKey() const override;
    std::optional<std::string> consumerSecret() const override;
    std::optional<std::string> username() const override;
    std::optional<std::string> password() const override;
    std::optional<std::string> requestToken() const override;
    std::optional<std::string> requestTokenSecret() const override;
    std::optional<std::string> accessToken() const override;
    std::optional<std::string> accessTokenSecret() const override;
    // The text stored under the name (numbers give their digits); nothing for other kinds.
    std::optional<std::string> credentialNamed(std::string_view name) const override;
    void discardOAuthCredentials() override;

    // Token setters change the dictionary only; given nothing, they also remove the keychain
    // item of their key. Values reach the keychain only through setCredential().
    void setRequestToken(std::optional<std::string> token);
    void setRequestTokenSecret(std::optional<std::string> secret);
    void setAccessToken(std::optional<std::string> token);
    void setAccessTokenSecret(std::optional<std::string> secret);
    void setSessionHandle(std::optional<std::string> handle);
    std::optional<std::string> sessionHandle() const;

    // Stores the value under the name and in the keychain item of that name (replacing it).
    // Returns the keychain's status; a failure leaves the dictionary entry set.
    std::int32_t setCredential(std::string value, std::string_view name);
    // Removes the entry and the keychain item of that name.
    void removeCredentialNamed(std::string_view name);

    // The secret that goes with the token in use: the access-token secret when there is an
    // access token, else the request-token secret when there is a request token, else "".
    std::string tokenSecret() const;

    // Keychain items of this store, found by server, security domain and account with any
    // protocol and authentication type. A store without a base URL (or authentication URL) leaves
    // the server (or security domain) out of the search, so it finds, replaces and removes the
    // first item of that account whatever its server. Writing replaces the item found; removing
    // deletes it when there is one (ItemNotFound otherwise). A search puts the item it finds in
    // `item` (when given); one that finds nothing leaves `item` as it was.
    std::int32_t addToKeychainUsingName(std::string_view name, std::string_view value);
    std::optional<std::string> findValueFromKeychainUsingName(std::string_view name);
    std::optional<std::string> findValueFromKeychainUsingName(std::string_view name, std::optional<KeychainItem>* item);
    std::int32_t removeValueFromKeychainUsingName(std::string_view name);

    // MPOAuthParameterFactory
    std::optional<std::string> signatureMethod() const override;
    void setSignatureMethod(std::optional<std::string> method) override;
    std::string signingKey() const override;
    std::string timestamp() const override;
    std::vector<MPURLRequestParameter> oauthParameters() const override;
    MPURLRequestParameter oauthConsumerKeyParameter() const override;
    std::optional<MPURLRequestParameter> oauthTokenParameter() const override;
    MPURLRequestParameter oauthSignatureMethodParameter() const override;
    MPURLRequestParameter oauthTimestampParameter() const override;
    // A new UUID in its 36-character upper-case text form.
    MPURLRequestParameter oauthNonceParameter() const override;
    // The "versionParameter" entry when the dictionary has one, else "oauth_version" = "1.0".
    MPURLRequestParameter oauthVersionParameter() const override;

    const Dictionary& store() const noexcept { return store_; }
    void setStore(Dictionary store) { store_ = std::move(store); }
    const std::optional<URL>& baseURL() const noexcept { return baseURL_; }
    void setBaseURL(std::optional<URL> url) { baseURL_ = std::move(url); }
    const std::optional<URL>& authenticationURL() const noexcept { return authenticationURL_; }
    void setAuthenticationURL(std::optional<URL> url) { authenticationURL_ = std::move(url); }

private:
    void setEntry(std::string_view key, std::optional<std::string> value);
    KeychainItem keychainItemNamed(std::string_view name) const;
    Keychain& keychain();

    Dictionary store_;
    std::optional<URL> baseURL_;
    std::optional<URL> authenticationURL_;
    Keychain* keychain_;
};

} // namespace vemo

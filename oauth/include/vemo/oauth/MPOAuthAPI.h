#pragma once

#include "vemo/core/URL.h"
#include "vemo/core/Value.h"
#include "vemo/oauth/MPOAuthAPIRequestLoader.h"
#include "vemo/oauth/MPOAuthCredentialConcreteStore.h"
#include "vemo/oauth/MPURLRequest.h"
#include "vemo/oauth/MPURLRequestParameter.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vemo {

class Keychain;
class MPOAuthAuthenticationMethod;
class UserDefaults;

// Where an API keeps what outlives it. nullptr stands for the process's standard keychain
// (Keychain::standard()) and settings store (UserDefaults::standard()); stores given here must
// outlive the API.
struct MPOAuthAPIStores {
    Keychain* keychain = nullptr;
    UserDefaults* userDefaults = nullptr;
};

// The entry object of the OAuth 1.0 client: one account at one service. It holds the credential
// store, performs API methods (paths relative to the base URL) as signed GET or POST requests, one
// MPOAuthAPIRequestLoader each, and owns the authentication method that obtains and refreshes the
// tokens (MPOAuthAuthenticationMethod, chosen for the authentication URL by the configuration
// "oauthAutoConfig"; see there).
//
// The API is used on one thread, whose event loop runs its exchanges and the handshake; it is
// pinned (neither copied nor moved), since its authentication method refers to it.
class MPOAuthAPI {
public:
    // Signature schemes, and the method text each writes into the credential store.
    static constexpr int kMPOAuthSignatureSchemePlainText = 0; // "PLAINTEXT"
    static constexpr int kMPOAuthSignatureSchemeHMACSHA1 = 1; // "HMAC-SHA1" (also any unknown value)
    static constexpr int kMPOAuthSignatureSchemeRSASHA1 = 2; // "RSA-SHA1": signing then throws

    // The credentials dictionary uses the key texts of MPOAuthCredentialConcreteStore. Creation
    // makes the credential store (base URL as its server, authentication URL as its security
    // domain), the authentication method for the authentication URL, sets HMAC-SHA1 and, with
    // `autoStart`, calls authenticate().
    MPOAuthAPI(Dictionary credentials, const URL& authenticationURL, const URL& baseURL, bool autoStart,
        MPOAuthAPIStores stores = {});
    // Starts authenticating at once.
    MPOAuthAPI(Dictionary credentials, const URL& authenticationURL, const URL& baseURL, MPOAuthAPIStores stores = {});
    // The base URL serves as authentication URL too; starts authenticating at once.
    MPOAuthAPI(Dictionary credentials, const URL& baseURL, MPOAuthAPIStores stores = {});
    ~MPOAuthAPI();
    MPOAuthAPI(const MPOAuthAPI&) = delete;
    MPOAuthAPI& operator=(const MPOAuthAPI&) = delete;

    // Asks the authentication method to take the next step of the handshake.
    void authenticate();
    bool isAuthenticated() const noexcept { return authenticationState_ == 2; }

    // One of the schemes above; also sets the store's signature method.
    void setSignatureScheme(int scheme);
    int signatureScheme() const noexcept { return signatureScheme_; }

    // Asynchronous requests. `method` is resolved as a relative reference against `url` (RFC
    // 3986: "a/b" against a path "/1/" gives "/1/a/b"); without a method, `url` is used as it is.
    // The parameters are sent plain (they are encoded when signed). The loader is returned for
    // callers that want to follow it; the API keeps no reference to it.
    //
    // Throws vemo::Exception "MPOAuthNilMethodRequestException" when there is no method and `url`
    // is absent or has neither a path nor a query, "MPOAuthBadMethodRequestException" when the
    // method is not a URI reference, and the signing exceptions (an HTTP method other than GET
    // and POST, an unsupported signature method); nothing is sent then.
    std::shared_ptr<MPOAuthAPIRequestLoader> performMethod(std::optional<std::string> method, MPOAuthAPITarget target);
    std::shared_ptr<MPOAuthAPIRequestLoader> performMethod(std::optional<std::string> method,
        const std::optional<URL>& url, std::vector<MPURLRequestParameter> parameters, MPOAuthAPITarget target);
    std::shared_ptr<MPOAuthAPIRequestLoader> performPOSTMethod(std::optional<std::string> method,
        const std::optional<URL>& url, std::vector<MPURLRequestParameter> parameters, MPOAuthAPITarget target);
    std::shared_ptr<MPOAuthAPIRequestLoader> performMethod(std::optional<std::string> method,
        const std::optional<URL>& url, std::vector<MPURLRequestParameter> parameters, MPOAuthAPITarget target,
        std::string HTTPMethod);
    // Signs and sends an existing request: its query becomes the parameters, its method is kept.
    // Nothing given throws "MPOAuthNilMethodRequestException".
    std::shared_ptr<MPOAuthAPIRequestLoader> performURLRequest(
        const std::optional<MPURLRequest>& request, MPOAuthAPITarget target);

    // Synchronous GETs: the body bytes (empty when the exchange failed). The response's OAuth
    // data is examined as for asynchronous loads.
    Data dataForMethod(std::optional<std::string> method);
    Data dataForMethod(std::optional<std::string> method, std::vector<MPURLRequestParameter> parameters);
    Data dataForURL(const URL& url, std::optional<std::string> method, std::vector<MPURLRequestParameter> parameters);

    // Forwarded to the credential store; setCredential also writes the keychain item.
    std::optional<std::string> credentialNamed(std::string_view name) const;
    void setCredential(std::string value, std::string_view name);
    void removeCredentialNamed(std::string_view name);
    // Forgets the tokens and the session handle (store and keychain); not authenticated any more.
    void discardCredentials();
    // Takes the tokens, their secrets and the session handle that an earlier run left in the
    // keychain into the store, for an API made again after a restart; entries the store already
    // holds stay. The number of values taken. The authentication state is not changed: it says
    // whether this run has completed a handshake.
    int restoreCredentialsFromKeychain();

    const std::shared_ptr<MPOAuthCredentialConcreteStore>& credentials() const noexcept { return credentials_; }
    const URL& baseURL() const noexcept { return baseURL_; }
    const URL& authenticationURL() const noexcept { return authenticationURL_; }
    MPOAuthAuthenticationMethod& authenticationMethod() const noexcept { return *authenticationMethod_; }
    const std::vector<std::shared_ptr<MPOAuthAPIRequestLoader>>& activeLoaders() const noexcept
    {
        return activeLoaders_;
    }
    // 0: not authenticated; 2: authenticated (set by the handshake when an access token arrives).
    int authenticationState() const noexcept { return authenticationState_; }
    void setAuthenticationState(int state) noexcept { authenticationState_ = state; }
    UserDefaults& userDefaults() const;

private:
    std::shared_ptr<MPOAuthAPIRequestLoader> startLoader(MPOAuthURLRequest request, MPOAuthAPITarget target);

    URL authenticationURL_;
    URL baseURL_;
    int authenticationState_ = 0;
    int signatureScheme_ = kMPOAuthSignatureSchemeHMACSHA1;
    MPOAuthAPIStores stores_;
    std::shared_ptr<MPOAuthCredentialConcreteStore> credentials_;
    std::shared_ptr<MPOAuthAuthenticationMethod> authenticationMethod_;
    std::vector<std::shared_ptr<MPOAuthAPIRequestLoader>> activeLoaders_;
};

} // namespace vemo

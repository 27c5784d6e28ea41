/*
 * Fronts an OAuth-signed web API. It owns the credential store, picks an authentication method for
 * the authentication URL, and turns method names and parameters into signed requests. A method
 * name is resolved against a URL into an MPOAuthURLRequest, which goes to a fresh
 * MPOAuthAPIRequestLoader sharing this object's credential store, so tokens one loader reads from
 * a response are seen by every later request. Asynchronous calls return the loader and report
 * through the target; dataForMethod and dataForURL block and return the body.
 */
#include "vemo/oauth/MPOAuthAPI.h"

#include "vemo/core/Exception.h"
#include "vemo/oauth/MPOAuthAuthenticationMethod.h"
#include "vemo/platform/UserDefaults.h"

#include <array>

namespace vemo {
namespace {

std::optional<URL> urlForMethod(const std::optional<std::string>& method, const std::optional<URL>& url)
{
    if (!method)
        return url;
    std::optional<URL> resolved = url ? URL::parse(*method, *url) : URL::parse(*method);
    if (!resolved)
        throw Exception("MPOAuthBadMethodRequestException",
            "The method \"" + *method + "\" to be performed is not a URI reference");
    return resolved;
}

[[noreturn]] void throwNilMethod(const std::optional<std::string>& target)
{
    throw Exception("MPOAuthNilMethodRequestException",
        "Nil was passed as the method to be performed on " + target.value_or("(null)"));
}

} // namespace

MPOAuthAPI::MPOAuthAPI(
    Dictionary credentials, const URL& authenticationURL, const URL& baseURL, bool autoStart, MPOAuthAPIStores stores)
    : authenticationURL_(authenticationURL)
    , baseURL_(baseURL)
    , stores_(stores)
    , credentials_(std::make_shared<MPOAuthCredentialConcreteStore>(
          std::move(credentials), baseURL, authenticationURL, stores.keychain))
{
    // The method is built in the body, after credentials_ exists, because the OAuth method's
    // constructor reads this API's credential store to filter its notifications.
    authenticationMethod_ = MPOAuthAuthenticationMethod::create(*this, authenticationURL_);
    // HMAC-SHA1 is the starting scheme; setSignatureScheme also writes the scheme's name into the
    // credential store.
    setSignatureScheme(kMPOAuthSignatureSchemeHMACSHA1);
    activeLoaders_.reserve(10);
    if (autoStart)
        authenticate();
}

MPOAuthAPI::MPOAuthAPI(
    Dictionary credentials, const URL& authenticationURL, const URL& baseURL, MPOAuthAPIStores stores)
    : MPOAuthAPI(std::move(credentials), authenticationURL, baseURL, true, stores)
{
}

// With only a base URL, that URL also serves as the authentication URL.
MPOAuthAPI::MPOAuthAPI(Dictionary credentials, const URL& baseURL, MPOAuthAPIStores stores)
    : MPOAuthAPI(std::move(credentials), baseURL, baseURL, true, stores)
{
}

MPOAuthAPI::~MPOAuthAPI() = default;

void MPOAuthAPI::authenticate()
{
    authenticationMethod_->authenticate();
}

void MPOAuthAPI::setSignatureScheme(int scheme)
{
    signatureScheme_ = scheme;
    // Any scheme other than plain text and RSA-SHA1 maps to "HMAC-SHA1", while signatureScheme_
    // keeps the value as given.
    switch (scheme) {
    case kMPOAuthSignatureSchemePlainText:
        credentials_->setSignatureMethod("PLAINTEXT");
        break;
    case kMPOAuthSignatureSchemeRSASHA1:
        credentials_->setSignatureMethod("RSA-SHA1");
        break;
    default:
        credentials_->setSignatureMethod("HMAC-SHA1");
        break;
    }
}

std::shared_ptr<MPOAuthAPIRequestLoader> MPOAuthAPI::performMethod(
    std::optional<std::string> method, MPOAuthAPITarget target)
{
    return performMethod(std::move(method), baseURL_, {}, std::move(target), "GET");
}

std::shared_ptr<MPOAuthAPIRequestLoader> MPOAuthAPI::performMethod(std::optional<std::string> method,
    const std::optional<URL>& url, std::vector<MPURLRequestParameter> parameters, MPOAuthAPITarget target)
{
    return performMethod(std::move(method), url, std::move(parameters), std::move(target), "GET");
}

std::shared_ptr<MPOAuthAPIRequestLoader> MPOAuthAPI::performPOSTMethod(std::optional<std::string> method,
    const std::optional<URL>& url, std::vector<MPURLRequestParameter> parameters, MPOAuthAPITarget target)
{
    return performMethod(std::move(method), url, std::move(parameters), std::move(target), "POST");
}

std::shared_ptr<MPOAuthAPIRequestLoader> MPOAuthAPI::performMethod(std::optional<std::string> method,
    const std::optional<URL>& url, std::vector<MPURLRequestParameter> parameters, MPOAuthAPITarget target,
    std::string HTTPMethod)
{
    if (!method && (!url || (url->path().empty() && (!url->query() || url->query()->empty()))))
        throwNilMethod(url ? std::optional<std::string>(url->absoluteString()) : std::nullopt);
    std::optional<URL> requestURL = urlForMethod(method, url);
    if (!requestURL)
        throwNilMethod(std::nullopt);
    MPOAuthURLRequest request(*requestURL, std::move(parameters));
    request.setHTTPMethod(std::move(HTTPMethod));
    return startLoader(std::move(request), std::move(target));
}

std::shared_ptr<MPOAuthAPIRequestLoader> MPOAuthAPI::performURLRequest(
    const std::optional<MPURLRequest>& request, MPOAuthAPITarget target)
{
    if (!request)
        throwNilMethod(std::nullopt);
    // Wraps a request that is already built; the check only catches an absent optional.
    return startLoader(MPOAuthURLRequest(*request), std::move(target));
}

// Each call gets a new loader that shares credentials_, so tokens it stores are seen by the next
// load. The load starts asynchronously, and the returned loader is the caller's handle to it.
std::shared_ptr<MPOAuthAPIRequestLoader> MPOAuthAPI::startLoader(MPOAuthURLRequest request, MPOAuthAPITarget target)
{
    auto loader = MPOAuthAPIRequestLoader::create(std::move(request));
    loader->setCredentials(credentials_);
    loader->setTarget(std::move(target));
    loader->loadSynchronously(false);
    return loader;
}

Data MPOAuthAPI::dataForMethod(std::optional<std::string> method)
{
    return dataForURL(baseURL_, std::move(method), {});
}

Data MPOAuthAPI::dataForMethod(std::optional<std::string> method, std::vector<MPURLRequestParameter> parameters)
{
    return dataForURL(baseURL_, std::move(method), std::move(parameters));
}

Data MPOAuthAPI::dataForURL(
    const URL& url, std::optional<std::string> method, std::vector<MPURLRequestParameter> parameters)
{
    // Synchronous and without a target: the call blocks until the exchange ends. A load that
    // yields no body gives empty data.
    auto loader = MPOAuthAPIRequestLoader::create(MPOAuthURLRequest(*urlForMethod(method, url), std::move(parameters)));
    loader->setCredentials(credentials_);
    loader->loadSynchronously(true);
    return loader->data();
}

std::optional<std::string> MPOAuthAPI::credentialNamed(std::string_view name) const
{
    return credentials_->credentialNamed(name);
}

void MPOAuthAPI::setCredential(std::string value, std::string_view name)
{
    (void)credentials_->setCredential(std::move(value), name);
}

void MPOAuthAPI::removeCredentialNamed(std::string_view name)
{
    credentials_->removeCredentialNamed(name);
}

void MPOAuthAPI::discardCredentials()
{
    credentials_->discardOAuthCredentials();
    // The authentication state goes back to 0 together with the tokens.
    authenticationState_ = 0;
}

// Fills in from the keychain each of the five token credentials the store does not yet hold,
// through that credential's setter, and returns how many were found. A credential already in the
// store is never overwritten.
int MPOAuthAPI::restoreCredentialsFromKeychain()
{
    using Setter = void (MPOAuthCredentialConcreteStore::*)(std::optional<std::string>);
    static constexpr std::array<std::pair<std::string_view, Setter>, 5> kEntries {{
        {kMPOAuthCredentialRequestToken, &MPOAuthCredentialConcreteStore::setRequestToken},
        {kMPOAuthCredentialRequestTokenSecret, &MPOAuthCredentialConcreteStore::setRequestTokenSecret},
        {kMPOAuthCredentialAccessToken, &MPOAuthCredentialConcreteStore::setAccessToken},
        {kMPOAuthCredentialAccessTokenSecret, &MPOAuthCredentialConcreteStore::setAccessTokenSecret},
        {kMPOAuthCredentialSessionHandle, &MPOAuthCredentialConcreteStore::setSessionHandle},
    }};
    int restored = 0;
    for (const auto& [name, set] : kEntries) {
        if (credentials_->store().contains(name))
            continue;
        if (std::optional<std::string> value = credentials_->findValueFromKeychainUsingName(name)) {
            ((*credentials_).*set)(std::move(value));
            ++restored;
        }
    }
    return restored;
}

UserDefaults& MPOAuthAPI::userDefaults() const
{
    // Injected defaults take precedence; without them, the standard defaults are used.
    return stores_.userDefaults ? *stores_.userDefaults : UserDefaults::standard();
}

} // namespace vemo

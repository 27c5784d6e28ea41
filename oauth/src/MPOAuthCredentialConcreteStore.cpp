/*
 * Keeps OAuth credentials in a dictionary, mirrors some of them in an internet-password keychain,
 * and builds the OAuth protocol parameters and signing key from them. Getters read only the
 * dictionary. setCredential writes both the dictionary and the keychain, while setting a token
 * only updates the dictionary, and clearing one erases it from both. Keychain items are keyed by
 * the hosts of the base and authentication URLs plus an account made of the bundle identifier and
 * the credential name. A connection signs requests with oauthParameters, signingKey and
 * signatureMethod.
 */
#include "vemo/oauth/MPOAuthCredentialConcreteStore.h"

#include "vemo/core/Log.h"
#include "vemo/core/Text.h"
#include "vemo/oauth/MPURLEscapingAdditions.h"
#include "vemo/platform/Bundle.h"
#include "vemo/platform/SecureMemory.h"
#include "vemo/platform/UUID.h"

#include <chrono>

namespace vemo {
namespace {

// An empty host counts as absent, so keychain items and queries leave the server or security
// domain out instead of holding an empty string.
std::optional<std::string> hostOf(const std::optional<URL>& url)
{
    if (!url)
        return std::nullopt;
    std::optional<std::string> host = url->host();
    if (host && host->empty())
        return std::nullopt;
    return host;
}

// A number in the dictionary is returned as its decimal text, so a numeric entry still reads as a
// string. Any other kind of value reads as absent.
std::optional<std::string> textOf(const Value* value)
{
    if (!value)
        return std::nullopt;
    if (std::optional<std::string_view> text = value->text())
        return std::string(*text);
    if (const Decimal* number = value->number())
        return std::string(number->text());
    return std::nullopt;
}

} // namespace

// Without URLs, keychain items carry no server and no security domain, so lookups match an item
// for any server.
MPOAuthCredentialConcreteStore::MPOAuthCredentialConcreteStore(Dictionary credentials, Keychain* keychain)
    : MPOAuthCredentialConcreteStore(std::move(credentials), std::nullopt, std::nullopt, keychain)
{
}

// The base URL also serves as the authentication URL, so server and security domain are both its
// host.
MPOAuthCredentialConcreteStore::MPOAuthCredentialConcreteStore(
    Dictionary credentials, const URL& baseURL, Keychain* keychain)
    : MPOAuthCredentialConcreteStore(std::move(credentials), baseURL, baseURL, keychain)
{
}

MPOAuthCredentialConcreteStore::~MPOAuthCredentialConcreteStore()
{
    // Every dictionary entry, tokens and consumer secret alike, goes through wipeSecrets before
    // the members are destroyed.
    for (auto& entry : store_)
        wipeSecrets(entry.value);
}

MPOAuthCredentialConcreteStore::MPOAuthCredentialConcreteStore(
    Dictionary credentials, std::optional<URL> baseURL, std::optional<URL> authenticationURL, Keychain* keychain)
    : store_(std::move(credentials))
    , baseURL_(std::move(baseURL))
    , authenticationURL_(std::move(authenticationURL))
    , keychain_(keychain)
{
}

std::optional<std::string> MPOAuthCredentialConcreteStore::consumerKey() const
{
    return credentialNamed(kMPOAuthCredentialConsumerKey);
}

std::optional<std::string> MPOAuthCredentialConcreteStore::consumerSecret() const
{
    return credentialNamed(kMPOAuthCredentialConsumerSecret);
}

std::optional<std::string> MPOAuthCredentialConcreteStore::username() const
{
    return credentialNamed(kMPOAuthCredentialUsername);
}

std::optional<std::string> MPOAuthCredentialConcreteStore::password() const
{
    return credentialNamed(kMPOAuthCredentialPassword);
}

std::optional<std::string> MPOAuthCredentialConcreteStore::requestToken() const
{
    return credentialNamed(kMPOAuthCredentialRequestToken);
}

std::optional<std::string> MPOAuthCredentialConcreteStore::requestTokenSecret() const
{
    return credentialNamed(kMPOAuthCredentialRequestTokenSecret);
}

std::optional<std::string> MPOAuthCredentialConcreteStore::accessToken() const
{
    return credentialNamed(kMPOAuthCredentialAccessToken);
}

std::optional<std::string> MPOAuthCredentialConcreteStore::accessTokenSecret() const
{
    return credentialNamed(kMPOAuthCredentialAccessTokenSecret);
}

std::optional<std::string> MPOAuthCredentialConcreteStore::sessionHandle() const
{
    return credentialNamed(kMPOAuthCredentialSessionHandle);
}

// Every getter goes through here and reads only the dictionary, never the keychain. A missing key
// gives nullopt through textOf's null check.
std::optional<std::string> MPOAuthCredentialConcreteStore::credentialNamed(std::string_view name) const
{
    return textOf(store_.find(name));
}

// The old value is wiped before it is replaced or erased. Setting a value changes only the
// dictionary, while clearing also removes the keychain item.
void MPOAuthCredentialConcreteStore::setEntry(std::string_view key, std::optional<std::string> value)
{
    if (Value* old = store_.find(key))
        wipeSecrets(*old);
    if (value) {
        store_.set(std::string(key), Value(std::move(*value)));
    } else {
        store_.erase(key);
        // This runs even when the keychain holds no such item; the ItemNotFound status is ignored.
        removeValueFromKeychainUsingName(key);
    }
}

void MPOAuthCredentialConcreteStore::setRequestToken(std::optional<std::string> token)
{
    setEntry(kMPOAuthCredentialRequestToken, std::move(token));
}

void MPOAuthCredentialConcreteStore::setRequestTokenSecret(std::optional<std::string> secret)
{
    setEntry(kMPOAuthCredentialRequestTokenSecret, std::move(secret));
}

void MPOAuthCredentialConcreteStore::setAccessToken(std::optional<std::string> token)
{
    setEntry(kMPOAuthCredentialAccessToken, std::move(token));
}

void MPOAuthCredentialConcreteStore::setAccessTokenSecret(std::optional<std::string> secret)
{
    setEntry(kMPOAuthCredentialAccessTokenSecret, std::move(secret));
}

void MPOAuthCredentialConcreteStore::setSessionHandle(std::optional<std::string> handle)
{
    setEntry(kMPOAuthCredentialSessionHandle, std::move(handle));
}

// Clears the five token entries from both the dictionary and the keychain. The consumer key,
// secret, username, password and signature method stay.
void MPOAuthCredentialConcreteStore::discardOAuthCredentials()
{
    setRequestToken(std::nullopt);
    setRequestTokenSecret(std::nullopt);
    setAccessToken(std::nullopt);
    setAccessTokenSecret(std::nullopt);
    setSessionHandle(std::nullopt);
}

// Writes the keychain first and then the dictionary. The dictionary is updated even when the
// keychain write fails, and the keychain status is returned for the caller to check.
std::int32_t MPOAuthCredentialConcreteStore::setCredential(std::string value, std::string_view name)
{
    std::int32_t status = addToKeychainUsingName(name, value);
    store_.set(std::string(name), Value(std::move(value)));
    return status;
}

// The keychain status from the removal is discarded.
void MPOAuthCredentialConcreteStore::removeCredentialNamed(std::string_view name)
{
    store_.erase(name);
    removeValueFromKeychainUsingName(name);
}

// Picks the secret that pairs with the token sent by oauthTokenParameter, where the access token
// wins over the request token. Example: with both tokens present, the access token secret is used;
// with a token but no secret, the result is the empty string.
std::string MPOAuthCredentialConcreteStore::tokenSecret() const
{
    if (accessToken())
        return accessTokenSecret().value_or(std::string());
    if (requestToken())
        return requestTokenSecret().value_or(std::string());
    return std::string();
}

// Every attribute set here is used when adding an item. A search reuses only server, security
// domain, account and port, so any item whose protocol or authentication type differs is still
// found. The account is the bundle identifier, a dot, then the name.
KeychainItem MPOAuthCredentialConcreteStore::keychainItemNamed(std::string_view name) const
{
    KeychainItem item;
    item.itemClass = KeychainItemClass::InternetPassword;
    item.attributes.server = hostOf(baseURL_);
    item.attributes.securityDomain = hostOf(authenticationURL_);
    item.attributes.account = mainBundle().identifier + "." + std::string(name);
    item.attributes.port = 0;
    item.attributes.protocol = "oaut";
    item.attributes.authenticationType = "dflt";
    return item;
}

Keychain& MPOAuthCredentialConcreteStore::keychain()
{
    // A null keychain pointer given to the constructor selects the standard keychain on every
    // call.
    return keychain_ ? *keychain_ : Keychain::standard();
}

std::optional<std::string> MPOAuthCredentialConcreteStore::findValueFromKeychainUsingName(std::string_view name)
{
    return findValueFromKeychainUsingName(name, nullptr);
}

std::optional<std::string> MPOAuthCredentialConcreteStore::findValueFromKeychainUsingName(
    std::string_view name, std::optional<KeychainItem>* item)
{
    KeychainItem wanted = keychainItemNamed(name);
    // Any protocol and authentication type. A store without a base or authentication URL leaves
    // server or security domain out of the search, where an absent attribute matches any value.
    KeychainAttributes query;
    query.server = wanted.attributes.server;
    query.securityDomain = wanted.attributes.securityDomain;
    query.account = wanted.attributes.account;
    query.port = 0;
    KeychainFindResult found = keychain().find(KeychainItemClass::InternetPassword, query);
    // A failed search and a success without an item both read as absent, and the caller's item is
    // left untouched then.
    if (found.status != KeychainStatus::Success || !found.item)
        return std::nullopt;
    // The caller gets the exact found item so that it can remove that item.
    if (item)
        *item = found.item;
    // The keychain holds bytes; only UTF-8 text is a credential.
    std::string_view bytes(reinterpret_cast<const char*>(found.data.data()), found.data.size());
    std::optional<std::string> credential;
    // Empty data reads as absent as well as data that is not UTF-8.
    if (!bytes.empty() && isValidUTF8(bytes))
        credential.emplace(bytes);
    // The raw bytes are wiped only after the string has been copied out of them.
    wipeSecret(found.data);
    return credential;
}

// Replaces any existing item by removing whatever the search found and then adding a fresh one;
// the result of that removal is ignored.
std::int32_t MPOAuthCredentialConcreteStore::addToKeychainUsingName(std::string_view name, std::string_view value)
{
    std::optional<KeychainItem> existing;
    findValueFromKeychainUsingName(name, &existing);
    if (existing)
        keychain().remove(*existing);

    KeychainItem item = keychainItemNamed(name);
    Data secret(value.begin(), value.end());
    std::int32_t status = keychain().add(item, secret);
    // An item with exactly these attributes can remain when the search found another one first
    // (a store without URLs finds any server's item); updating it keeps the new value.
    if (status == KeychainStatus::DuplicateItem)
        status = keychain().modify(item, secret);
    wipeSecret(secret);
    // keychainItemNamed always sets the account, so dereferencing it in the message holds.
    if (status != KeychainStatus::Success)
        log("MPOAuthCredentialConcreteStore: could not store " + *item.attributes.account + " in the keychain ("
            + keychain().description() + ", status " + std::to_string(status) + ")");
    return status;
}

std::int32_t MPOAuthCredentialConcreteStore::removeValueFromKeychainUsingName(std::string_view name)
{
    std::optional<KeychainItem> existing;
    findValueFromKeychainUsingName(name, &existing);
    // Returns ItemNotFound without touching the keychain when the search finds nothing. An
    // ItemNotFound from the removal itself is not logged.
    if (!existing)
        return KeychainStatus::ItemNotFound;
    std::int32_t status = keychain().remove(*existing);
    if (status != KeychainStatus::Success && status != KeychainStatus::ItemNotFound)
        log("MPOAuthCredentialConcreteStore: could not remove " + *keychainItemNamed(name).attributes.account
            + " from the keychain (" + keychain().description() + ", status " + std::to_string(status) + ")");
    return status;
}

std::optional<std::string> MPOAuthCredentialConcreteStore::signatureMethod() const
{
    return credentialNamed(kMPOAuthSignatureMethod);
}

// Only the dictionary changes; the signature method is never written to or removed from the
// keychain.
void MPOAuthCredentialConcreteStore::setSignatureMethod(std::optional<std::string> method)
{
    if (method)
        store_.set(std::string(kMPOAuthSignatureMethod), Value(std::move(*method)));
    else
        store_.erase(kMPOAuthSignatureMethod);
}

std::string MPOAuthCredentialConcreteStore::signingKey() const
{
    // Both halves are percent-escaped and joined with "&", which is present even when a half is
    // empty. Example: a consumer secret of "a b" and no tokens give "a%20b&".
    return stringByAddingURIPercentEscapes(consumerSecret().value_or(std::string())) + "&"
        + stringByAddingURIPercentEscapes(tokenSecret());
}

std::string MPOAuthCredentialConcreteStore::timestamp() const
{
    // 64 bits: a 32-bit count of seconds runs out in January 2038.
    auto seconds
        = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    // Gives the seconds since the system clock's epoch as decimal text, so each call reads the
    // clock afresh.
    return std::to_string(static_cast<long long>(seconds.count()));
}

std::vector<MPURLRequestParameter> MPOAuthCredentialConcreteStore::oauthParameters() const
{
    std::vector<MPURLRequestParameter> parameters;
    // Six slots cover the most parameters pushed: consumer key, optional token, signature method,
    // timestamp, nonce and version. Their order does not matter, since the request sorts
    // parameters before signing.
    parameters.reserve(6);
    parameters.push_back(oauthConsumerKeyParameter());
    if (auto token = oauthTokenParameter())
        parameters.push_back(std::move(*token));
    parameters.push_back(oauthSignatureMethodParameter());
    parameters.push_back(oauthTimestampParameter());
    parameters.push_back(oauthNonceParameter());
    parameters.push_back(oauthVersionParameter());
    return parameters;
}

MPURLRequestParameter MPOAuthCredentialConcreteStore::oauthConsumerKeyParameter() const
{
    // With no consumer key stored, the parameter carries an absent value rather than being left
    // out.
    return {"oauth_consumer_key", consumerKey()};
}

std::optional<MPURLRequestParameter> MPOAuthCredentialConcreteStore::oauthTokenParameter() const
{
    // Uses the same access-before-request preference as tokenSecret, so token and secret always
    // come from the same pair.
    if (auto token = accessToken())
        return MPURLRequestParameter("oauth_token", std::move(token));
    if (auto token = requestToken())
        return MPURLRequestParameter("oauth_token", std::move(token));
    return std::nullopt;
}

MPURLRequestParameter MPOAuthCredentialConcreteStore::oauthSignatureMethodParameter() const
{
    return {"oauth_signature_method", signatureMethod()};
}

MPURLRequestParameter MPOAuthCredentialConcreteStore::oauthTimestampParameter() const
{
    return {"oauth_timestamp", timestamp()};
}

MPURLRequestParameter MPOAuthCredentialConcreteStore::oauthNonceParameter() const
{
    // A fresh UUID string on every call gives each request its own nonce.
    return {"oauth_nonce", uuidString()};
}

MPURLRequestParameter MPOAuthCredentialConcreteStore::oauthVersionParameter() const
{
    // A stored version credential is parsed like a query string, and its first named parameter is
    // sent as is, whatever its name. Otherwise the default oauth_version=1.0 is sent.
    if (auto text = credentialNamed(kMPOAuthCredentialVersionParameter)) {
        auto parsed = MPURLRequestParameter::parametersFromString(*text);
        if (!parsed.empty() && parsed.front().name)
            return parsed.front();
    }
    return {"oauth_version", "1.0"};
}

} // namespace vemo

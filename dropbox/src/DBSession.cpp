/*
 * Keeps one OAuth credential store per linked user id, each seeded with the app key, app secret
 * and PLAINTEXT signing, and persists them to the keychain as one versioned record. The
 * constructor first moves two older settings-store layouts across, then loads the keychain record,
 * keeping it only when its consumer key matches the app key. setAccessToken changes memory only,
 * while updateAccessToken and unlinkUserId also rewrite the whole record through saveCredentials.
 * The process-wide shared session sits behind a mutex. Host setters accept only names or bracketed
 * IPv6 addresses that pass isValidHost.
 */
#include "vemo/dropbox/DBSession.h"

#include "vemo/core/ProcessWide.h"
#include "vemo/dropbox/DBKeychain.h"
#include "vemo/platform/UserDefaults.h"

#include <algorithm>
#include <arpa/inet.h>
#include <charconv>
#include <mutex>

namespace vemo {

namespace {

constexpr const char* kCredentialVersionKey = "DBCredentialVersion";
constexpr const char* kUserCredentialsKey = "kDBDropboxUserCredentials";
constexpr const char* kUserIdKey = "kDBDropboxUserId";
constexpr const char* kOldSavedCredentialsKey = "kDBDropboxSavedCredentialsKey";
constexpr const char* kOldSavedCredentialsListKey = "kDBDropboxSavedCredentials";
// Every record saveCredentials writes carries this version; a loaded record with no number or an
// unreadable one counts as version 0.
constexpr std::int64_t kCurrentCredentialVersion = 3;

// The mutex serialises sharedSession and setSharedSession, so a reader gets either the old pointer
// or the new one, never a half-written one.
struct SharedSession {
    std::mutex mutex;
    std::shared_ptr<DBSession> session;
};

std::optional<std::string_view> textEntry(const Dictionary& d, std::string_view key)
{
    const Value* v = d.find(key);
    return v ? v->text() : std::nullopt;
}

} // namespace

DBSession::DBSession(std::string appKey, std::string appSecret, std::string root)
    : root_(std::move(root))
{
    baseCredentials_.set(std::string(kMPOAuthCredentialConsumerKey), appKey);
    baseCredentials_.set(std::string(kMPOAuthCredentialConsumerSecret), std::move(appSecret));
    baseCredentials_.set(std::string(kMPOAuthSignatureMethod), "PLAINTEXT");

    // The settings store of the keychain's flag, so that both read the same one.
    UserDefaults& settings = DBKeychain::userDefaults();
    // The oldest layout held one token pair; it is adopted for the unknown user only when its
    // consumer key matches, and the entry is removed either way.
    if (auto old = settings.objectForKey(kOldSavedCredentialsKey)) {
        if (const Dictionary* d = old->dictionary()) {
            std::optional<std::string_view> key = textEntry(*d, kMPOAuthCredentialConsumerKey);
            std::optional<std::string_view> token = textEntry(*d, kMPOAuthCredentialAccessToken);
            std::optional<std::string_view> secret = textEntry(*d, kMPOAuthCredentialAccessTokenSecret);
            if (key && *key == appKey && token && secret)
                updateAccessToken(std::string(*token), std::string(*secret), kUnknownUserId);
        }
        settings.removeObject(kOldSavedCredentialsKey);
    }
    // Entries are loaded without saving each one, then the record is written once; the old list is
    // removed even when its key does not match.
    if (auto old = settings.objectForKey(kOldSavedCredentialsListKey)) {
        if (const Dictionary* d = old->dictionary()) {
            std::optional<std::string_view> key = textEntry(*d, kMPOAuthCredentialConsumerKey);
            const Value* users = d->find(kUserCredentialsKey);
            if (key && *key == appKey && users && users->list())
                loadUserEntries(*users->list(), false);
            if (key && *key == appKey)
                saveCredentials();
        }
        settings.removeObject(kOldSavedCredentialsListKey);
    }
    // A keychain record made for another app key is deleted rather than loaded.
    if (auto record = DBKeychain::credentials()) {
        std::optional<std::string_view> key = textEntry(*record, kMPOAuthCredentialConsumerKey);
        if (key && *key == appKey) {
            const Value* versionValue = record->find(kCredentialVersionKey);
            std::int64_t version = 0;
            if (versionValue && versionValue->number())
                version = versionValue->number()->toInt64().value_or(0);
            // A version 1 record holds a single token pair at its top level; updateAccessToken
            // saves it, so the record comes back in the current layout with one entry for the
            // unknown user.
            if (version == 1) {
                std::optional<std::string_view> token = textEntry(*record, kMPOAuthCredentialAccessToken);
                std::optional<std::string_view> secret = textEntry(*record, kMPOAuthCredentialAccessTokenSecret);
                if (token && secret)
                    updateAccessToken(std::string(*token), std::string(*secret), kUnknownUserId);
            } else if (const Value* users = record->find(kUserCredentialsKey); users && users->list()) {
                // Records older than the current layout are written again in it.
                loadUserEntries(*users->list(), version < kCurrentCredentialVersion);
            }
        } else {
            DBKeychain::deleteCredentials();
        }
    }
}

DBSession::~DBSession() = default;

// With save set, every accepted entry rewrites the keychain record; entries that are not
// dictionaries or lack any of the three texts are skipped.
void DBSession::loadUserEntries(const List& entries, bool save)
{
    for (const Value& entry : entries) {
        const Dictionary* d = entry.dictionary();
        std::optional<std::string_view> userId = d ? textEntry(*d, kUserIdKey) : std::nullopt;
        std::optional<std::string_view> token = d ? textEntry(*d, kMPOAuthCredentialAccessToken) : std::nullopt;
        std::optional<std::string_view> secret = d ? textEntry(*d, kMPOAuthCredentialAccessTokenSecret) : std::nullopt;
        if (!userId || !token || !secret)
            continue; // an entry that could not sign anything links nobody
        if (save)
            updateAccessToken(std::string(*token), std::string(*secret), std::string(*userId));
        else
            setAccessToken(std::string(*token), std::string(*secret), std::string(*userId));
    }
}

std::shared_ptr<DBSession> DBSession::sharedSession()
{
    auto& shared = processWide<SharedSession>();
    std::lock_guard lock(shared.mutex);
    return shared.session;
}

void DBSession::setSharedSession(std::shared_ptr<DBSession> session)
{
    auto& shared = processWide<SharedSession>();
    std::lock_guard lock(shared.mutex);
    shared.session = std::move(session);
}

// An existing store for the id only has its token pair replaced; otherwise a fresh store is
// appended, so stores_ and userIds keep link order. When a new real id is linked, the placeholder
// store of the unknown user is dropped.
void DBSession::setAccessToken(std::string token, std::string secret, const std::string& userId)
{
    MPOAuthCredentialConcreteStore* store = credentialStoreForUserId(userId);
    if (!store) {
        stores_.emplace_back(userId, std::make_unique<MPOAuthCredentialConcreteStore>(baseCredentials_));
        store = stores_.back().second.get();
        if (userId != kUnknownUserId)
            unlinkFromMemory(kUnknownUserId);
    }
    store->setAccessToken(std::move(token));
    store->setAccessTokenSecret(std::move(secret));
}

void DBSession::updateAccessToken(std::string token, std::string secret, const std::string& userId)
{
    setAccessToken(std::move(token), std::move(secret), userId);
    saveCredentials();
}

std::vector<std::string> DBSession::userIds() const
{
    std::vector<std::string> ids;
    ids.reserve(stores_.size());
    for (const auto& [id, store] : stores_)
        ids.push_back(id);
    return ids;
}

// The pointer stays valid until that user's entry is erased from stores_.
MPOAuthCredentialConcreteStore* DBSession::credentialStoreForUserId(std::string_view userId)
{
    auto found = std::find_if(stores_.begin(), stores_.end(), [&](const auto& entry) { return entry.first == userId; });
    return found == stores_.end() ? nullptr : found->second.get();
}

// Created on first use and kept apart from stores_, so saveCredentials never writes it and
// unlinking leaves it in place.
MPOAuthCredentialConcreteStore& DBSession::anonymousStore()
{
    if (!anonymousStore_)
        anonymousStore_ = std::make_unique<MPOAuthCredentialConcreteStore>(baseCredentials_);
    return *anonymousStore_;
}

// True when at least one entry with that id was removed; the keychain is not touched.
bool DBSession::unlinkFromMemory(std::string_view userId)
{
    return std::erase_if(stores_, [&](const auto& entry) { return entry.first == userId; }) > 0;
}

void DBSession::unlinkUserId(std::string_view userId)
{
    unlinkFromMemory(userId);
    saveCredentials();
}

// Deletes the keychain record outright instead of saving an empty user list.
void DBSession::unlinkAll()
{
    stores_.clear();
    DBKeychain::deleteCredentials();
}

// Replaces the whole record. The consumer key is always present because the constructor sets it;
// stores missing a token or a secret are left out of the list.
void DBSession::saveCredentials()
{
    Dictionary record;
    record.set(std::string(kMPOAuthCredentialConsumerKey), *baseCredentials_.find(kMPOAuthCredentialConsumerKey));
    record.set(kCredentialVersionKey, kCurrentCredentialVersion);
    List users;
    for (const auto& [id, store] : stores_) {
        auto token = store->accessToken();
        auto secret = store->accessTokenSecret();
        if (!token || !secret)
            continue;
        Dictionary entry;
        entry.set(kUserIdKey, id);
        entry.set(std::string(kMPOAuthCredentialAccessToken), std::move(*token));
        entry.set(std::string(kMPOAuthCredentialAccessTokenSecret), std::move(*secret));
        users.emplace_back(std::move(entry));
    }
    record.set(kUserCredentialsKey, std::move(users));
    DBKeychain::setCredentials(record);
}

// Accepts a name of 1 to 253 letters, digits, hyphens and dots that does not start with a dot or
// hyphen and has no "..", or a bracketed IPv6 address; either may carry a decimal port from 1 to
// 65535. For example, "[::1]:8080" gives the address "::1" and port "8080", while "example.com:"
// fails on its empty port.
bool DBSession::isValidHost(std::string_view host)
{
    std::string_view name = host;
    std::string_view port;
    if (host.starts_with('[')) {
        auto close = host.find(']');
        if (close == std::string_view::npos)
            return false;
        // The text between the brackets; "[]" gives an empty address, which inet_pton rejects.
        std::string address(host.substr(1, close - 1));
        unsigned char bytes[16];
        if (::inet_pton(AF_INET6, address.c_str(), bytes) != 1)
            return false;
        std::string_view rest = host.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':'))
            return false;
        // The bracket form leaves no name, so only the port check below still applies to it.
        name = {};
        port = rest.empty() ? rest : rest.substr(1);
        if (!rest.empty() && port.empty())
            return false;
    } else {
        auto colon = host.find(':');
        if (colon != std::string_view::npos) {
            name = host.substr(0, colon);
            port = host.substr(colon + 1);
            if (port.empty())
                return false;
        }
        if (name.empty() || name.size() > 253 || name.front() == '.' || name.front() == '-')
            return false;
        for (char c : name) {
            bool ok
                = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
            if (!ok)
                return false;
        }
        if (name.find("..") != std::string_view::npos)
            return false;
    }
    if (!port.empty()) {
        unsigned number = 0;
        // The whole port must be digits; a sign, a trailing character or 0 is rejected, while
        // leading zeros pass ("080" is port 80).
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
        if (ec != std::errc() || end != port.data() + port.size() || number == 0 || number > 65535)
            return false;
    }
    return true;
}

namespace {

// An invalid host leaves the stored one unchanged and returns false.
bool setHost(std::string& slot, std::string host)
{
    if (!DBSession::isValidHost(host))
        return false;
    slot = std::move(host);
    return true;
}

} // namespace

bool DBSession::setAPIHost(std::string host)
{
    return setHost(apiHost_, std::move(host));
}

bool DBSession::setContentHost(std::string host)
{
    return setHost(contentHost_, std::move(host));
}

bool DBSession::setWebHost(std::string host)
{
    return setHost(webHost_, std::move(host));
}

} // namespace vemo

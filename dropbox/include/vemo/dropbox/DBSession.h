#pragma once

#include "vemo/core/Value.h"
#include "vemo/oauth/MPOAuthCredentialConcreteStore.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vemo {

class DBSession;

// Told when the service rejects a user's token (HTTP 401). The session does nothing of its own
// about it; unlinking is the delegate's decision.
struct DBSessionDelegate {
    std::function<void(DBSession&, const std::string& userId)> sessionDidReceiveAuthorizationFailure;
};

// The Dropbox client's account state: the application's key and secret, the root it works in
// ("dropbox" or "sandbox"), one OAuth credential store per linked user, and the hosts the REST
// client talks to. The users' tokens are kept as one record through DBKeychain; creating a
// session reads it back, and moves credentials of older layouts (a version-1 or version-2 record,
// the settings keys "kDBDropboxSavedCredentialsKey" and "kDBDropboxSavedCredentials") into the
// current one. A session is used from one thread (the main thread in practice).
class DBSession {
public:
    static constexpr const char* kUnknownUserId = "unknown";
    static constexpr const char* kDefaultAPIHost = "api.dropbox.com";
    static constexpr const char* kDefaultContentHost = "api-content.dropbox.com";
    static constexpr const char* kDefaultWebHost = "www.dropbox.com";

    // Loads the stored credentials of this app key (and deletes a stored record of another).
    DBSession(std::string appKey, std::string appSecret, std::string root);
    ~DBSession();
    DBSession(const DBSession&) = delete;
    DBSession& operator=(const DBSession&) = delete;

    // The process's shared session, or nullptr; setSharedSession replaces it.
    static std::shared_ptr<DBSession> sharedSession();
    static void setSharedSession(std::shared_ptr<DBSession> session);

    // Sets the user's token in memory, creating the user's store when needed. A real user id
    // replaces the placeholder user "unknown".
    void setAccessToken(std::string token, std::string secret, const std::string& userId);
    // The same, then saveCredentials().
    void updateAccessToken(std::string token, std::string secret, const std::string& userId);

    bool isLinked() const noexcept { return !stores_.empty(); }
    // In the order the users were linked.
    std::vector<std::string> userIds() const;
    // The user's store, or nullptr when that user is not linked.
    MPOAuthCredentialConcreteStore* credentialStoreForUserId(std::string_view userId);
    // The store without a token, made on first use and kept.
    MPOAuthCredentialConcreteStore& anonymousStore();

    // Removes the user, then saves (the record stays, possibly with no user).
    void unlinkUserId(std::string_view userId);
    // Removes every user and deletes the stored record and its settings flag.
    void unlinkAll();
    // Writes the version-3 record of the linked users. A user whose store lacks its token or its
    // secret (which only a caller that cleared it on the store can cause) is left out: an entry
    // without them could never sign a request.
    void saveCredentials();

    const Dictionary& baseCredentials() const noexcept { return baseCredentials_; }
    const std::string& root() const noexcept { return root_; }

    // Copied; an empty member is an operation the delegate does not offer.
    const DBSessionDelegate& delegate() const noexcept { return delegate_; }
    void setDelegate(DBSessionDelegate delegate) { delegate_ = std::move(delegate); }

    // The hosts of the three roles, each a host name with an optional ":port" ("api.dropbox.com",
    // "127.0.0.1:8443", "[::1]:8443"), for services compatible with Dropbox's. A setter given
    // anything else (a scheme, a path, a port out of range) returns false and changes nothing.
    const std::string& apiHost() const noexcept { return apiHost_; }
    const std::string& contentHost() const noexcept { return contentHost_; }
    const std::string& webHost() const noexcept { return webHost_; }
    bool setAPIHost(std::string host);
    bool setContentHost(std::string host);
    bool setWebHost(std::string host);
    static bool isValidHost(std::string_view host);

    // The certificates (DER) that requests for this session trust: nothing means the pinned
    // roots (DBRequest::rootCertificates()). A service with its own certificate authority sets its
    // own here.
    const std::optional<std::vector<Data>>& anchorCertificates() const noexcept { return anchors_; }
    void setAnchorCertificates(std::optional<std::vector<Data>> anchors) { anchors_ = std::move(anchors); }

private:
    void loadUserEntries(const List& entries, bool save);
    bool unlinkFromMemory(std::string_view userId);

    Dictionary baseCredentials_;
    std::vector<std::pair<std::string, std::unique_ptr<MPOAuthCredentialConcreteStore>>> stores_;
    std::unique_ptr<MPOAuthCredentialConcreteStore> anonymousStore_;
    std::string root_;
    DBSessionDelegate delegate_;
    std::string apiHost_ = kDefaultAPIHost;
    std::string contentHost_ = kDefaultContentHost;
    std::string webHost_ = kDefaultWebHost;
    std::optional<std::vector<Data>> anchors_;
};

} // namespace vemo

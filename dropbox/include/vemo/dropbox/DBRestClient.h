#pragma once

#include "vemo/core/Date.h"
#include "vemo/core/Error.h"
#include "vemo/core/Value.h"
#include "vemo/dropbox/DBMetadata.h"
#include "vemo/dropbox/DBRequest.h"
#include "vemo/oauth/MPURLRequestParameter.h"
#include "vemo/platform/URLRequest.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vemo {

class DBRestClient;
class DBSession;
class MPOAuthCredentialConcreteStore;

// What the operations report, each callback optional (an empty member is one the delegate does
// not offer). Where an outcome has several variants, only the first one offered, in the order
// written here, is called.
struct DBRestClientDelegate {
    using Client = DBRestClient;
    using Failure = std::function<void(Client&, const Error&)>;

    std::function<void(Client&, const DBMetadata&)> loadedMetadata;
    std::function<void(Client&, const std::string& path)> metadataUnchangedAtPath;
    Failure loadMetadataFailedWithError;
    std::function<void(Client&, const std::vector<DBDeltaEntry>&, bool reset, const std::string& cursor, bool hasMore)>
        loadedDeltaEntries;
    Failure loadDeltaFailedWithError;
    std::function<void(Client&, const DBAccountInfo&)> loadedAccountInfo;
    Failure loadAccountInfoFailedWithError;
    // Download variants, in order of preference.
    std::function<void(Client&, const std::string& destPath)> loadedFile;
    std::function<void(Client&, const std::string& destPath, const std::string& contentType, const DBMetadata&)>
        loadedFileContentTypeMetadata;
    std::function<void(Client&, const std::string& destPath, const std::string& contentType)> loadedFileContentType;
    std::function<void(Client&, const std::string& destPath, const std::string& contentType, const std::string& eTag)>
        loadedFileContentTypeETag;
    std::function<void(Client&, double progress, const std::string& destPath)> loadProgress;
    Failure loadFileFailedWithError;
    // Thumbnail variants, in order of preference.
    std::function<void(Client&, const std::string& destPath, const DBMetadata&)> loadedThumbnailMetadata;
    std::function<void(Client&, const std::string& destPath)> loadedThumbnail;
    Failure loadThumbnailFailedWithError;
    std::function<void(Client&, const std::vector<DBMetadata>&, const std::string& path)> loadedRevisions;
    Failure loadRevisionsFailedWithError;
    std::function<void(Client&, const DBMetadata&)> restoredFile;
    Failure restoreFileFailedWithError;
    std::function<void(Client&, const DBMetadata&)> createdFolder;
    Failure createFolderFailedWithError;
    std::function<void(Client&, const std::string& path)> deletedPath;
    Failure deletePathFailedWithError;
    std::function<void(Client&, const std::string& fromPath, const DBMetadata& to)> copiedPath;
    Failure copyPathFailedWithError;
    // Copy-reference variants, in order of preference.
    std::function<void(Client&, const std::string& copyRef, const std::string& path)> createdCopyRefForPath;
    std::function<void(Client&, const std::string& copyRef)> createdCopyRef;
    Failure createCopyRefFailedWithError;
    std::function<void(Client&, const std::string& copyRef, const DBMetadata& to)> copiedRef;
    Failure copyFromRefFailedWithError;
    std::function<void(Client&, const std::string& fromPath, const DBMetadata& to)> movedPath;
    Failure movePathFailedWithError;
    // The results are absent when the answer was not a list.
    std::function<void(
        Client&, const std::optional<std::vector<DBMetadata>>&, const std::string& path, const std::string& keyword)>
        loadedSearchResults;
    Failure searchFailedWithError;
    std::function<void(Client&, const std::string& link, const std::string& path)> loadedSharableLink;
    Failure loadSharableLinkFailedWithError;
    // The URL is absent when the answer was not a JSON object with a "url".
    std::function<void(Client&, const std::optional<URL>&, const std::string& path)> loadedStreamableURL;
    Failure loadStreamableURLFailedWithError;
    // Single upload: the variants done, in order of preference (destination, source).
    std::function<void(Client&, const std::string& destPath, const std::string& srcPath, const DBMetadata&)>
        uploadedFileFromMetadata;
    std::function<void(Client&, const std::string& destPath, const std::string& srcPath)> uploadedFileFrom;
    std::function<void(Client&, double progress, const std::string& destPath, const std::string& srcPath)>
        uploadProgress;
    Failure uploadFileFailedWithError;
    // Chunked upload. The expiry is absent when the service's text does not parse.
    std::function<void(Client&, const std::string& uploadId, std::uint64_t newOffset, const std::string& fromPath,
        const std::optional<Date>& expires)>
        uploadedFileChunk;
    Failure uploadFileChunkFailedWithError;
    std::function<void(
        Client&, double progress, const std::string& uploadId, std::uint64_t offset, const std::string& fromPath)>
        uploadFileChunkProgress;
    std::function<void(Client&, const std::string& destPath, const std::string& uploadId, const DBMetadata&)>
        uploadedFileFromUploadId;
    Failure uploadFromUploadIdFailedWithError;
};

// The handshake's callbacks, each optional (an empty member is one the delegate does not offer).
struct DBRestClientOSXDelegate {
    std::function<void(DBRestClient&)> restClientLoadedRequestToken;
    std::function<void(DBRestClient&, const Error&)> loadRequestTokenFailedWithError;
    std::function<void(DBRestClient&)> restClientLoadedAccessToken;
    std::function<void(DBRestClient&, const Error&)> loadAccessTokenFailedWithError;
};

// Talks to version 1 of the Dropbox REST API for one user of a session: builds and signs every
// request (OAuth 1.0, PLAINTEXT), keeps the requests in flight so that they can be cancelled, and
// runs the three-legged OAuth handshake. Used from one thread, whose event loop carries the
// requests; every delegate call is made there, and a cancelled request makes none.
//
// Requests hold the client weakly: a request that outlives its client calls nothing.
class DBRestClient {
public:
    static constexpr const char* kProtocol = "https";
    static constexpr const char* kAPIVersion = "1";
    static constexpr const char* kSDKVersion = "1.3.9";
    static constexpr double kTimeoutSeconds = 20;

    // Nothing (after the log line "DropboxSDK: cannot initialize a DBRestClient with a nil
    // session") when the session is absent. Without a user id: the session's first user, if any.
    static std::unique_ptr<DBRestClient> create(std::shared_ptr<DBSession> session);
    static std::unique_ptr<DBRestClient> create(std::shared_ptr<DBSession> session, std::optional<std::string> userId);
    // Cancels everything still in flight.
    ~DBRestClient();
    DBRestClient(const DBRestClient&) = delete;
    DBRestClient& operator=(const DBRestClient&) = delete;

    DBSession& session() const noexcept { return *session_; }
    const std::optional<std::string>& userId() const noexcept { return userId_; }
    const std::string& root() const noexcept { return root_; }
    // The store of the client's user, looked up at each use; the session's token-less store while
    // the client has no user (or its user is no longer linked).
    MPOAuthCredentialConcreteStore& credentialStore() const;

    const DBRestClientDelegate& delegate() const noexcept { return delegate_; }
    void setDelegate(DBRestClientDelegate delegate) { delegate_ = std::move(delegate); }
    const DBRestClientOSXDelegate& osxDelegate() const noexcept { return osxDelegate_; }
    void setOSXDelegate(DBRestClientOSXDelegate delegate) { osxDelegate_ = std::move(delegate); }

    // The operations: each starts one request; its outcome reaches the delegate once, on this
    // thread. Paths begin with "/".
    void loadMetadata(const std::string& path);
    void loadMetadataWithHash(const std::string& path, std::optional<std::string> hash);
    void loadMetadataAtRev(const std::string& path, std::optional<std::string> rev);
    void loadMetadataWithParams(const std::string& path, std::optional<Dictionary> params);
    void loadDelta(std::optional<std::string> cursor);
    void loadFile(const std::string& path, const std::string& destinationPath);
    void loadFile(const std::string& path, std::optional<std::string> rev, const std::string& destinationPath);
    void loadThumbnail(const std::string& path, std::optional<std::string> size, const std::string& destinationPath);
    void loadRevisionsForFile(const std::string& path, long limit = 10);
    void restoreFile(const std::string& path, const std::string& rev);
    void moveFrom(const std::string& fromPath, const std::string& toPath);
    void copyFrom(const std::string& fromPath, const std::string& toPath);
    void createCopyRef(const std::string& path);
    void copyFromRef(const std::string& copyRef, const std::string& toPath);
    void deletePath(const std::string& path);
    void createFolder(const std::string& path);
    void loadAccountInfo();
    void searchPath(const std::string& path, const std::string& keyword);
    void loadSharableLinkForFile(const std::string& path, bool shortUrl = true);
    void loadStreamableURLForFile(const std::string& path);

    // Uploads. The single upload streams the file as the request body (never holding it in
    // memory) to FOLDER/FILENAME; a source that is missing or a folder fails at once, without a
    // request. With a parent rev, "overwrite" is "false" and the service keeps a conflicting
    // upload beside the file; with parameters, "mute" is "1".
    void uploadFile(const std::string& filename, const std::string& toPath, const std::string& fromPath);
    void uploadFile(const std::string& filename, const std::string& toPath, std::optional<std::string> parentRev,
        const std::string& fromPath);
    void uploadFile(const std::string& filename, const std::string& toPath, const std::string& fromPath,
        std::optional<Dictionary> params);
    // One chunk of a chunked upload: the source's bytes from `offset`, at most kChunkSize of them.
    // The first chunk goes without an upload id; each later one carries the id and the offset the
    // previous answer gave. The client keeps nothing between the calls.
    void uploadFileChunk(std::optional<std::string> uploadId, std::uint64_t offset, const std::string& fromPath);
    // Ends a chunked upload: its bytes become FOLDER/FILENAME.
    void uploadFileFromUploadId(const std::string& filename, const std::string& toPath,
        std::optional<std::string> parentRev, const std::string& uploadId);
    static constexpr std::size_t kChunkSize = 2 * 1024 * 1024;

    // The format a thumbnail of this path is asked for: "PNG" for ".png" and ".gif" (any case),
    // else "JPEG".
    static std::string thumbnailFormat(std::string_view path);

    // Bookkeeping.
    void cancelAllRequests();
    std::size_t requestCount() const noexcept;
    void cancelFileLoad(const std::string& path);
    void cancelThumbnailLoad(const std::string& path, const std::string& size);
    void cancelFileUpload(const std::string& destinationPath);
    static std::string thumbnailKeyForPath(std::string_view path, std::string_view size);

    // A signed request for https://HOST/1PATH: the path escaped with escapePath(), the parameters
    // with "locale" (a caller's own "locale" wins) after the OAuth parameters of the credential
    // store; no method means GET. Timeout 20 seconds, header "User-Agent".
    URLRequest requestWithHost(const std::string& host, std::string_view path,
        const std::optional<Dictionary>& parameters, std::optional<std::string> method = std::nullopt) const;
    // For requests whose body is file data: the encoded "oauth_signature" parameter of a POST of
    // the sorted parameters to the URL, and the POST request whose query carries the sorted
    // parameters and that signature (no "locale", no User-Agent, default timeout).
    std::string signatureForParams(std::vector<MPURLRequestParameter> params, const URL& url) const;
    static URLRequest requestForParams(
        std::vector<MPURLRequestParameter> params, std::string_view urlString, std::string_view signature);

    // Tells the session's delegate of an HTTP 401 answer (sessionDidReceiveAuthorizationFailure).
    void checkForAuthenticationFailure(const DBRequest& request);

    // Percent-encodes UTF-8 text, keeping "/", letters, digits, "-", "." and "_".
    static std::string escapePath(std::string_view path);
    // The user's first preferred language when the application has texts for it, else "en";
    // computed once per process.
    static const std::string& bestLanguage();
    // "<display name without blanks>/<short version> OfficialDropboxIosSdk/1.3.9", computed once
    // per process; the bundle's name and full version stand in for missing values, "0" for a
    // version the application does not have at all.
    static const std::string& userAgent();

    // The handshake.
    void loadRequestToken();
    bool requestTokenLoaded() const;
    // The web host's authorisation page for the request token, or nothing (after a log line)
    // before one was loaded.
    std::optional<URL> authorizeURL() const;
    void loadAccessToken();
    // Reads "oauth_token", "oauth_token_secret" and "uid" of a token answer, as they stand.
    static void parse(std::string_view result, std::optional<std::string>& token, std::optional<std::string>& secret,
        std::optional<std::string>* userId);

protected:
    DBRestClient(std::shared_ptr<DBSession> session, std::optional<std::string> userId);

    // Where a request is kept until its completion.
    enum class Collection { Requests, Load, ImageLoad, Upload };
    // Starts a request whose completion calls `completion` on this client while it lives, and
    // keeps it: in `requests`, or under `key` in a keyed collection. A request it replaces there
    // stays in flight and moves to `requests`, so cancelAllRequests still reaches it.
    std::shared_ptr<DBRequest> startRequest(URLRequest request, void (DBRestClient::*completion)(DBRequest&),
        Collection collection = Collection::Requests, std::string key = {});
    // A request operation that calls `operation` on this client while the client lives.
    std::function<void(DBRequest&)> boundOperation(void (DBRestClient::*operation)(DBRequest&));
    // For a step that goes on after its request has ended (an answer parsed in the background):
    // gives this client while it lives and cancelAllRequests() has not run since, else nothing.
    std::function<DBRestClient*()> continuation() const;
    // Removes the request from wherever it is kept, only where it is that very request.
    void removeRequest(const DBRequest& request);

    void requestDidLoadMetadata(DBRequest& request);
    void requestDidLoadDelta(DBRequest& request);
    void requestDidLoadFile(DBRequest& request);
    void requestLoadProgress(DBRequest& request);
    void requestDidLoadThumbnail(DBRequest& request);
    void requestDidLoadRevisions(DBRequest& request);
    void requestDidRestoreFile(DBRequest& request);
    void requestDidMovePath(DBRequest& request);
    void requestDidCopyPath(DBRequest& request);
    void requestDidCreateCopyRef(DBRequest& request);
    void requestDidCopyFromRef(DBRequest& request);
    void requestDidDeletePath(DBRequest& request);
    void requestDidCreateDirectory(DBRequest& request);
    void requestDidLoadAccountInfo(DBRequest& request);
    void requestDidSearchPath(DBRequest& request);
    void requestDidLoadSharableLink(DBRequest& request);
    void requestDidLoadStreamableURL(DBRequest& request);
    void requestDidUploadFile(DBRequest& request);
    void requestUploadProgress(DBRequest& request);
    void requestDidUploadChunk(DBRequest& request);
    void requestChunkedUploadProgress(DBRequest& request);
    void requestDidUploadFromUploadId(DBRequest& request);
    void requestDidLoadRequestToken(DBRequest& request);
    void requestDidLoadAccessToken(DBRequest& request);

private:
    using KeyedRequests = std::map<std::string, std::shared_ptr<DBRequest>>;
    KeyedRequests& keyed(Collection collection);
    void cancelKeyed(KeyedRequests& requests, const std::string& key);

    std::shared_ptr<DBSession> session_;
    std::optional<std::string> userId_;
    std::string root_;
    std::vector<std::shared_ptr<DBRequest>> requests_;
    KeyedRequests loadRequests_;
    KeyedRequests imageLoadRequests_;
    KeyedRequests uploadRequests_;
    DBRestClientDelegate delegate_;
    DBRestClientOSXDelegate osxDelegate_;
    // Requests hold this weakly; it ends with the client.
    std::shared_ptr<DBRestClient*> self_;
    // How often cancelAllRequests() has run, so that a continuation started before can tell.
    std::uint64_t cancellations_ = 0;
};

} // namespace vemo

#pragma once

#include "vemo/core/Error.h"
#include "vemo/core/Value.h"
#include "vemo/platform/FileHandle.h"
#include "vemo/platform/HTTPURLResponse.h"
#include "vemo/platform/URLConnection.h"
#include "vemo/platform/URLRequest.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vemo {

// The domain of the Dropbox client's own errors: the HTTP status of an answer other than 200, or
// one of the codes below.
inline constexpr const char* DBClientErrorDomain = "dropbox.com";
enum DBClientErrorCode : std::int64_t {
    DBClientErrorDownloadSizeMismatch = 1000,
    DBClientErrorSourceUnreadable = 1001,
    DBClientErrorDownloadWriteFailed = 1002,
    DBClientErrorSourceIsFolder = 1003,
    DBClientErrorUnexpectedResponse = 1004,
};

class DBRequest;

// Told when a request starts and when it ends (once each per request), for an activity indicator.
struct DBNetworkRequestDelegate {
    std::function<void()> networkRequestStarted;
    std::function<void()> networkRequestStopped;
};

// What a request calls as it goes, each with the request: `completion` once at its end (or
// `failure` instead, when set and the request failed), the progress operations after each chunk.
// cancel() clears them all.
struct DBRequestTarget {
    std::function<void(DBRequest&)> completion;
    std::function<void(DBRequest&)> failure;
    std::function<void(DBRequest&)> downloadProgress;
    std::function<void(DBRequest&)> uploadProgress;
};

// One HTTP exchange of the Dropbox client, started at once on the calling thread's event loop,
// which makes every call of the request. The body is kept in memory, or, when resultFilename is
// set and the answer is 200, written chunk by chunk into a hidden file beside the destination,
// flushed to disk and renamed over the destination in one step when the transfer is complete and
// of the expected size; a failure of any kind leaves an existing destination untouched and no
// temporary file behind. Every answer other than 200, connection failure and file failure ends as
// one Error whose user info holds the caller's userInfo (plus, for an HTTP error, the entries of a
// JSON object body, such as "error"). Server trust is pinned: only chains that end at one of the
// anchors (by default the eighteen rootCertificates()) are accepted. Responses are never cached.
//
// The creator sets the properties right after create(): no connection event can come before
// control returns to the loop. The running connection keeps the request alive until it ends.
class DBRequest : public std::enable_shared_from_this<DBRequest> {
public:
    static std::shared_ptr<DBRequest> create(URLRequest request, DBRequestTarget target);
    ~DBRequest();
    DBRequest(const DBRequest&) = delete;
    DBRequest& operator=(const DBRequest&) = delete;

    // Stops the exchange: no further call of the target follows, the temporary file is removed,
    // and the observer hears networkRequestStopped (unless the request had already ended).
    void cancel();

    // The body as the expected kind of JSON value (Value::Kind::Dictionary or List), or nothing;
    // a body of another kind sets error 1004. Nothing at once when an error is already set.
    std::optional<Value> parseResponseAsType(Value::Kind kind);
    // Keeps the error and logs "DropboxSDK: error making request to <path> - (<code>) <text>",
    // except for HTTP 304 and for the error already held.
    void setError(Error error);

    // Properties the creator sets.
    const std::optional<std::string>& resultFilename() const noexcept { return resultFilename_; }
    void setResultFilename(std::optional<std::string> path) { resultFilename_ = std::move(path); }
    const Dictionary& userInfo() const noexcept { return userInfo_; }
    void setUserInfo(Dictionary userInfo) { userInfo_ = std::move(userInfo); }
    // The file that feeds a streamed upload body, opened again when the body must be resent.
    const std::optional<std::string>& sourcePath() const noexcept { return sourcePath_; }
    void setSourcePath(std::optional<std::string> path) { sourcePath_ = std::move(path); }
    void setFailure(std::function<void(DBRequest&)> failure) { target_.failure = std::move(failure); }
    void setDownloadProgress(std::function<void(DBRequest&)> f) { target_.downloadProgress = std::move(f); }
    void setUploadProgress(std::function<void(DBRequest&)> f) { target_.uploadProgress = std::move(f); }
    // Trusts exactly these certificates (DER) instead of the pinned roots: for a compatible
    // service with a certificate authority of its own, and for tests. Never read from the
    // environment.
    void setAnchorCertificates(std::vector<Data> anchors) { anchors_ = std::move(anchors); }

    // What the request learnt.
    const URLRequest& request() const noexcept { return request_; }
    const std::optional<HTTPURLResponse>& response() const noexcept { return response_; }
    std::int64_t statusCode() const noexcept { return response_ ? response_->statusCode : 0; }
    // The parsed "X-Dropbox-Metadata" header, when there was one holding a JSON object.
    const std::optional<Dictionary>& xDropboxMetadataJSON() const noexcept { return metadata_; }
    // Content-Length when positive, else the metadata header's "bytes", else 0.
    std::int64_t responseBodySize() const;
    double downloadProgress() const noexcept { return downloadProgress_; }
    double uploadProgress() const noexcept { return uploadProgress_; }
    std::int64_t bytesDownloaded() const noexcept { return bytesDownloaded_; }
    // The body kept in memory (nothing when none arrived or it went to a file).
    const std::optional<Data>& resultData() const noexcept { return resultData_; }
    // The body as UTF-8 text; nothing when absent or not valid UTF-8.
    std::optional<std::string> resultString() const;
    // The body as a JSON object or array; nothing otherwise (after the converter's log line).
    std::optional<Value> resultJSON() const;
    const std::optional<Error>& error() const noexcept { return error_; }

    // The pinned roots: the eighteen compiled-in certificates (DER) that decoded, built once per
    // process on first use.
    static const std::vector<Data>& rootCertificates();
    static void setNetworkRequestDelegate(DBNetworkRequestDelegate observer);

private:
    DBRequest(URLRequest request, DBRequestTarget target);
    URLConnectionDelegate connectionDelegate();
    AuthChallengeDisposition judge(URLAuthenticationChallenge& challenge);
    void didReceiveResponse(const HTTPURLResponse& response);
    void didReceiveData(std::span<const std::uint8_t> chunk);
    void didFinishLoading();
    void didFailWithError(const Error& error);
    void callTarget(std::function<void(DBRequest&)> DBRequestTarget::*member);
    // Makes the one completion call and tells the observer.
    void end();
    // Ends at once with this error, stopping the transfer and removing the temporary file.
    void abort(Error error);
    void removeTemporaryFile(const char* logPrefix);
    Error withUserInfo(const Error& error) const;

    URLRequest request_;
    DBRequestTarget target_;
    std::shared_ptr<URLConnection> connection_;
    std::optional<FileHandle> fileHandle_;
    std::optional<std::string> resultFilename_;
    std::optional<std::string> tempFilename_;
    Dictionary userInfo_;
    std::optional<std::string> sourcePath_;
    std::optional<std::vector<Data>> anchors_;
    std::optional<HTTPURLResponse> response_;
    std::optional<Dictionary> metadata_;
    std::int64_t bytesDownloaded_ = 0;
    std::int64_t expectedBodySize_ = 0; // responseBodySize(), once the response is in
    double downloadProgress_ = 0;
    double uploadProgress_ = 0;
    std::optional<Data> resultData_;
    std::optional<Error> error_;
    bool ended_ = false;
};

} // namespace vemo

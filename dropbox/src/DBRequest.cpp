/*
 * Runs one HTTP exchange through a URLConnection and reports the outcome once to a
 * DBRequestTarget. create starts the connection with a delegate whose closures hold a shared_ptr
 * to the request, so the request stays alive while the connection runs. A 200 response with
 * resultFilename_ set streams its body into a hidden temporary file, which is synced, size-checked
 * and renamed over the destination. Any other response collects its body in memory. end() runs the
 * target's failure or completion callback at most once and tells the process-wide network observer
 * that a request stopped. cancel() drops the target without calling it.
 */
#include "vemo/dropbox/DBRequest.h"

#include "DBRootCertificates_p.h"
#include "vemo/core/ProcessWide.h"
#include "vemo/core/Text.h"
#include "vemo/dropbox/DBLog.h"
#include "vemo/json/DBJsonConversions.h"
#include "vemo/json/DBJsonParser.h"
#include "vemo/platform/Files.h"
#include "vemo/platform/PosixError.h"
#include "vemo/platform/ServerTrust.h"

#include <cerrno>
#include <cstring>
#include <mutex>

namespace vemo {

namespace {

// One instance per process. The mutex guards the delegate, because setNetworkRequestDelegate can
// replace it while requests on other threads are notifying.
struct NetworkObserver {
    std::mutex mutex;
    DBNetworkRequestDelegate delegate;
};

// Copies the chosen callback under the lock and calls it after the lock is released. A callback
// can then call setNetworkRequestDelegate without deadlocking on the non-recursive std::mutex.
void notify(std::function<void()> DBNetworkRequestDelegate::*member)
{
    auto& observer = processWide<NetworkObserver>();
    std::function<void()> call;
    {
        std::lock_guard lock(observer.mutex);
        call = observer.delegate.*member;
    }
    if (call)
        call();
}

// The folder of a path ("." for a bare name).
std::string folderOf(const std::string& path)
{
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // A leading slash keeps the root: "/x" has its slash at 0 and gives "/", while "/a/b" gives
    // "/a".
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Returns the text after the last slash: "/a/b.txt" gives "b.txt", and a bare "b.txt" is returned
// unchanged.
std::string nameOf(const std::string& path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

const std::vector<Data>& DBRequest::rootCertificates()
{
    return detail::pinnedRootCertificates();
}

void DBRequest::setNetworkRequestDelegate(DBNetworkRequestDelegate observer)
{
    auto& shared = processWide<NetworkObserver>();
    std::lock_guard lock(shared.mutex);
    shared.delegate = std::move(observer);
}

DBRequest::DBRequest(URLRequest request, DBRequestTarget target)
    : request_(std::move(request))
    , target_(std::move(target))
{
}

// The object is owned by a shared_ptr before the connection starts, because connectionDelegate
// calls shared_from_this.
std::shared_ptr<DBRequest> DBRequest::create(URLRequest request, DBRequestTarget target)
{
    std::shared_ptr<DBRequest> self(new DBRequest(std::move(request), std::move(target)));
    self->connection_ = URLConnection::start(self->request_, self->connectionDelegate());
    notify(&DBNetworkRequestDelegate::networkRequestStarted);
    return self;
}

// The handle is closed before the temporary file is removed. tempFilename_ is still set here only
// if the body never reached its destination.
DBRequest::~DBRequest()
{
    if (connection_)
        connection_->cancel();
    fileHandle_.reset();
    if (tempFilename_)
        (void)removeItem(*tempFilename_);
}

URLConnectionDelegate DBRequest::connectionDelegate()
{
    // The connection holds the request (through these) until it ends.
    auto self = shared_from_this();
    URLConnectionDelegate d;
    d.willSendRequestForAuthenticationChallenge
        = [self](URLConnection&, URLAuthenticationChallenge& challenge) { return self->judge(challenge); };
    // Progress is total sent over expected: 50 of 200 bytes gives 0.25. An expected size of zero
    // or less gives 0.
    d.didSendBodyData = [self](URLConnection&, std::int64_t, std::int64_t total, std::int64_t expected) {
        self->uploadProgress_ = expected > 0 ? static_cast<double>(total) / static_cast<double>(expected) : 0;
        self->callTarget(&DBRequestTarget::uploadProgress);
    };
    // A fresh body stream can only be reopened from sourcePath_. Without that path, or if the file
    // cannot be opened, the connection gets null.
    d.needNewBodyStream = [self](URLConnection&, const URLRequest&) -> std::unique_ptr<InputStream> {
        if (self->sourcePath_) {
            if (auto stream = InputStream::fromFile(*self->sourcePath_))
                return std::move(*stream);
        }
        DBLoggingWarning("DropboxSDK: need new body stream, but none available");
        return nullptr;
    };
    d.didReceiveResponse
        = [self](URLConnection&, const HTTPURLResponse& response) { self->didReceiveResponse(response); };
    d.didReceiveData = [self](URLConnection&, std::span<const std::uint8_t> chunk) { self->didReceiveData(chunk); };
    // Responses are never cached.
    d.willCacheResponse = [](URLConnection&, const HTTPURLResponse&) { return false; };
    d.didFinishLoading = [self](URLConnection&) { self->didFinishLoading(); };
    d.didFailWithError = [self](URLConnection&, const Error& error) { self->didFailWithError(error); };
    return d;
}

// Server-trust challenges are checked against anchors_ if they were set, and against the pinned
// anchors otherwise. The two OAuth methods get default handling, and every other method is
// cancelled.
AuthChallengeDisposition DBRequest::judge(URLAuthenticationChallenge& challenge)
{
    if (challenge.authenticationMethod == kAuthenticationMethodServerTrust) {
        challenge.serverTrust.setAnchorCertificates(anchors_ ? *anchors_ : detail::pinnedTrustAnchors());
        // Only "valid up to an anchor, no user setting" is accepted.
        if (challenge.serverTrust.evaluate() == TrustResult::Unspecified)
            return AuthChallengeDisposition::UseCredential;
        DBLoggingError("DropboxSDK: SSL Error. Cannot validate a certificate for the host: " + challenge.host);
        return AuthChallengeDisposition::CancelChallenge;
    }
    if (challenge.authenticationMethod == "NSURLAuthenticationMethodOAuth"
        || challenge.authenticationMethod == "NSURLAuthenticationMethodOAuth2")
        return AuthChallengeDisposition::PerformDefaultHandling;
    DBLoggingError("DropboxSDK: SSL Error. Unknown authentication method " + challenge.authenticationMethod
        + " for Dropbox host: " + challenge.host);
    return AuthChallengeDisposition::CancelChallenge;
}

// Keeps the error's domain, code and description, but carries this request's userInfo_ instead of
// the original user info.
Error DBRequest::withUserInfo(const Error& error) const
{
    return Error(error.domain(), error.code(), error.localizedDescription(), nullptr, userInfo_);
}

// The expected body size is worked out here, once, so that didReceiveData can report progress. A
// non-200 answer never opens a file, so its body stays in memory for didFinishLoading to read as
// an error.
void DBRequest::didReceiveResponse(const HTTPURLResponse& response)
{
    response_ = response;
    if (auto header = response.valueForHTTPHeaderField("X-Dropbox-Metadata")) {
        if (auto parsed = JSONValue(*header); parsed && parsed->dictionary())
            metadata_ = std::move(*parsed->dictionary());
    }
    expectedBodySize_ = responseBodySize();
    // For "/d/f.txt" the temporary file is "/d/.f.txt.<unique string>.download".
    if (!resultFilename_ || response.statusCode != 200)
        return;
    // A hidden file beside the destination, so that the last step is one rename on one file
    // system.
    std::string temp = appendingPathComponent(
        folderOf(*resultFilename_), "." + nameOf(*resultFilename_) + "." + globallyUniqueString() + ".download");
    auto handle = FileHandle::createForWriting(temp);
    if (!handle) {
        auto code = static_cast<int>(handle.error().code());
        DBLoggingError("DBRequest#connection:didReceiveData: Error creating temp file: (" + std::to_string(code) + ") "
            + std::string(systemErrorMessage(code)));
        // Nothing could be kept of the body: stop now rather than at its end.
        abort(withUserInfo(handle.error()));
        return;
    }
    tempFilename_ = std::move(temp);
    fileHandle_ = std::move(*handle);
}

void DBRequest::didReceiveData(std::span<const std::uint8_t> chunk)
{
    if (fileHandle_) {
        // A failed write stops the transfer: abort cancels the connection, deletes the partial
        // file and ends the request with an error.
        if (!fileHandle_->write(chunk)) {
            abort(Error(DBClientErrorDomain, DBClientErrorDownloadWriteFailed, {}, nullptr, userInfo_));
            return;
        }
    } else {
        if (!resultData_)
            resultData_.emplace();
        resultData_->insert(resultData_->end(), chunk.begin(), chunk.end());
    }
    bytesDownloaded_ += static_cast<std::int64_t>(chunk.size());
    if (expectedBodySize_ > 0) {
        // For example, 300 bytes received of 1200 expected gives 0.25. When the size is unknown
        // (0), no progress is reported.
        downloadProgress_ = static_cast<double>(bytesDownloaded_) / static_cast<double>(expectedBodySize_);
        callTarget(&DBRequestTarget::downloadProgress);
    }
}

void DBRequest::didFinishLoading()
{
    // The connection is released first, so neither abort nor the destructor cancels a connection
    // that has already finished.
    connection_.reset();
    if (fileHandle_) {
        // On the disk before it takes the destination's name, so that a crash leaves the old
        // file or the whole new one.
        Result<void> flushed = fileHandle_->synchronize();
        Result<void> closed = fileHandle_->close();
        fileHandle_.reset();
        auto attributes = attributesOfItem(*tempFilename_);
        // An expected size of 0 means the size is unknown, and the size check below is skipped.
        std::int64_t expected = responseBodySize();
        if (!flushed || !closed) {
            const Error& failure = !flushed ? flushed.error() : closed.error();
            DBLoggingError("DBRequest#connectionDidFinishLoading: error writing temp file: " + failure.toString());
            removeTemporaryFile(nullptr);
            setError(withUserInfo(failure));
        } else if (!attributes) {
            DBLoggingError(
                "DBRequest#connectionDidFinishLoading: error getting file attrs: " + attributes.error().toString());
            removeTemporaryFile(nullptr);
            setError(withUserInfo(attributes.error()));
        } else if (expected != 0 && static_cast<std::uint64_t>(expected) != attributes->size) {
            removeTemporaryFile(nullptr);
            setError(Error(DBClientErrorDomain, DBClientErrorDownloadSizeMismatch, {}, nullptr, userInfo_));
        } else if (auto moved = moveItemReplacing(*tempFilename_, *resultFilename_); !moved) {
            DBLoggingError("DBRequest#connectionDidFinishLoading: error moving temp file to desired location: "
                + moved.error().localizedDescription());
            removeTemporaryFile(nullptr);
            setError(withUserInfo(moved.error()));
        }
        // Reset after a successful rename too, so the destructor does not delete the file that now
        // carries the destination's name.
        tempFilename_.reset();
    } else if (statusCode() != 200) {
        // The error code is the HTTP status, and the keys of a JSON object body are merged into
        // the user info. For example, a 404 with {"error":"x"} gives code 404 and the text "x"
        // that setError logs.
        Dictionary info = userInfo_;
        if (auto text = resultString(); text && !text->empty()) {
            DBJsonParser parser;
            if (auto body = parser.objectWithString(*text); body && body->dictionary()) {
                for (auto& [key, value] : *body->dictionary())
                    info.set(key, value);
            }
        }
        setError(Error(DBClientErrorDomain, statusCode(), {}, nullptr, std::move(info)));
    }
    end();
}

// Progress is reset to zero, and a failure to delete the temporary file is logged with the prefix
// below.
void DBRequest::didFailWithError(const Error& error)
{
    connection_.reset();
    fileHandle_.reset();
    setError(withUserInfo(error));
    bytesDownloaded_ = 0;
    downloadProgress_ = 0;
    uploadProgress_ = 0;
    removeTemporaryFile("DBRequest#connection:didFailWithError: error removing temporary file: ");
    end();
}

void DBRequest::callTarget(std::function<void(DBRequest&)> DBRequestTarget::*member)
{
    // A copy: the call may cancel the request, which clears the target while it runs.
    if (auto call = target_.*member)
        call(*this);
}

void DBRequest::end()
{
    // The ended_ flag makes this run only once, whether reached through finish, failure or abort.
    // cancel() also sets it, so a cancelled request never reaches its target.
    if (ended_)
        return;
    ended_ = true;
    // The target is emptied before it is called, so its closures are released and cannot run a
    // second time. An error with no failure callback falls through to completion.
    DBRequestTarget target = std::exchange(target_, {});
    if (error_ && target.failure)
        target.failure(*this);
    else if (target.completion)
        target.completion(*this);
    notify(&DBNetworkRequestDelegate::networkRequestStopped);
}

void DBRequest::abort(Error error)
{
    if (connection_) {
        connection_->cancel();
        connection_.reset();
    }
    fileHandle_.reset();
    removeTemporaryFile(nullptr);
    setError(std::move(error));
    end();
}

// A null logPrefix removes the file silently. The handle is closed first, so the file is no longer
// being written when it is removed.
void DBRequest::removeTemporaryFile(const char* logPrefix)
{
    if (!tempFilename_)
        return;
    fileHandle_.reset();
    auto removed = removeItem(*tempFilename_);
    if (!removed && logPrefix)
        DBLoggingError(logPrefix + removed.error().localizedDescription());
    tempFilename_.reset();
}

// The target is cleared even when the request has already ended. The stopped notification is sent
// only if end() has not already sent it.
void DBRequest::cancel()
{
    auto keepAlive = shared_from_this(); // the connection may let go of its hold on us
    target_ = {};
    if (ended_)
        return;
    ended_ = true;
    if (connection_) {
        connection_->cancel();
        connection_.reset();
    }
    removeTemporaryFile("DBRequest#cancel Error removing temp file: ");
    notify(&DBNetworkRequestDelegate::networkRequestStopped);
}

void DBRequest::setError(Error error)
{
    // An error equal to the current one is neither stored again nor logged again.
    if (error_ && *error_ == error)
        return;
    error_ = std::move(error);
    // A 304 in the client domain is stored as the error but not logged.
    if (error_->domain() == DBClientErrorDomain && error_->code() == 304)
        return;
    std::string detail;
    // The log prefers the body's "error" text, which didFinishLoading merged into the user info,
    // and falls back to the whole error.
    if (const Value* text = error_->userInfoValue("error"); text && text->text())
        detail = *text->text();
    else
        detail = error_->toString();
    DBLoggingWarning("DropboxSDK: error making request to " + request_.url.path() + " - ("
        + std::to_string(error_->code()) + ") " + detail);
}

// Gives the JSON body only when no error has been recorded and the top-level kind matches. A
// mismatch records an unexpected-response error, so every later call returns nullopt.
std::optional<Value> DBRequest::parseResponseAsType(Value::Kind kind)
{
    if (error_)
        return std::nullopt;
    auto json = resultJSON();
    if (json && json->kind() == kind)
        return json;
    setError(Error(DBClientErrorDomain, DBClientErrorUnexpectedResponse, {}, nullptr, userInfo_));
    return std::nullopt;
}

// A positive Content-Length comes first, then the metadata's "bytes" number. A result of 0 means
// unknown, both for progress and for the size check.
std::int64_t DBRequest::responseBodySize() const
{
    if (response_) {
        if (auto length = response_->expectedContentLength(); length && *length > 0)
            return *length;
    }
    if (metadata_) {
        if (const Value* bytes = metadata_->find("bytes"); bytes && bytes->number())
            return bytes->number()->toInt64().value_or(0);
    }
    return 0;
}

// Returns nullopt if no body was kept in memory or if the bytes are not valid UTF-8.
std::optional<std::string> DBRequest::resultString() const
{
    if (!resultData_)
        return std::nullopt;
    std::string text(resultData_->begin(), resultData_->end());
    if (!isValidUTF8(text))
        return std::nullopt;
    return text;
}

std::optional<Value> DBRequest::resultJSON() const
{
    auto text = resultString();
    if (!text)
        return std::nullopt;
    return JSONValue(*text);
}

} // namespace vemo

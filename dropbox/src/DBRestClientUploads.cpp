// The upload operations of DBRestClient: the single upload of a file, streamed from the disk as the
// request body; the chunked upload, one chunk of at most kChunkSize per call; and the commit that
// turns a finished chunked upload into a file.

#include "DBRestClient_p.h"
#include "vemo/dropbox/DBLog.h"
#include "vemo/dropbox/DBRestClient.h"
#include "vemo/dropbox/DBSession.h"
#include "vemo/oauth/MPOAuthCredentialConcreteStore.h"
#include "vemo/platform/FileHandle.h"
#include "vemo/platform/Files.h"

namespace vemo {
namespace {

using detail::info;
using detail::metadataOf;
using detail::reportFailure;

std::uint64_t infoOffset(const DBRequest& request)
{
    const Value* value = request.userInfo().find("offset");
    // Reads the chunk offset stored by uploadFileChunk. It gives 0 when the offset is absent, is
    // not a number, or does not fit a uint64.
    return value && value->number() ? value->number()->toUInt64().value_or(0) : 0;
}

// A request whose body is file data: the OAuth parameters, then the given ones, in the query.
URLRequest signedUploadRequest(const DBRestClient& client, const std::string& address, const Dictionary& given)
{
    // The OAuth parameters from the credential store come first, then the given ones. The
    // signature is computed over all of them together with the address.
    auto params = detail::parametersAfterOAuth(client.credentialStore(), given);
    std::string signature = client.signatureForParams(params, detail::parsedOrInvalid(address));
    URLRequest request = DBRestClient::requestForParams(std::move(params), address, signature);
    // File uploads and chunk uploads alike send their body as raw bytes under this content type.
    request.setValueForHTTPHeaderField("application/octet-stream", "Content-Type");
    return request;
}

} // namespace

void DBRestClient::uploadFile(const std::string& filename, const std::string& toPath, const std::string& fromPath)
{
    // Resolves to the overload taking an optional dictionary, with std::nullopt, so this upload
    // sends neither overwrite nor mute.
    uploadFile(filename, toPath, fromPath, std::nullopt);
}

void DBRestClient::uploadFile(const std::string& filename, const std::string& toPath,
    std::optional<std::string> parentRev, const std::string& fromPath)
{
    // overwrite is always present here, so the dictionary overload also adds mute.
    Dictionary params {{"overwrite", "false"}};
    if (parentRev)
        params.set("parent_rev", std::move(*parentRev));
    uploadFile(filename, toPath, fromPath, std::move(params));
}

void DBRestClient::uploadFile(const std::string& filename, const std::string& toPath, const std::string& fromPath,
    std::optional<Dictionary> params)
{
    // destination joins toPath and filename. It is used in the address, the error info, the
    // request key and the user info.
    std::string destination = appendingPathComponent(toPath, filename);
    auto attributes = attributesOfItem(fromPath);
    bool folder = attributes && attributes->type == FileType::Directory;
    // A missing source gives DBClientErrorSourceUnreadable and "File does not exist"; a directory
    // gives DBClientErrorSourceIsFolder. In either case the error is logged, sent to the delegate
    // when set, and no request is started.
    if (!attributes || folder) {
        const char* problem = folder ? "Unable to upload folders" : "File does not exist";
        DBLoggingWarning(std::string("DropboxSDK: ") + problem + " (" + fromPath + ")");
        Error error(DBClientErrorDomain, folder ? DBClientErrorSourceIsFolder : DBClientErrorSourceUnreadable, problem,
            nullptr, Dictionary {{"sourcePath", fromPath}, {"destinationPath", destination}});
        if (delegate_.uploadFileFailedWithError)
            delegate_.uploadFileFailedWithError(*this, error);
        return;
    }
    std::string address = std::string(kProtocol) + "://" + session_->contentHost() + "/" + kAPIVersion + "/files_put/"
        + root_ + escapePath(destination);
    // mute is added only when the caller gave a dictionary; for example, {overwrite:false} becomes
    // {overwrite:false, mute:1}.
    if (params)
        params->set("mute", "1");
    URLRequest request = signedUploadRequest(*this, address, params.value_or(Dictionary {}));
    // The size announced is the size now; a file that changes size while it is sent fails the
    // upload instead of sending other bytes than announced.
    request.setValueForHTTPHeaderField(std::to_string(attributes->size), "Content-Length");
    // The body is not held in memory; the request takes it from the file at fromPath.
    request.HTTPBodyFilePath = fromPath;

    // The request is registered under Collection::Upload, keyed by destination.
    // requestUploadProgress reads destinationPath and sourcePath from the user info set just
    // after.
    auto started
        = startRequest(std::move(request), &DBRestClient::requestDidUploadFile, Collection::Upload, destination);
    started->setUploadProgress(boundOperation(&DBRestClient::requestUploadProgress));
    started->setUserInfo({{"sourcePath", fromPath}, {"destinationPath", destination}});
    started->setSourcePath(fromPath);
}

void DBRestClient::requestDidUploadFile(DBRequest& request)
{
    auto held = request.shared_from_this();
    removeRequest(request);
    // Parsing comes before the failure check, which here includes the authorisation check.
    auto answer = request.parseResponseAsType(Value::Kind::Dictionary);
    if (reportFailure(*this, request, delegate_.uploadFileFailedWithError, true))
        return;
    std::string destination = info(request, "destinationPath");
    std::string source = info(request, "sourcePath");
    // uploadedFileFromMetadata takes precedence over uploadedFileFrom. The metadata is empty when
    // the answer is not an object.
    if (delegate_.uploadedFileFromMetadata)
        delegate_.uploadedFileFromMetadata(*this, destination, source, metadataOf(answer));
    else if (delegate_.uploadedFileFrom)
        delegate_.uploadedFileFrom(*this, destination, source);
}

void DBRestClient::requestUploadProgress(DBRequest& request)
{
    if (delegate_.uploadProgress)
        delegate_.uploadProgress(
            *this, request.uploadProgress(), info(request, "destinationPath"), info(request, "sourcePath"));
}

void DBRestClient::uploadFileChunk(
    std::optional<std::string> uploadId, std::uint64_t offset, const std::string& fromPath)
{
    // requestChunkedUploadProgress reads this user info: the offset through infoOffset, fromPath,
    // and upload_id, which is "" when none was given.
    Dictionary userInfo {{"offset", offset}, {"fromPath", fromPath}};
    if (uploadId)
        userInfo.set("upload_id", *uploadId);
    // A chunk that cannot be read whole is not sent: a short chunk would be taken for the data.
    auto unreadable = [&] {
        if (delegate_.uploadFileChunkFailedWithError)
            delegate_.uploadFileChunkFailedWithError(
                *this, Error(DBClientErrorDomain, DBClientErrorSourceUnreadable, {}, nullptr, userInfo));
        else
            DBLoggingWarning("DropboxSDK: unable to read file in -[DBRestClient uploadFileChunk:offset:fromPath:] "
                             "(fromPath="
                + fromPath + ")");
    };
    // Failing to open the file, to seek to the offset or to read ends the call through unreadable,
    // without starting a request.
    auto file = FileHandle::openForReading(fromPath);
    if (!file)
        return unreadable();
    if (!file->seek(offset))
        return unreadable();
    // Reads at most kChunkSize bytes from the offset; near the end of the file, fewer come back.
    auto chunk = file->read(kChunkSize);
    if (!chunk)
        return unreadable();
    // An empty read, such as from an offset at the end of the file, is only logged; the empty
    // chunk is still sent.
    if (chunk->empty())
        DBLoggingWarning("DropboxSDK: did not read any data from file (fromPath=" + fromPath + ")");

    // The offset is sent as decimal text; upload_id is included only when one was given.
    Dictionary params {{"offset", std::to_string(offset)}};
    if (uploadId)
        params.set("upload_id", std::move(*uploadId));
    std::string address
        = std::string(kProtocol) + "://" + session_->contentHost() + "/" + kAPIVersion + "/chunked_upload";
    URLRequest request = signedUploadRequest(*this, address, params);
    // Content-Length is the number of bytes actually read, not kChunkSize.
    request.setValueForHTTPHeaderField(std::to_string(chunk->size()), "Content-Length");
    request.HTTPBody = std::move(*chunk);

    auto started = startRequest(std::move(request), &DBRestClient::requestDidUploadChunk);
    started->setUploadProgress(boundOperation(&DBRestClient::requestChunkedUploadProgress));
    started->setUserInfo(std::move(userInfo));
    started->setSourcePath(fromPath);
}

void DBRestClient::requestDidUploadChunk(DBRequest& request)
{
    auto held = request.shared_from_this();
    removeRequest(request);
    // Parsing comes before the failure check, and no authorisation check is made.
    auto answer = request.parseResponseAsType(Value::Kind::Dictionary);
    if (reportFailure(*this, request, delegate_.uploadFileChunkFailedWithError, false))
        return;
    // Fields that are missing fall back to defaults: an upload id of "", an offset of 0, and no
    // expiry when "expires" is absent or DBMetadata's date formatter cannot read it.
    const Dictionary& fields = *answer->dictionary();
    std::string uploadId;
    if (const Value* id = fields.find("upload_id"); id && id->text())
        uploadId = *id->text();
    std::uint64_t newOffset = 0;
    if (const Value* offset = fields.find("offset"); offset && offset->number())
        newOffset = offset->number()->toUInt64().value_or(0);
    std::optional<Date> expires;
    if (const Value* text = fields.find("expires"); text && text->text())
        expires = DBMetadata::dateFormatter().dateFromString(*text->text());
    // The delegate gets the upload id, the new offset and fromPath, which is what a following
    // uploadFileChunk call takes.
    if (delegate_.uploadedFileChunk)
        delegate_.uploadedFileChunk(*this, uploadId, newOffset, info(request, "fromPath"), expires);
}

void DBRestClient::requestChunkedUploadProgress(DBRequest& request)
{
    if (delegate_.uploadFileChunkProgress)
        delegate_.uploadFileChunkProgress(*this, request.uploadProgress(), info(request, "upload_id"),
            infoOffset(request), info(request, "fromPath"));
}

void DBRestClient::uploadFileFromUploadId(const std::string& filename, const std::string& toPath,
    std::optional<std::string> parentRev, const std::string& uploadId)
{
    // The commit always sends overwrite false and mute 1, plus parent_rev when given.
    Dictionary params {{"upload_id", uploadId}, {"overwrite", "false"}};
    if (parentRev)
        params.set("parent_rev", *parentRev);
    params.set("mute", "1");
    // Joins with exactly one slash: "/a" with "f" gives "/a/f", and "/a/" with "f" gives "/a/f"
    // too.
    std::string destination = (toPath.ends_with('/') ? toPath : toPath + "/") + filename;
    auto started = startRequest(
        requestWithHost(session_->contentHost(), "/commit_chunked_upload/" + root_ + destination, params, "POST"),
        &DBRestClient::requestDidUploadFromUploadId);
    // requestDidUploadFromUploadId reads destPath and uploadId back from this user info.
    Dictionary userInfo {{"uploadId", uploadId}, {"destPath", destination}};
    if (parentRev)
        userInfo.set("parentRev", std::move(*parentRev));
    started->setUserInfo(std::move(userInfo));
}

void DBRestClient::requestDidUploadFromUploadId(DBRequest& request)
{
    auto held = request.shared_from_this();
    removeRequest(request);
    auto answer = request.parseResponseAsType(Value::Kind::Dictionary);
    // There is no authorisation check. metadataOf gives empty metadata when the answer is not an
    // object.
    if (reportFailure(*this, request, delegate_.uploadFromUploadIdFailedWithError, false))
        return;
    if (delegate_.uploadedFileFromUploadId)
        delegate_.uploadedFileFromUploadId(
            *this, info(request, "destPath"), info(request, "uploadId"), metadataOf(answer));
}

} // namespace vemo

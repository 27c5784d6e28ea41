// The REST operations of DBRestClient other than uploads: each builds one request, keeps it, and
// turns its answer into one delegate call.

#include "DBRestClient_p.h"
#include "vemo/core/EventLoop.h"
#include "vemo/core/Text.h"
#include "vemo/dropbox/DBLog.h"
#include "vemo/dropbox/DBRestClient.h"
#include "vemo/dropbox/DBSession.h"

namespace vemo {
namespace {

using detail::info;
using detail::metadataOf;
using detail::reportFailure;

// Builds the error for an answer that arrived but does not have the shape the completion expects.
// It carries the request's user info, so the delegate can tell which call the error belongs to.
Error unexpectedResponse(const DBRequest& request)
{
    return Error(DBClientErrorDomain, DBClientErrorUnexpectedResponse, {}, nullptr, request.userInfo());
}

std::string header(const DBRequest& request, std::string_view name)
{
    // Gives "" when there is no response yet or the header is absent, so callers can pass the
    // result straight to delegates without checking it.
    return request.response() ? request.response()->valueForHTTPHeaderField(name).value_or("") : std::string();
}

// One metadata value per element, or nothing when an element is not an object.
std::optional<std::vector<DBMetadata>> metadataList(const List& list)
{
    // The result is all or nothing: for a list of two objects and the number 3, the 3 makes the
    // whole result nullopt rather than a two-element vector.
    std::vector<DBMetadata> result;
    for (const Value& element : list) {
        if (!element.dictionary())
            return std::nullopt;
        result.emplace_back(*element.dictionary());
    }
    return result;
}

// One parsed delta answer. The background stage of requestDidLoadDelta builds it and hands it to
// the loadedDeltaEntries callback.
struct DeltaPage {
    std::vector<DBDeltaEntry> entries;
    bool reset = false;
    std::string cursor;
    bool hasMore = false;
};

std::optional<DeltaPage> deltaPage(const Dictionary& answer)
{
    // Returns nothing when "entries" is missing or is not a list, or when any element is not a
    // list that DBDeltaEntry::fromList accepts. A single bad entry discards the whole page.
    const Value* entries = answer.find("entries");
    if (!entries || !entries->list())
        return std::nullopt;
    DeltaPage page;
    for (const Value& element : *entries->list()) {
        auto entry = element.list() ? DBDeltaEntry::fromList(*element.list()) : std::nullopt;
        if (!entry)
            return std::nullopt;
        page.entries.push_back(std::move(*entry));
    }
    // A flag is true only when its key is present, boolean and true. A missing or non-boolean
    // value reads as false.
    auto flag = [&](std::string_view key) {
        const Value* v = answer.find(key);
        return v && v->boolean() && *v->boolean();
    };
    page.reset = flag("reset");
    page.hasMore = flag("has_more");
    // The cursor stays "" when it is absent or is not text.
    if (const Value* cursor = answer.find("cursor"); cursor && cursor->text())
        page.cursor = *cursor->text();
    return page;
}

// Delivers an error without the authorisation check that reportFailure can run. It is used for
// answers that arrived but parsed wrongly, not for requests that failed.
void reportError(DBRestClient& client, const Error& error, const DBRestClientDelegate::Failure& failure)
{
    if (failure)
        failure(client, error);
}

} // namespace

// Picks the thumbnail format from the last four characters, ignoring case. "a.png" and "photo.GIF"
// give "PNG"; "photo.jpg" gives "JPEG", and so does ".png", which is shorter than five characters
// and is never looked at.
std::string DBRestClient::thumbnailFormat(std::string_view path)
{
    if (path.size() < 5)
        return "JPEG";
    std::string_view last = path.substr(path.size() - 4);
    return equalsIgnoringCase(last, ".png") || equalsIgnoringCase(last, ".gif") ? "PNG" : "JPEG";
}

// Requests.

void DBRestClient::loadMetadata(const std::string& path)
{
    // Passes no parameters at all. The hash and rev variants, by contrast, always pass a
    // dictionary, which may be empty.
    loadMetadataWithParams(path, std::nullopt);
}

void DBRestClient::loadMetadataWithHash(const std::string& path, std::optional<std::string> hash)
{
    Dictionary params;
    if (hash)
        params.set("hash", std::move(*hash));
    loadMetadataWithParams(path, std::move(params));
}

void DBRestClient::loadMetadataAtRev(const std::string& path, std::optional<std::string> rev)
{
    Dictionary params;
    if (rev)
        params.set("rev", std::move(*rev));
    loadMetadataWithParams(path, std::move(params));
}

void DBRestClient::loadMetadataWithParams(const std::string& path, std::optional<Dictionary> params)
{
    auto request = startRequest(requestWithHost(session().apiHost(), "/metadata/" + root() + path, params),
        &DBRestClient::requestDidLoadMetadata);
    // The user info gets the path plus every query parameter. For example, path "/a" with hash
    // "h1" gives {path:"/a", hash:"h1"}. requestDidLoadMetadata reads "path" back for the 304
    // case.
    Dictionary userInfo {{"path", path}};
    if (params) {
        for (const auto& [name, value] : *params)
            userInfo.set(name, value);
    }
    request->setUserInfo(std::move(userInfo));
}

void DBRestClient::loadDelta(std::optional<std::string> cursor)
{
    Dictionary params;
    if (cursor)
        params.set("cursor", std::move(*cursor));
    // The same parameters become the user info, so the request carries only the cursor, or nothing
    // on a call without one.
    auto request = startRequest(
        requestWithHost(session().apiHost(), "/delta", params, "POST"), &DBRestClient::requestDidLoadDelta);
    request->setUserInfo(std::move(params));
}

void DBRestClient::loadFile(const std::string& path, const std::string& destinationPath)
{
    loadFile(path, std::nullopt, destinationPath);
}

void DBRestClient::loadFile(const std::string& path, std::optional<std::string> rev, const std::string& destinationPath)
{
    Dictionary params;
    Dictionary userInfo {{"path", path}, {"destinationPath", destinationPath}};
    // rev goes into the query and into the user info alike. This is the only load registered under
    // Collection::Load, keyed by path.
    if (rev) {
        params.set("rev", *rev);
        userInfo.set("rev", *rev);
    }
    auto request = startRequest(requestWithHost(session().contentHost(), "/files/" + root() + path, params),
        &DBRestClient::requestDidLoadFile, Collection::Load, path);
    // requestDidLoadFile and requestLoadProgress both read this file name back as the destination
    // they report.
    request->setResultFilename(destinationPath);
    // Download progress goes to requestLoadProgress while the request runs.
    request->setDownloadProgress(boundOperation(&DBRestClient::requestLoadProgress));
    request->setUserInfo(std::move(userInfo));
}

void DBRestClient::loadThumbnail(
    const std::string& path, std::optional<std::string> size, const std::string& destinationPath)
{
    // The format comes from the path's extension. size, when given, is sent and also kept in the
    // user info.
    Dictionary params {{"format", thumbnailFormat(path)}};
    Dictionary userInfo {{"root", root()}, {"path", path}, {"destinationPath", destinationPath}};
    if (size) {
        params.set("size", *size);
        userInfo.set("size", *size);
    }
    // The request is registered under Collection::ImageLoad, keyed by thumbnailKeyForPath; an
    // absent size is passed as "".
    auto request = startRequest(requestWithHost(session().contentHost(), "/thumbnails/" + root() + path, params),
        &DBRestClient::requestDidLoadThumbnail, Collection::ImageLoad, thumbnailKeyForPath(path, size.value_or("")));
    request->setResultFilename(destinationPath);
    request->setUserInfo(std::move(userInfo));
}

void DBRestClient::loadRevisionsForFile(const std::string& path, long limit)
{
    // rev_limit is sent as decimal text, while the user info keeps limit as an integer.
    auto request = startRequest(requestWithHost(session().apiHost(), "/revisions/" + root() + path,
                                    Dictionary {{"rev_limit", std::to_string(limit)}}),
        &DBRestClient::requestDidLoadRevisions);
    request->setUserInfo({{"path", path}, {"limit", static_cast<std::int64_t>(limit)}});
}

void DBRestClient::restoreFile(const std::string& path, const std::string& rev)
{
    auto request
        = startRequest(requestWithHost(session().apiHost(), "/restore/" + root() + path, Dictionary {{"rev", rev}}),
            &DBRestClient::requestDidRestoreFile);
    request->setUserInfo({{"path", path}, {"rev", rev}});
}

namespace {
// Shared by moveFrom and copyFrom. The same dictionary serves as POST parameters and as user info,
// and both completions read "from_path" from it.
Dictionary moveParams(const std::string& root, const std::string& from, const std::string& to)
{
    return {{"root", root}, {"from_path", from}, {"to_path", to}};
}
} // namespace

void DBRestClient::moveFrom(const std::string& fromPath, const std::string& toPath)
{
    Dictionary params = moveParams(root(), fromPath, toPath);
    startRequest(
        requestWithHost(session().apiHost(), "/fileops/move", params, "POST"), &DBRestClient::requestDidMovePath)
        ->setUserInfo(std::move(params));
}

void DBRestClient::copyFrom(const std::string& fromPath, const std::string& toPath)
{
    Dictionary params = moveParams(root(), fromPath, toPath);
    startRequest(
        requestWithHost(session().apiHost(), "/fileops/copy", params, "POST"), &DBRestClient::requestDidCopyPath)
        ->setUserInfo(std::move(params));
}

void DBRestClient::createCopyRef(const std::string& path)
{
    startRequest(requestWithHost(session().apiHost(), "/copy_ref/" + root() + path, std::nullopt, "POST"),
        &DBRestClient::requestDidCreateCopyRef)
        ->setUserInfo({{"path", path}});
}

void DBRestClient::copyFromRef(const std::string& copyRef, const std::string& toPath)
{
    // These parameters also become the user info; requestDidCopyFromRef reads "from_copy_ref" back
    // from it.
    Dictionary params {{"from_copy_ref", copyRef}, {"root", root()}, {"to_path", toPath}};
    startRequest(
        requestWithHost(session().apiHost(), "/fileops/copy/", params, "POST"), &DBRestClient::requestDidCopyFromRef)
        ->setUserInfo(std::move(params));
}

void DBRestClient::deletePath(const std::string& path)
{
    // The user info keeps "path" for requestDidDeletePath.
    Dictionary params {{"root", root()}, {"path", path}};
    startRequest(
        requestWithHost(session().apiHost(), "/fileops/delete", params, "POST"), &DBRestClient::requestDidDeletePath)
        ->setUserInfo(std::move(params));
}

void DBRestClient::createFolder(const std::string& path)
{
    Dictionary params {{"root", root()}, {"path", path}};
    startRequest(requestWithHost(session().apiHost(), "/fileops/create_folder", params, "POST"),
        &DBRestClient::requestDidCreateDirectory)
        ->setUserInfo(std::move(params));
}

void DBRestClient::loadAccountInfo()
{
    // Account info has no path, so the user info records only the root in use.
    startRequest(
        requestWithHost(session().apiHost(), "/account/info", std::nullopt), &DBRestClient::requestDidLoadAccountInfo)
        ->setUserInfo({{"root", root()}});
}

void DBRestClient::searchPath(const std::string& path, const std::string& keyword)
{
    // The path and keyword are kept so that requestDidSearchPath can hand both back to the
    // delegate.
    startRequest(requestWithHost(session().apiHost(), "/search/" + root() + path, Dictionary {{"query", keyword}}),
        &DBRestClient::requestDidSearchPath)
        ->setUserInfo({{"path", path}, {"keyword", keyword}});
}

void DBRestClient::loadSharableLinkForFile(const std::string& path, bool shortUrl)
{
    // short_url is sent as the text "true" or "false".
    startRequest(requestWithHost(session().apiHost(), "/shares/" + root() + path,
                     Dictionary {{"short_url", shortUrl ? "true" : "false"}}),
        &DBRestClient::requestDidLoadSharableLink)
        ->setUserInfo({{"path", path}});
}

void DBRestClient::loadStreamableURLForFile(const std::string& path)
{
    startRequest(requestWithHost(session().apiHost(), "/media/" + root() + path, std::nullopt),
        &DBRestClient::requestDidLoadStreamableURL)
        ->setUserInfo({{"path", path}});
}

// Answers. Each completion first takes its request out of its collection (so that a callback may
// even destroy the client), then makes its one delegate call.

void DBRestClient::requestDidLoadMetadata(DBRequest& request)
{
    // held keeps the request alive after removeRequest drops the client's hold. Both lambdas
    // capture it, so it also lives through the background parse.
    auto held = request.shared_from_this();
    removeRequest(request);
    // This test comes before the failure check, so a 304 answer ends with metadataUnchangedAtPath
    // and never reaches the failure callback.
    if (request.statusCode() == 304) {
        if (delegate_.metadataUnchangedAtPath)
            delegate_.metadataUnchangedAtPath(*this, info(request, "path"));
        return;
    }
    if (reportFailure(*this, request, delegate_.loadMetadataFailedWithError, true))
        return;
    // The JSON is turned into DBMetadata by the first lambda, off the calling flow. The second
    // lambda then delivers the result or the error.
    performInBackground(
        [held]() -> std::optional<DBMetadata> {
            auto json = held->resultJSON();
            if (!json || !json->dictionary())
                return std::nullopt;
            return DBMetadata(*json->dictionary());
        },
        [wanted = continuation(), held](std::optional<DBMetadata> metadata) {
            // wanted() yields the client, or null once it is gone. With null, the parsed result is
            // dropped and no delegate is called.
            DBRestClient* self = wanted();
            if (!self)
                return;
            DBRestClient& client = *self;
            // nullopt means the answer was not a JSON object. It is reported as an unexpected
            // response, without the authorisation check.
            if (!metadata) {
                DBLoggingWarning("DropboxSDK: error parsing metadata");
                reportError(client, unexpectedResponse(*held), client.delegate_.loadMetadataFailedWithError);
            } else if (client.delegate_.loadedMetadata) {
                client.delegate_.loadedMetadata(client, *metadata);
            }
        });
}

void DBRestClient::requestDidLoadDelta(DBRequest& request)
{
    auto held = request.shared_from_this();
    removeRequest(request);
    if (reportFailure(*this, request, delegate_.loadDeltaFailedWithError, true))
        return;
    performInBackground(
        [held]() -> std::optional<DeltaPage> {
            // A page needs an object answer whose entries all parse. Anything else comes out as
            // nullopt and is reported below as an unexpected response.
            auto answer = held->parseResponseAsType(Value::Kind::Dictionary);
            return answer ? deltaPage(*answer->dictionary()) : std::nullopt;
        },
        [wanted = continuation(), held](std::optional<DeltaPage> page) {
            DBRestClient* self = wanted();
            if (!self)
                return;
            DBRestClient& client = *self;
            if (!page) {
                DBLoggingWarning("DropboxSDK: error parsing metadata");
                reportError(client, unexpectedResponse(*held), client.delegate_.loadDeltaFailedWithError);
            } else if (client.delegate_.loadedDeltaEntries) {
                // reset, cursor and hasMore are passed as parsed; when absent they default to
                // false, "" and false.
                client.delegate_.loadedDeltaEntries(client, page->entries, page->reset, page->cursor, page->hasMore);
            }
        });
}

void DBRestClient::requestDidLoadFile(DBRequest& request)
{
    auto held = request.shared_from_this();
    removeRequest(request);
    if (reportFailure(*this, request, delegate_.loadFileFailedWithError, true))
        return;
    // The destination is "" when no result file name was set.
    std::string destination = request.resultFilename().value_or("");
    std::string contentType = header(request, "Content-Type");
    // Only the first callback that is set runs, in this order. For example, with loadedFile and
    // loadedFileContentType both set, only loadedFile runs. The metadata variant gets empty
    // metadata when xDropboxMetadataJSON() has none.
    const auto& d = delegate_;
    if (d.loadedFile)
        d.loadedFile(*this, destination);
    else if (d.loadedFileContentTypeMetadata)
        d.loadedFileContentTypeMetadata(
            *this, destination, contentType, DBMetadata(request.xDropboxMetadataJSON().value_or(Dictionary {})));
    else if (d.loadedFileContentType)
        d.loadedFileContentType(*this, destination, contentType);
    else if (d.loadedFileContentTypeETag)
        d.loadedFileContentTypeETag(*this, destination, contentType, header(request, "Etag"));
}

void DBRestClient::requestLoadProgress(DBRequest& request)
{
    // This runs while the download is still in progress, so unlike the completions it leaves the
    // request in its collection.
    if (delegate_.loadProgress)
        delegate_.loadProgress(*this, request.downloadProgress(), request.resultFilename().value_or(""));
}

void DBRestClient::requestDidLoadThumbnail(DBRequest& request)
{
    auto held = request.shared_from_this();
    removeRequest(request);
    if (reportFailure(*this, request, delegate_.loadThumbnailFailedWithError, true))
        return;
    std::string destination = request.resultFilename().value_or("");
    // loadedThumbnailMetadata takes precedence over loadedThumbnail. The metadata is empty when
    // the request has no X-Dropbox metadata JSON.
    if (delegate_.loadedThumbnailMetadata)
        delegate_.loadedThumbnailMetadata(
            *this, destination, DBMetadata(request.xDropboxMetadataJSON().value_or(Dictionary {})));
    else if (delegate_.loadedThumbnail)
        delegate_.loadedThumbnail(*this, destination);
}

void DBRestClient::requestDidLoadRevisions(DBRequest& request)
{
    auto held = request.shared_from_this();
    removeRequest(request);
    // The answer is parsed before reportFailure looks at request.error(), so any error the parse
    // leaves on the request is reported the same way. The authorisation check is skipped here.
    auto answer = request.parseResponseAsType(Value::Kind::List);
    if (reportFailure(*this, request, delegate_.loadRevisionsFailedWithError, false))
        return;
    // A list with any non-object element is reported as an unexpected response rather than
    // delivered in part.
    auto revisions = metadataList(*answer->list());
    if (!revisions)
        reportError(*this, unexpectedResponse(request), delegate_.loadRevisionsFailedWithError);
    else if (delegate_.loadedRevisions)
        delegate_.loadedRevisions(*this, *revisions, info(request, "path"));
}

void DBRestClient::requestDidRestoreFile(DBRequest& request)
{
    auto held = request.shared_from_this();
    removeRequest(request);
    // Parsing comes before the failure check, without the authorisation check. restoredFile gets
    // empty metadata when the answer is not an object.
    auto answer = request.parseResponseAsType(Value::Kind::Dictionary);
    if (reportFailure(*this, request, delegate_.restoreFileFailedWithError, false))
        return;
    if (delegate_.restoredFile)
        delegate_.restoredFile(*this, metadataOf(answer));
}

void DBRestClient::requestDidMovePath(DBRequest& request)
{
    auto held = request.shared_from_this();
    removeRequest(request);
    if (reportFailure(*this, request, delegate_.movePathFailedWithError, true))
        return;
    // movedPath gets the source path from the user info set by moveFrom; the metadata is empty
    // when the result is not an object.
    if (delegate_.movedPath)
        delegate_.movedPath(*this, info(request, "from_path"), metadataOf(request.resultJSON()));
}

void DBRestClient::requestDidCopyPath(DBRequest& request)
{
    auto held = request.shared_from_this();
    removeRequest(request);
    if (reportFailure(*this, request, delegate_.copyPathFailedWithError, true))
        return;
    // As with moves, the source path comes from the user info, and the metadata may be empty.
    if (delegate_.copiedPath)
        delegate_.copiedPath(*this, info(request, "from_path"), metadataOf(request.resultJSON()));
}

void DBRestClient::requestDidCreateCopyRef(DBRequest& request)
{
    auto held = request.shared_from_this();
    removeRequest(request);
    // Parsing comes before the failure check, so anything the parse records goes through
    // createCopyRefFailedWithError after the authorisation check.
    auto answer = request.parseResponseAsType(Value::Kind::Dictionary);
    if (reportFailure(*this, request, delegate_.createCopyRefFailedWithError, true))
        return;
    const Value* ref = answer->dictionary()->find("copy_ref");
    // A missing or non-text copy_ref counts as an unexpected response. createdCopyRefForPath,
    // which also gets the path, takes precedence over createdCopyRef.
    if (!ref || !ref->text())
        reportError(*this, unexpectedResponse(request), delegate_.createCopyRefFailedWithError);
    else if (delegate_.createdCopyRefForPath)
        delegate_.createdCopyRefForPath(*this, std::string(*ref->text()), info(request, "path"));
    else if (delegate_.createdCopyRef)
        delegate_.createdCopyRef(*this, std::string(*ref->text()));
}

void DBRestClient::requestDidCopyFromRef(DBRequest& request)
{
    auto held = request.shared_from_this();
    removeRequest(request);
    // The answer is parsed first; metadataOf turns an answer that is not an object into empty
    // metadata for copiedRef.
    auto answer = request.parseResponseAsType(Value::Kind::Dictionary);
    if (reportFailure(*this, request, delegate_.copyFromRefFailedWithError, true))
        return;
    if (delegate_.copiedRef)
        delegate_.copiedRef(*this, info(request, "from_copy_ref"), metadataOf(answer));
}

void DBRestClient::requestDidDeletePath(DBRequest& request)
{
    auto held = request.shared_from_this();
    removeRequest(request);
    if (reportFailure(*this, request, delegate_.deletePathFailedWithError, true))
        return;
    // deletedPath gets only the path, read back from the user info.
    if (delegate_.deletedPath)
        delegate_.deletedPath(*this, info(request, "path"));
}

void DBRestClient::requestDidCreateDirectory(DBRequest& request)
{
    auto held = request.shared_from_this();
    removeRequest(request);
    if (reportFailure(*this, request, delegate_.createFolderFailedWithError, true))
        return;
    auto json = request.resultJSON();
    // Folder creation needs an object answer; anything else is reported as an unexpected response.
    if (!json || !json->dictionary())
        reportError(*this, unexpectedResponse(request), delegate_.createFolderFailedWithError);
    else if (delegate_.createdFolder)
        delegate_.createdFolder(*this, DBMetadata(*json->dictionary()));
}

void DBRestClient::requestDidLoadAccountInfo(DBRequest& request)
{
    auto held = request.shared_from_this();
    removeRequest(request);
    if (reportFailure(*this, request, delegate_.loadAccountInfoFailedWithError, true))
        return;
    auto json = request.resultJSON();
    // The account info is built only from an object answer; any other shape is an unexpected
    // response.
    if (!json || !json->dictionary())
        reportError(*this, unexpectedResponse(request), delegate_.loadAccountInfoFailedWithError);
    else if (delegate_.loadedAccountInfo)
        delegate_.loadedAccountInfo(*this, DBAccountInfo(*json->dictionary()));
}

void DBRestClient::requestDidSearchPath(DBRequest& request)
{
    auto held = request.shared_from_this();
    removeRequest(request);
    if (reportFailure(*this, request, delegate_.searchFailedWithError, true))
        return;
    auto json = request.resultJSON();
    std::optional<std::vector<DBMetadata>> results;
    // Search never reports an unexpected response. results stays nullopt when the answer is not a
    // list or holds a non-object, and that nullopt goes to loadedSearchResults along with the path
    // and keyword.
    if (json && json->list())
        results = metadataList(*json->list());
    if (delegate_.loadedSearchResults)
        delegate_.loadedSearchResults(*this, results, info(request, "path"), info(request, "keyword"));
}

void DBRestClient::requestDidLoadSharableLink(DBRequest& request)
{
    auto held = request.shared_from_this();
    removeRequest(request);
    if (reportFailure(*this, request, delegate_.loadSharableLinkFailedWithError, true))
        return;
    auto json = request.resultJSON();
    // The link needs an object answer holding a text "url"; anything else is an unexpected
    // response.
    const Value* url = json && json->dictionary() ? json->dictionary()->find("url") : nullptr;
    if (!url || !url->text())
        reportError(*this, unexpectedResponse(request), delegate_.loadSharableLinkFailedWithError);
    else if (delegate_.loadedSharableLink)
        delegate_.loadedSharableLink(*this, std::string(*url->text()), info(request, "path"));
}

void DBRestClient::requestDidLoadStreamableURL(DBRequest& request)
{
    auto held = request.shared_from_this();
    removeRequest(request);
    if (reportFailure(*this, request, delegate_.loadStreamableURLFailedWithError, true))
        return;
    // Here parsing comes after the failure check. A missing, non-text or unparseable url reaches
    // loadedStreamableURL as nullopt rather than as an error.
    auto answer = request.parseResponseAsType(Value::Kind::Dictionary);
    const Value* text = answer ? answer->dictionary()->find("url") : nullptr;
    std::optional<URL> url = text && text->text() ? URL::parse(*text->text()) : std::nullopt;
    if (delegate_.loadedStreamableURL)
        delegate_.loadedStreamableURL(*this, url, info(request, "path"));
}

} // namespace vemo

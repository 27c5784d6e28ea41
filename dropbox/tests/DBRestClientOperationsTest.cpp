/*
 * Tests each DBRestClient operation against the service fixture: the method, path and parameters
 * it sends, and the one delegate callback it ends in. Recorder builds a delegate whose callbacks
 * append their names to one list and keep some of what they carried, and SetUp links a client,
 * installs that delegate and puts three files. run clears the recorder and the service's record,
 * starts one operation and waits until a callback has come and no request is left, after which
 * lastReceived returns the one request the service saw. Further tests cover malformed and
 * unchanged answers, delta parsing, which 401 answers reach the session delegate, the choice among
 * download callbacks, callbacks that end the client, and cancelling.
 */
#include "DBServiceFixture.h"
#include "vemo/dropbox/DBRestClient.h"
#include "vemo/dropbox/DBText.h"

#include <functional>

namespace vemo {
namespace {

// A delegate that records the name of every callback it receives (and what some carried).
struct Recorder {
    // Names in the order they arrived; SetUp also hands this vector to linkedClient, and the 401
    // test expects the session's notices to show up in it next to callback names.
    std::vector<std::string> calls;
    // Only failure callbacks add to it, one code each.
    std::vector<std::int64_t> errorCodes;
    std::optional<DBMetadata> metadata;
    std::vector<DBDeltaEntry> deltaEntries;
    // The latest string a callback carried: a path, a cursor with its flags, a content type, a
    // copy ref or a link.
    std::string text;

    DBRestClientDelegate delegate()
    {
        DBRestClientDelegate d;
        // Makes a failure callback that records both its name and the error's code.
        auto failure = [this](const char* name) {
            return [this, name](DBRestClient&, const Error& e) {
                calls.push_back(name);
                errorCodes.push_back(e.code());
            };
        };
        // The generic lambda accepts any callback's arguments and ignores them, keeping only the
        // name.
        auto named = [this](const char* name) { return [this, name](auto&&...) { calls.push_back(name); }; };
        d.loadedMetadata = [this](DBRestClient&, const DBMetadata& m) {
            calls.push_back("loadedMetadata");
            metadata = m;
        };
        d.metadataUnchangedAtPath = [this](DBRestClient&, const std::string& path) {
            calls.push_back("metadataUnchangedAtPath");
            text = path;
        };
        d.loadMetadataFailedWithError = failure("loadMetadataFailed");
        d.loadedDeltaEntries = [this](DBRestClient&, const std::vector<DBDeltaEntry>& entries, bool reset,
                                   const std::string& cursor, bool hasMore) {
            calls.push_back("loadedDeltaEntries");
            deltaEntries = entries;
            // Flags become suffixes: cursor "C7" with reset false and hasMore true gives "C7
            // more", as the delta test checks.
            text = cursor + (reset ? " reset" : "") + (hasMore ? " more" : "");
        };
        d.loadDeltaFailedWithError = failure("loadDeltaFailed");
        d.loadedAccountInfo = named("loadedAccountInfo");
        d.loadAccountInfoFailedWithError = failure("loadAccountInfoFailed");
        d.loadedFileContentTypeMetadata
            = [this](DBRestClient&, const std::string&, const std::string& contentType, const DBMetadata& m) {
                  calls.push_back("loadedFileContentTypeMetadata");
                  text = contentType;
                  metadata = m;
              };
        d.loadFileFailedWithError = failure("loadFileFailed");
        d.loadedThumbnailMetadata = named("loadedThumbnailMetadata");
        d.loadThumbnailFailedWithError = failure("loadThumbnailFailed");
        d.loadedRevisions = named("loadedRevisions");
        d.loadRevisionsFailedWithError = failure("loadRevisionsFailed");
        d.restoredFile = named("restoredFile");
        d.restoreFileFailedWithError = failure("restoreFileFailed");
        d.createdFolder = named("createdFolder");
        d.createFolderFailedWithError = failure("createFolderFailed");
        d.deletedPath = named("deletedPath");
        d.deletePathFailedWithError = failure("deletePathFailed");
        d.copiedPath = named("copiedPath");
        d.copyPathFailedWithError = failure("copyPathFailed");
        d.createdCopyRefForPath = [this](DBRestClient&, const std::string& ref, const std::string&) {
            calls.push_back("createdCopyRefForPath");
            text = ref;
        };
        d.createCopyRefFailedWithError = failure("createCopyRefFailed");
        d.copiedRef = named("copiedRef");
        d.copyFromRefFailedWithError = failure("copyFromRefFailed");
        d.movedPath = named("movedPath");
        d.movePathFailedWithError = failure("movePathFailed");
        d.loadedSearchResults = named("loadedSearchResults");
        d.searchFailedWithError = failure("searchFailed");
        d.loadedSharableLink = [this](DBRestClient&, const std::string& link, const std::string&) {
            calls.push_back("loadedSharableLink");
            text = link;
        };
        d.loadSharableLinkFailedWithError = failure("loadSharableLinkFailed");
        d.loadedStreamableURL = named("loadedStreamableURL");
        d.loadStreamableURLFailedWithError = failure("loadStreamableURLFailed");
        return d;
    }
};

class DBRestClientOperationsTest : public testing::DBServiceTest {
protected:
    void SetUp() override
    {
        DBServiceTest::SetUp();
        // If the base SetUp skipped the test or failed, nothing below would have a working service
        // to talk to.
        if (IsSkipped() || HasFatalFailure())
            return;
        client = linkedClient(recorder.calls);
        client->setDelegate(recorder.delegate());
        ASSERT_TRUE(createDirectory(folder() + "/Photos"));
        putFile("/a.txt", "hello");
        putFile("/Photos/x.GIF", "GIF89a");
        // The space and '#' in this name test how paths are escaped.
        putFile("/Photos/b c#d.png", "PNG");
    }
    // Runs the operation to its one callback.
    void run(const std::function<void()>& operation)
    {
        recorder.calls.clear();
        recorder.errorCodes.clear();
        // Clears the service's record so received() afterwards holds just this operation's
        // request.
        control("clear");
        operation();
        // Both conditions are needed: a callback can come while another request of the same
        // operation is still out.
        ASSERT_TRUE(runUntil([&] { return !recorder.calls.empty() && client->requestCount() == 0; }));
        settle(); // so that a second callback would be seen
    }
    // The one request the service received since the last run.
    Dictionary lastReceived()
    {
        auto list = received();
        EXPECT_EQ(list.size(), 1u);
        // On an empty list it returns an empty Dictionary rather than dereferencing nothing; the
        // size check has already failed.
        return list.empty() ? Dictionary {} : *list.back().dictionary();
    }

    Recorder recorder;
    std::unique_ptr<DBRestClient> client;
};

TEST_F(DBRestClientOperationsTest, EachOperationSendsItsRequestAndReportsItsAnswer)
{
    struct Case {
        const char* name;
        std::function<void(DBRestClient&)> start;
        const char* method;
        const char* path;
        Dictionary params;
        const char* callback;
    };
    std::string dest = scratch() + "/download";
    // Cases run in order and build on each other: /New is created, receives the copy b.txt, which
    // is moved to c.txt before /New is deleted, and the copy ref made here is used after the loop.
    const Case cases[] = {
        {"metadata", [](auto& c) { c.loadMetadata("/Photos"); }, "GET", "/1/metadata/dropbox/Photos", {},
            "loadedMetadata"},
        {"metadata at rev", [](auto& c) { c.loadMetadataAtRev("/a.txt", "nope"); }, "GET", "/1/metadata/dropbox/a.txt",
            {{"rev", "nope"}}, "loadMetadataFailed"},
        {"delta", [](auto& c) { c.loadDelta(std::nullopt); }, "POST", "/1/delta", {}, "loadedDeltaEntries"},
        {"delta with cursor", [](auto& c) { c.loadDelta("0"); }, "POST", "/1/delta", {{"cursor", "0"}},
            "loadedDeltaEntries"},
        {"file", [&](auto& c) { c.loadFile("/a.txt", dest); }, "GET", "/1/files/dropbox/a.txt", {},
            "loadedFileContentTypeMetadata"},
        {"thumbnail gif", [&](auto& c) { c.loadThumbnail("/Photos/x.GIF", "s", dest); }, "GET",
            "/1/thumbnails/dropbox/Photos/x.GIF", {{"format", "PNG"}, {"size", "s"}}, "loadedThumbnailMetadata"},
        {"thumbnail short path", [&](auto& c) { c.loadThumbnail("/a.b", std::nullopt, dest); }, "GET",
            "/1/thumbnails/dropbox/a.b", {{"format", "JPEG"}}, "loadThumbnailFailed"},
        {"revisions", [](auto& c) { c.loadRevisionsForFile("/a.txt"); }, "GET", "/1/revisions/dropbox/a.txt",
            {{"rev_limit", "10"}}, "loadedRevisions"},
        {"escaped path", [](auto& c) { c.loadSharableLinkForFile("/Photos/b c#d.png"); }, "GET",
            "/1/shares/dropbox/Photos/b c#d.png", {{"short_url", "true"}}, "loadedSharableLink"},
        {"long link", [](auto& c) { c.loadSharableLinkForFile("/a.txt", false); }, "GET", "/1/shares/dropbox/a.txt",
            {{"short_url", "false"}}, "loadedSharableLink"},
        {"media", [](auto& c) { c.loadStreamableURLForFile("/a.txt"); }, "GET", "/1/media/dropbox/a.txt", {},
            "loadedStreamableURL"},
        {"search", [](auto& c) { c.searchPath("/Photos", "x"); }, "GET", "/1/search/dropbox/Photos", {{"query", "x"}},
            "loadedSearchResults"},
        {"account", [](auto& c) { c.loadAccountInfo(); }, "GET", "/1/account/info", {}, "loadedAccountInfo"},
        {"create folder", [](auto& c) { c.createFolder("/New"); }, "POST", "/1/fileops/create_folder",
            {{"root", "dropbox"}, {"path", "/New"}}, "createdFolder"},
        {"copy", [](auto& c) { c.copyFrom("/a.txt", "/New/b.txt"); }, "POST", "/1/fileops/copy",
            {{"root", "dropbox"}, {"from_path", "/a.txt"}, {"to_path", "/New/b.txt"}}, "copiedPath"},
        {"move", [](auto& c) { c.moveFrom("/New/b.txt", "/New/c.txt"); }, "POST", "/1/fileops/move",
            {{"root", "dropbox"}, {"from_path", "/New/b.txt"}, {"to_path", "/New/c.txt"}}, "movedPath"},
        {"copy ref", [](auto& c) { c.createCopyRef("/a.txt"); }, "POST", "/1/copy_ref/dropbox/a.txt", {},
            "createdCopyRefForPath"},
        {"delete", [](auto& c) { c.deletePath("/New"); }, "POST", "/1/fileops/delete",
            {{"root", "dropbox"}, {"path", "/New"}}, "deletedPath"},
        {"missing", [](auto& c) { c.deletePath("/nothing"); }, "POST", "/1/fileops/delete", {}, "deletePathFailed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run([&] { c.start(*client); });
        EXPECT_EQ(recorder.calls, std::vector<std::string> {c.callback});
        Dictionary sent = lastReceived();
        EXPECT_EQ(*sent.find("method")->text(), c.method);
        EXPECT_EQ(*sent.find("path")->text(), c.path);
        const Dictionary& params = *sent.find("params")->dictionary();
        for (const auto& [name, value] : c.params)
            EXPECT_EQ(params.find(name) ? *params.find(name) : Value(), value) << name;
        EXPECT_EQ(*params.find("locale")->text(), DBRestClient::bestLanguage());
    }

    // The copy reference copies.
    std::string ref = recorder.text;
    run([&] { client->copyFromRef(ref, "/fromref.txt"); });
    EXPECT_EQ(recorder.calls, std::vector<std::string> {"copiedRef"});
    EXPECT_EQ(*lastReceived().find("path")->text(), "/1/fileops/copy/");
}

TEST_F(DBRestClientOperationsTest, AnUnchangedFolderAnswers304)
{
    run([&] { client->loadMetadata("/Photos"); });
    // The first listing's hash, sent back unchanged, should get the unchanged callback instead of
    // metadata.
    ASSERT_TRUE(recorder.metadata && recorder.metadata->hash());
    std::string hash = *recorder.metadata->hash();
    run([&] { client->loadMetadataWithHash("/Photos", hash); });
    EXPECT_EQ(recorder.calls, std::vector<std::string> {"metadataUnchangedAtPath"});
    EXPECT_EQ(recorder.text, "/Photos");
}

TEST_F(DBRestClientOperationsTest, AnswersOfTheWrongShapeFailWith1004)
{
    struct Case {
        const char* path;
        const char* body;
        std::function<void(DBRestClient&)> start;
        const char* callback;
    };
    const Case cases[] = {
        {"/1/metadata", "[1,2]", [](auto& c) { c.loadMetadata("/a.txt"); }, "loadMetadataFailed"},
        {"/1/delta", "[]", [](auto& c) { c.loadDelta(std::nullopt); }, "loadDeltaFailed"},
        {"/1/delta", "{\"entries\": 5}", [](auto& c) { c.loadDelta(std::nullopt); }, "loadDeltaFailed"},
        {"/1/account", "[]", [](auto& c) { c.loadAccountInfo(); }, "loadAccountInfoFailed"},
        {"/1/fileops/create_folder", "\"x\"", [](auto& c) { c.createFolder("/y"); }, "createFolderFailed"},
        {"/1/revisions", "[1]", [](auto& c) { c.loadRevisionsForFile("/a.txt"); }, "loadRevisionsFailed"},
        {"/1/revisions", "{}", [](auto& c) { c.loadRevisionsForFile("/a.txt"); }, "loadRevisionsFailed"},
        {"/1/shares", "[]", [](auto& c) { c.loadSharableLinkForFile("/a.txt"); }, "loadSharableLinkFailed"},
        {"/1/restore", "[]", [](auto& c) { c.restoreFile("/a.txt", "1"); }, "restoreFileFailed"},
        {"/1/copy_ref", "{}", [](auto& c) { c.createCopyRef("/a.txt"); }, "createCopyRefFailed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.body);
        // The body is URL-encoded through urlRepresentation, and substr(2) drops the leading "b=",
        // leaving only the encoded body; the 200 status makes it look like a successful answer.
        control("fail?path=" + std::string(c.path)
            + "&status=200&times=1&body=" + urlRepresentation({{"b", c.body}}).substr(2));
        run([&] { c.start(*client); });
        EXPECT_EQ(recorder.calls, std::vector<std::string> {c.callback});
        // Each wrong shape ends in the operation's failure callback with
        // DBClientErrorUnexpectedResponse as its code.
        EXPECT_EQ(recorder.errorCodes, std::vector<std::int64_t> {DBClientErrorUnexpectedResponse});
    }
    // At least one of the cases must have logged this parse error.
    EXPECT_TRUE(loggedLine("DropboxSDK: error parsing metadata"));

    // Where the answer's shape is allowed to vary, the callback still comes.
    control("fail?path=/1/media&status=200&times=1&body=%5B%5D");
    run([&] { client->loadStreamableURLForFile("/a.txt"); });
    EXPECT_EQ(recorder.calls, std::vector<std::string> {"loadedStreamableURL"});
}

TEST_F(DBRestClientOperationsTest, DeltaEntriesArriveInOrderWithCursorAndFlags)
{
    // Three entries, where the middle one carries metadata whose path differs in case from its
    // entry's path.
    control("fail?path=/1/delta&status=200&body="
        + urlRepresentation({{"b",
                                "{\"entries\": [[\"/a\", null], [\"/b\", {\"path\": \"/B\"}], [\"/c\", null]], "
                                "\"reset\": false, \"cursor\": \"C7\", \"has_more\": true}"}})
              .substr(2));
    run([&] { client->loadDelta("C6"); });
    ASSERT_EQ(recorder.deltaEntries.size(), 3u);
    // Entries keep the order of the answer.
    EXPECT_EQ(recorder.deltaEntries[0].lowercasePath(), "/a");
    EXPECT_EQ(recorder.deltaEntries[1].metadata()->path(), "/B");
    EXPECT_EQ(recorder.deltaEntries[2].lowercasePath(), "/c");
    // reset is false, so only the has_more flag adds a suffix.
    EXPECT_EQ(recorder.text, "C7 more");
}

TEST_F(DBRestClientOperationsTest, Only401AnswersOfCheckingOperationsReachTheSessionDelegate)
{
    struct Case {
        const char* fault;
        std::function<void(DBRestClient&)> start;
        std::vector<std::string> calls;
    };
    // The notice the session delegate is expected to record for this linked user.
    const std::string told = std::string("sessionDidReceiveAuthorizationFailure ") + kUid;
    // Only the delete and account-info cases expect the notice; a 401 from restore or revisions,
    // and a 403 from delete, reach the operation's callback alone.
    const Case cases[] = {
        {"fail?path=/1/fileops/delete&status=401&error=expired", [](auto& c) { c.deletePath("/a.txt"); },
            {told, "deletePathFailed"}},
        {"fail?path=/1/restore&status=401&error=expired", [](auto& c) { c.restoreFile("/a.txt", "1"); },
            {"restoreFileFailed"}},
        {"fail?path=/1/revisions&status=401&error=expired", [](auto& c) { c.loadRevisionsForFile("/a.txt"); },
            {"loadRevisionsFailed"}},
        {"fail?path=/1/fileops/delete&status=403&error=no", [](auto& c) { c.deletePath("/a.txt"); },
            {"deletePathFailed"}},
        {"expire", [](auto& c) { c.loadAccountInfo(); }, {told, "loadAccountInfoFailed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // Clears any fault left from the previous case before installing this one.
        control("heal");
        control(c.fault);
        run([&] { c.start(*client); });
        EXPECT_EQ(recorder.calls, c.calls);
    }
}

TEST_F(DBRestClientOperationsTest, TheFirstOfferedDownloadVariantIsTheOnlyOneCalled)
{
    std::string dest = scratch() + "/file";
    run([&] { client->loadFile("/a.txt", dest); });
    // The file's content type and metadata come through loadedFileContentTypeMetadata.
    EXPECT_EQ(recorder.text, "text/plain");
    EXPECT_EQ(recorder.metadata->path(), "/a.txt");

    // The delegate now offers both loadedFile and loadedFileContentTypeMetadata, and only
    // loadedFile is expected to be called.
    DBRestClientDelegate both = recorder.delegate();
    both.loadedFile = [this](DBRestClient&, const std::string&) { recorder.calls.push_back("loadedFile"); };
    client->setDelegate(both);
    run([&] { client->loadFile("/a.txt", dest); });
    EXPECT_EQ(recorder.calls, std::vector<std::string> {"loadedFile"});

    // A delegate offering only the ETag variant, whose ETag is expected to start with a double
    // quote.
    DBRestClientDelegate etag;
    etag.loadedFileContentTypeETag = [this](DBRestClient&, const std::string&, const std::string&,
                                         const std::string& e) { recorder.calls.push_back("eTag " + e); };
    client->setDelegate(etag);
    run([&] { client->loadFile("/a.txt", dest); });
    ASSERT_EQ(recorder.calls.size(), 1u);
    // rfind with position 0 matches only at the start, so this checks a prefix.
    EXPECT_EQ(recorder.calls[0].rfind("eTag \"", 0), 0u);
}

TEST_F(DBRestClientOperationsTest, ACallbackMayEndTheClient)
{
    // Both kinds of completion: at once, and after parsing in the background.
    const std::function<void(DBRestClient&)> operations[] = {
        [](DBRestClient& c) { c.loadAccountInfo(); },
        [](DBRestClient& c) { c.loadMetadata("/Photos"); },
    };
    for (const auto& operation : operations) {
        // A fresh client per operation, since the previous one was destroyed by its own callback.
        client = DBRestClient::create(session, kUid);
        int calls = 0;
        // The callback's own closure ends with the client: nothing of it is touched afterwards.
        auto end = [&](auto&&...) {
            ++calls;
            // Resets the fixture's client from inside the callback, so the loop's next pass must
            // create a new one.
            client.reset();
        };
        DBRestClientDelegate d;
        d.loadedMetadata = end;
        d.loadMetadataFailedWithError = end;
        d.loadedAccountInfo = end;
        d.loadAccountInfoFailedWithError = end;
        client->setDelegate(d);
        operation(*client);
        ASSERT_TRUE(runUntil([&] { return calls > 0; }));
        settle();
        // Exactly one callback, with nothing more reported after the client has gone.
        EXPECT_EQ(calls, 1);
    }
}

TEST_F(DBRestClientOperationsTest, CancellingAllStopsAnAnswerStillBeingParsed)
{
    // Metadata and delta answers are parsed in the background after their request has ended; a
    // cancelAllRequests() in between means no callback.
    const std::function<void(DBRestClient&)> operations[] = {
        [](DBRestClient& c) { c.loadMetadata("/Photos"); },
        [](DBRestClient& c) { c.loadDelta(std::nullopt); },
    };
    for (const auto& operation : operations) {
        recorder.calls.clear();
        bool ended = false;
        // Told when the request ends, after its completion has started the parse.
        DBRequest::setNetworkRequestDelegate({.networkRequestStarted = {}, .networkRequestStopped = [&] {
                                                  client->cancelAllRequests();
                                                  ended = true;
                                              }});
        operation(*client);
        ASSERT_TRUE(runUntil([&] { return ended; }));
        DBRequest::setNetworkRequestDelegate({});
        settle();
        // The message after << is built only when the check fails, so front() is reached only on a
        // non-empty list.
        EXPECT_TRUE(recorder.calls.empty()) << recorder.calls.front();

        // Requests made afterwards report as usual.
        run([&] { operation(*client); });
        EXPECT_EQ(recorder.calls.size(), 1u);
    }
}

TEST_F(DBRestClientOperationsTest, ATransferCutShortFailsAndLeavesNoFile)
{
    putFile("/big.bin", std::string(64 * 1024, 'x'));
    std::string dest = scratch() + "/cut";
    // Cuts the transfer after the first 1000 of its 65536 bytes, once.
    control("drop?path=/1/files&after=1000&times=1");
    run([&] { client->loadFile("/big.bin", dest); });
    EXPECT_EQ(recorder.calls, std::vector<std::string> {"loadFileFailed"});
    EXPECT_FALSE(fileExists(dest));

    // A stalled download is cancelled by its path once its temporary file is there: no callback,
    // nothing left.
    control("stall?path=/1/files&seconds=1&times=1");
    recorder.calls.clear();
    client->loadFile("/big.bin", dest);
    EXPECT_EQ(client->requestCount(), 1u);
    auto partial = [&] {
        // The temporary download file is named after the destination with a leading dot, so a name
        // starting ".cut." shows a partial download.
        auto names = contentsOfDirectory(scratch());
        return names
            && std::any_of(names->begin(), names->end(), [](const auto& name) { return name.starts_with(".cut."); });
    };
    // Polls until the partial file exists, so the cancel meets a download that has started
    // writing.
    ASSERT_TRUE(runUntilPolled(partial));
    client->cancelFileLoad("/big.bin");
    EXPECT_EQ(client->requestCount(), 0u);
    // The partial file is gone right after the cancel, and stays gone after the stall ends.
    EXPECT_FALSE(partial());
    settle();
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_FALSE(fileExists(dest));
    EXPECT_FALSE(partial());
}

} // namespace
} // namespace vemo

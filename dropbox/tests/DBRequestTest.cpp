// The request engine against the loopback HTTPS server (testing/http_test_server.py), with the
// test CA put in place of the pinned roots, except where the pinned roots themselves are tested.
#include "vemo/dropbox/DBRequest.h"

#include "vemo/core/RunLoop.h"
#include "vemo/dropbox/DBLog.h"
#include "vemo/platform/Files.h"
#include "vemo/platform/PosixError.h"
#include "vemo/platform/URLError.h"
#include "vemo/testing/ScopedEnvironment.h"
#include "vemo/testing/TestHTTPServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace vemo {
namespace {

std::string bytesText(const Data& data)
{
    return std::string(data.begin(), data.end());
}

// The test server's generated body: byte i is i % 251.
Data pattern(std::size_t length)
{
    // Must match the server's generator byte for byte, since whole downloads and uploads are
    // compared against it.
    Data data(length);
    for (std::size_t i = 0; i < length; ++i)
        data[i] = static_cast<std::uint8_t>(i % 251);
    return data;
}

std::vector<std::string> folderContents(const std::string& folder)
{
    // A folder that cannot be listed gives an empty list; sorting makes comparisons independent of
    // directory order.
    auto names = contentsOfDirectory(folder);
    std::vector<std::string> sorted = names ? *names : std::vector<std::string> {};
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

// What the target and the observer were told.
struct Outcome {
    // Each counter is bumped by one callback installed in start or SetUp; done() ends the run at
    // the first completion or failure.
    int completions = 0;
    int failures = 0;
    int downloadProgressCalls = 0;
    double lastDownloadProgress = 0;
    int started = 0;
    int stopped = 0;
    bool done() const { return completions + failures > 0; }
};

class DBRequestTest : public testing::TestHTTPServerSuite {
protected:
    void SetUp() override
    {
        // The base suite comes first, since the URLs and certificates used here come from its
        // server.
        TestHTTPServerSuite::SetUp();
        // mkdtemp replaces the X's in place, so the buffer must be writable; a fresh folder per
        // test means listings show only what that test's request left behind.
        char pattern[] = "/tmp/dbrequest-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        scratch_ = pattern;
        // Messages reach the callback already formatted with their level, and tests compare them
        // word for word.
        DBLoggingSetCallback([this](DBLoggingLevel, std::string_view message) { logged.emplace_back(message); });
        // The delegate counts network-activity starts and stops; tests expect one of each per
        // request.
        DBRequest::setNetworkRequestDelegate({[this] { ++outcome.started; }, [this] { ++outcome.stopped; }});
    }
    void TearDown() override
    {
        // Both hooks capture this fixture, so they are cleared before it is destroyed.
        DBRequest::setNetworkRequestDelegate({});
        DBLoggingSetCallback({});
        (void)removeItem(scratch_);
    }

    std::string scratch(std::string_view name) const { return appendingPathComponent(scratch_, name); }
    const std::string& scratchFolder() const { return scratch_; }

    static std::vector<Data> testAnchors()
    {
        auto anchors = certificatesFromPEMFile(server().certificate("ca.pem"));
        // Empty when the PEM cannot be read, which makes every TLS request fail trust.
        return anchors ? *anchors : std::vector<Data> {};
    }

    // A request to the path on the listener, trusting the test CA unless told otherwise.
    std::shared_ptr<DBRequest> start(const std::string& path, const std::string& listener = "https", bool testCA = true,
        URLRequest* custom = nullptr)
    {
        // A custom request wins over the path; otherwise the URL for the path on the named
        // listener is built.
        URLRequest request = custom ? *custom : URLRequest(*URL::parse(server().url(path, listener)));
        DBRequestTarget target;
        target.completion = [this](DBRequest&) { ++outcome.completions; };
        auto r = DBRequest::create(std::move(request), std::move(target));
        r->setFailure([this](DBRequest&) { ++outcome.failures; });
        r->setDownloadProgress([this](DBRequest& request) {
            ++outcome.downloadProgressCalls;
            outcome.lastDownloadProgress = request.downloadProgress();
        });
        // Every error should carry this user info, as the failure tests check.
        r->setUserInfo(Dictionary {{"path", "/caller/path"}});
        // Without test anchors the pinned roots apply, which the test server's certificates do not
        // satisfy.
        if (testCA)
            r->setAnchorCertificates(testAnchors());
        return r;
    }
    bool runUntilDone()
    {
        // Returns false when 60 s pass with neither completion nor failure.
        return RunLoop::current().runUntil([this] { return outcome.done(); }, 60s);
    }
    // The predicate is never true, so the loop runs the whole duration and any late callback gets
    // its chance to arrive.
    static void runFor(EventLoop::Duration duration)
    {
        (void)RunLoop::current().runUntil([] { return false; }, duration);
    }

    Outcome outcome;
    std::vector<std::string> logged;

private:
    std::string scratch_;
};

TEST_F(DBRequestTest, ADownloadReplacesTheDestinationWithExactlyTheBody)
{
    VEMO_REQUIRE_TEST_CERTS(server());
    std::string destination = scratch("photo.jpg");
    ASSERT_TRUE(writeFileAtomically(destination, std::string_view("old content")));
    auto request = start("/large?bytes=300000");
    request->setResultFilename(destination);
    std::vector<std::string> duringTransfer;
    // Replaces start's progress callback and records the folder only at the first call, while the
    // body is still streaming.
    request->setDownloadProgress([&](DBRequest&) {
        if (duringTransfer.empty())
            duringTransfer = folderContents(scratchFolder());
    });
    ASSERT_TRUE(runUntilDone());
    EXPECT_EQ(outcome.completions, 1);
    EXPECT_EQ(outcome.failures, 0);
    EXPECT_FALSE(request->error());
    EXPECT_EQ(request->statusCode(), 200);
    EXPECT_EQ(request->downloadProgress(), 1.0);
    EXPECT_FALSE(request->resultData()); // the body went to the file only
    auto written = readFile(destination);
    ASSERT_TRUE(written);
    EXPECT_TRUE(*written == pattern(300000));
    // Only the destination remains: the temporary file took its place and is gone.
    EXPECT_EQ(folderContents(scratchFolder()), std::vector<std::string> {"photo.jpg"});
    // While it streamed, the body went to a hidden file beside the destination.
    ASSERT_EQ(duringTransfer.size(), 2u);
    // The temporary name begins with a dot, the destination's name and another dot, and sorts
    // first because '.' sorts before letters.
    EXPECT_EQ(duringTransfer[0].rfind(".photo.jpg.", 0), 0u) << duringTransfer[0];
    // One network-activity start and one stop for the one request.
    EXPECT_EQ(outcome.started, 1);
    EXPECT_EQ(outcome.stopped, 1);
    EXPECT_TRUE(logged.empty());
}

TEST_F(DBRequestTest, InMemoryBodiesAndUploadProgress)
{
    VEMO_REQUIRE_TEST_CERTS(server());
    // The endpoint sends the body back, so the in-memory result must equal what was uploaded.
    URLRequest post(*URL::parse(server().url("/echo-body", "https")), "POST");
    post.HTTPBody = pattern(200000);
    double lastUpload = 0;
    auto request = start("", "https", true, &post);
    request->setUploadProgress([&](DBRequest& r) { lastUpload = r.uploadProgress(); });
    ASSERT_TRUE(runUntilDone());
    EXPECT_EQ(outcome.completions, 1);
    ASSERT_TRUE(request->resultData());
    EXPECT_TRUE(*request->resultData() == pattern(200000));
    EXPECT_EQ(lastUpload, 1.0);
    EXPECT_EQ(request->uploadProgress(), 1.0);
}

TEST_F(DBRequestTest, AStreamedBodyIsReadAgainFromTheSourcePathWhenItMustBeResent)
{
    // Over plain HTTP: the server closes a reused connection without answering, and the client
    // sends the request again on a new one, asking for the body again.
    std::string source = scratch("upload.bin");
    ASSERT_TRUE(writeFileAtomically(source, pattern(300000)));
    // Without a source path the body cannot be reopened for the resend, so the request fails with
    // a warning.
    for (bool withSource : {true, false}) {
        SCOPED_TRACE(withSource ? "with a source path" : "without one");
        outcome = {};
        logged.clear();
        // A first request opens the connection that the server then drops when the second request
        // reuses it.
        start("/drop-reused", "http", false);
        ASSERT_TRUE(runUntilDone());
        // Reset so only the second request's outcome is counted.
        outcome = {};
        URLRequest put(*URL::parse(server().url("/drop-reused", "http")), "PUT");
        put.HTTPBodyFilePath = source;
        auto request = start("", "http", false, &put);
        if (withSource)
            request->setSourcePath(source);
        ASSERT_TRUE(runUntilDone());
        if (withSource) {
            EXPECT_EQ(outcome.completions, 1);
            ASSERT_TRUE(request->resultString());
            // The server reports the length it received, showing the whole body was sent again.
            EXPECT_NE(request->resultString()->find("\"bodyLength\": 300000"), std::string::npos);
            EXPECT_TRUE(logged.empty());
        } else {
            EXPECT_EQ(outcome.failures, 1);
            ASSERT_FALSE(logged.empty());
            EXPECT_EQ(logged[0], "[WARNING] DropboxSDK: need new body stream, but none available");
        }
    }
}

TEST_F(DBRequestTest, AnswersOtherThan200BecomeErrorsWithTheCallersUserInfo)
{
    VEMO_REQUIRE_TEST_CERTS(server());
    struct Row {
        const char* path;
        std::int64_t code;
        Dictionary userInfo;
        const char* logLine; // nullptr: none
    };
    // Each non-200 answer fails in the client error domain with its status as the code. A JSON
    // object body is merged into the caller's user info with its keys winning; a list, text or
    // empty body leaves the caller's user info. Every status but 304 logs exactly one line.
    const Row rows[] = {
        {"/status/404?body=%7B%22error%22%3A%22Not%20found%22%2C%22n%22%3A1%7D", 404,
            Dictionary {{"path", "/caller/path"}, {"error", "Not found"}, {"n", 1}},
            "[WARNING] DropboxSDK: error making request to /status/404 - (404) Not found"},
        // The body's entries replace the caller's of the same key.
        {"/status/400?body=%7B%22path%22%3A%22theirs%22%7D", 400, Dictionary {{"path", "theirs"}}, nullptr},
        {"/status/404?body=%5B%22error%22%5D", 404, Dictionary {{"path", "/caller/path"}}, nullptr},
        {"/status/500?body=not%20json", 500, Dictionary {{"path", "/caller/path"}}, nullptr},
        {"/status/503", 503, Dictionary {{"path", "/caller/path"}}, nullptr},
        {"/status/304", 304, Dictionary {{"path", "/caller/path"}}, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        outcome = {};
        logged.clear();
        // A failed status must create no file, so the scratch folder stays empty.
        std::string destination = scratch("never-written");
        auto request = start(row.path);
        request->setResultFilename(destination);
        ASSERT_TRUE(runUntilDone());
        EXPECT_EQ(outcome.failures, 1);
        EXPECT_EQ(outcome.completions, 0);
        ASSERT_TRUE(request->error());
        EXPECT_EQ(request->error()->domain(), DBClientErrorDomain);
        EXPECT_EQ(request->error()->code(), row.code);
        EXPECT_EQ(request->error()->userInfo(), row.userInfo);
        EXPECT_TRUE(folderContents(scratchFolder()).empty());
        if (row.code == 304) {
            EXPECT_TRUE(logged.empty());
        } else {
            ASSERT_EQ(logged.size(), 1u);
            if (row.logLine) {
                EXPECT_EQ(logged[0], row.logLine);
            }
        }
    }
}

TEST_F(DBRequestTest, TheMetadataHeaderGivesTheSizeWhenThereIsNoContentLength)
{
    VEMO_REQUIRE_TEST_CERTS(server());
    struct Row {
        const char* header; // the X-Dropbox-Metadata value, or nullptr
        int progressCalls; // 0 when no size is known
        std::optional<std::int64_t> errorCode;
    };
    // The chunked reply has no Content-Length, so only a size from the metadata header gives
    // progress: four chunks, four calls. Without the header there is no progress. When the
    // header's size differs from the bytes received, the download ends with a size-mismatch error
    // and the old file stays.
    const Row rows[] = {
        {"%7B%22bytes%22%3A4000%2C%22rev%22%3A%22a1%22%7D", 4, std::nullopt},
        {nullptr, 0, std::nullopt},
        {"%7B%22bytes%22%3A5000%7D", 4, DBClientErrorDownloadSizeMismatch},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.header ? row.header : "no header");
        outcome = {};
        std::string destination = scratch("file.bin");
        ASSERT_TRUE(writeFileAtomically(destination, std::string_view("old content")));
        std::string path = "/chunked?chunks=4&size=1000";
        if (row.header)
            path += std::string("&header=X-Dropbox-Metadata:") + row.header;
        auto request = start(path);
        request->setResultFilename(destination);
        ASSERT_TRUE(runUntilDone());
        EXPECT_EQ(outcome.downloadProgressCalls, row.progressCalls);
        auto content = readFile(destination);
        ASSERT_TRUE(content);
        if (row.errorCode) {
            ASSERT_TRUE(request->error());
            EXPECT_EQ(request->error()->code(), *row.errorCode);
            EXPECT_EQ(request->error()->domain(), DBClientErrorDomain);
            EXPECT_EQ(bytesText(*content), "old content");
        } else {
            EXPECT_FALSE(request->error());
            EXPECT_TRUE(*content == pattern(4000));
        }
        if (row.header) {
            ASSERT_TRUE(request->xDropboxMetadataJSON());
            EXPECT_TRUE(request->xDropboxMetadataJSON()->contains("bytes"));
        }
        // In every row, success or failure, only the destination remains.
        EXPECT_EQ(folderContents(scratchFolder()), std::vector<std::string> {"file.bin"});
    }
}

TEST_F(DBRequestTest, CancelRemovesTheTemporaryFileAndNothingIsCalledAfterwards)
{
    VEMO_REQUIRE_TEST_CERTS(server());
    std::string destination = scratch("slow.bin");
    ASSERT_TRUE(writeFileAtomically(destination, std::string_view("old content")));
    // A slow trickle keeps the request running when the first progress call cancels it.
    auto request = start("/trickle?bytes=40&interval_ms=20");
    request->setResultFilename(destination);
    std::size_t filesWhileRunning = 0;
    request->setDownloadProgress([&](DBRequest& r) {
        filesWhileRunning = folderContents(scratchFolder()).size();
        // Cancelling from inside the callback; afterwards neither completion nor failure may
        // follow.
        r.cancel();
    });
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return filesWhileRunning > 0; }, 60s));
    runFor(300ms);
    // The destination and the temporary file existed mid-transfer; after cancel only the
    // destination, unchanged.
    EXPECT_EQ(filesWhileRunning, 2u);
    EXPECT_EQ(outcome.completions + outcome.failures, 0);
    EXPECT_EQ(folderContents(scratchFolder()), std::vector<std::string> {"slow.bin"});
    EXPECT_EQ(bytesText(*readFile(destination)), "old content");
    EXPECT_EQ(outcome.started, 1);
    EXPECT_EQ(outcome.stopped, 1);
    // Cancelling an ended request tells nobody anything again.
    request->cancel();
    EXPECT_EQ(outcome.stopped, 1);
}

TEST_F(DBRequestTest, AResetMidBodyReportsTheConnectionErrorAndKeepsTheOldFile)
{
    VEMO_REQUIRE_TEST_CERTS(server());
    std::string destination = scratch("reset.bin");
    ASSERT_TRUE(writeFileAtomically(destination, std::string_view("old content")));
    // The server resets the connection partway through the body.
    auto request = start("/reset?after=100000");
    request->setResultFilename(destination);
    ASSERT_TRUE(runUntilDone());
    EXPECT_EQ(outcome.failures, 1);
    ASSERT_TRUE(request->error());
    EXPECT_EQ(request->error()->domain(), kURLErrorDomain);
    EXPECT_EQ(request->error()->userInfo(), (Dictionary {{"path", "/caller/path"}}));
    // Progress and the byte count both read zero after the failure.
    EXPECT_EQ(request->downloadProgress(), 0.0);
    EXPECT_EQ(request->bytesDownloaded(), 0);
    EXPECT_EQ(folderContents(scratchFolder()), std::vector<std::string> {"reset.bin"});
    EXPECT_EQ(bytesText(*readFile(destination)), "old content");
    ASSERT_FALSE(logged.empty());
    // Only the start of the line is fixed; the rest carries the connection error text.
    EXPECT_EQ(logged.back().rfind("[WARNING] DropboxSDK: error making request to /reset - (", 0), 0u) << logged.back();
}

TEST_F(DBRequestTest, ATemporaryFileThatCannotBeMadeFailsAtOnce)
{
    VEMO_REQUIRE_TEST_CERTS(server());
    auto request = start("/large?bytes=50000000");
    // The parent folder does not exist, so creating the temporary file beside the destination
    // fails with ENOENT.
    request->setResultFilename(scratch("no-such-folder/file.bin"));
    ASSERT_TRUE(runUntilDone());
    EXPECT_EQ(outcome.failures, 1);
    ASSERT_TRUE(request->error());
    EXPECT_EQ(request->error()->domain(), kPOSIXErrorDomain);
    EXPECT_EQ(request->error()->code(), ENOENT);
    EXPECT_EQ(request->error()->userInfo(), (Dictionary {{"path", "/caller/path"}}));
    // Stopped before any of the body was taken.
    EXPECT_EQ(request->bytesDownloaded(), 0);
    // Running on must bring no second failure from the rest of the body.
    runFor(100ms);
    EXPECT_EQ(outcome.failures, 1);
    EXPECT_EQ(outcome.stopped, 1);
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged[0],
        "[ERROR] DBRequest#connection:didReceiveData: Error creating temp file: (2) No such file or directory");
}

TEST_F(DBRequestTest, AMoveThatFailsLeavesTheDestinationAndNoTemporaryFile)
{
    VEMO_REQUIRE_TEST_CERTS(server());
    // A non-empty folder where the file should go: renaming a file over it fails.
    std::string destination = scratch("taken");
    // Creating the nested folder makes the destination a non-empty directory.
    ASSERT_TRUE(createDirectory(destination + "/inside"));
    auto request = start("/large?bytes=10000");
    request->setResultFilename(destination);
    ASSERT_TRUE(runUntilDone());
    EXPECT_EQ(outcome.failures, 1);
    ASSERT_TRUE(request->error());
    EXPECT_EQ(request->error()->domain(), kPOSIXErrorDomain);
    // Renaming a file over a directory fails with EISDIR.
    EXPECT_EQ(request->error()->code(), EISDIR);
    // The temporary file is removed after the failed rename.
    EXPECT_EQ(folderContents(scratchFolder()), std::vector<std::string> {"taken"});
    EXPECT_EQ(folderContents(destination), std::vector<std::string> {"inside"});
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged[0].rfind(
                  "[ERROR] DBRequest#connectionDidFinishLoading: error moving temp file to desired location: ", 0),
        0u);
}

// The half of the disk-full test that runs in a child process (this binary again) under a file
// size limit; it reports through its exit status and does nothing in an ordinary run.
TEST_F(DBRequestTest, DiskFullChild)
{
    // Set only by WriteFailuresEndWithError1002 before it starts this binary again.
    const char* url = std::getenv("VEMO_DBREQUEST_DISK_FULL_URL");
    if (!url)
        GTEST_SKIP() << "runs only as the child of WriteFailuresEndWithError1002";
    std::string destination = std::getenv("VEMO_DBREQUEST_DISK_FULL_FILE");
    // Going past the size limit raises SIGXFSZ, which would kill the process; with it ignored the
    // write fails with EFBIG instead, which the request must turn into its write-failed error.
    std::signal(SIGXFSZ, SIG_IGN);
    // A 64 KiB limit against a 1000000-byte download, so writing fails partway.
    rlimit limit {64 * 1024, 64 * 1024};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    URLRequest custom(*URL::parse(url));
    auto request = start("", "https", true, &custom);
    request->setResultFilename(destination);
    ASSERT_TRUE(runUntilDone());
    EXPECT_EQ(outcome.failures, 1);
    ASSERT_TRUE(request->error());
    EXPECT_EQ(request->error()->domain(), DBClientErrorDomain);
    EXPECT_EQ(request->error()->code(), DBClientErrorDownloadWriteFailed);
    EXPECT_EQ(request->error()->userInfo(), (Dictionary {{"path", "/caller/path"}}));
    runFor(100ms);
    EXPECT_EQ(outcome.failures, 1);
}

TEST_F(DBRequestTest, WriteFailuresEndWithError1002)
{
    VEMO_REQUIRE_TEST_CERTS(server());
    std::string destination = scratch("full.bin");
    ASSERT_TRUE(writeFileAtomically(destination, std::string_view("old content")));
    // The size limit must bind only a child, never this test process; the child re-runs this
    // binary with just DiskFullChild.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("VEMO_DBREQUEST_DISK_FULL_URL", server().url("/large?bytes=1000000", "https").c_str(), 1);
        ::setenv("VEMO_DBREQUEST_DISK_FULL_FILE", destination.c_str(), 1);
        ::execl("/proc/self/exe", "dropbox_tests", "--gtest_filter=DBRequestTest.DiskFullChild",
            static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit status 0 means every expectation in the child passed.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The child's temporary file is gone and the destination is untouched.
    EXPECT_EQ(folderContents(scratchFolder()), std::vector<std::string> {"full.bin"});
    EXPECT_EQ(bytesText(*readFile(destination)), "old content");
}

TEST_F(DBRequestTest, ParseResponseAsTypeWantsTheExpectedKind)
{
    VEMO_REQUIRE_TEST_CERTS(server());
    auto request = start("/status/200?body=%5B1%2C2%5D");
    ASSERT_TRUE(runUntilDone());
    EXPECT_EQ(outcome.completions, 1);
    // The parsed value comes back only when it has the asked kind.
    auto list = request->parseResponseAsType(Value::Kind::List);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->list()->size(), 2u);
    // Asking for the wrong kind returns nothing and sets an unexpected-response error carrying the
    // caller's user info.
    EXPECT_FALSE(request->parseResponseAsType(Value::Kind::Dictionary));
    ASSERT_TRUE(request->error());
    EXPECT_EQ(request->error()->code(), DBClientErrorUnexpectedResponse);
    EXPECT_EQ(request->error()->userInfo(), (Dictionary {{"path", "/caller/path"}}));
    // After that error the right kind also returns nothing, and still only one line was logged.
    EXPECT_FALSE(request->parseResponseAsType(Value::Kind::List));
    EXPECT_EQ(logged.size(), 1u);
}

TEST_F(DBRequestTest, TrustGoesOnlyToChainsEndingAtAnAnchor)
{
    VEMO_REQUIRE_TEST_CERTS(server());
    struct Row {
        const char* listener;
        bool accepted;
    };
    // Accepted: the plain and intermediate listeners' chains ending at the test CA. Refused: the
    // expired, wrong-host and other listeners.
    const Row rows[] = {{"https", true}, {"https-intermediate", true}, {"https-expired", false},
        {"https-wrong-host", false}, {"https-other", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.listener);
        outcome = {};
        logged.clear();
        auto request = start("/status/200?body=ok", row.listener);
        ASSERT_TRUE(runUntilDone());
        EXPECT_EQ(outcome.completions, row.accepted ? 1 : 0);
        if (!row.accepted) {
            ASSERT_TRUE(request->error());
            EXPECT_EQ(request->error()->domain(), kURLErrorDomain);
            ASSERT_FALSE(logged.empty());
            EXPECT_EQ(
                logged[0], "[ERROR] DropboxSDK: SSL Error. Cannot validate a certificate for the host: 127.0.0.1");
        }
    }
}

TEST_F(DBRequestTest, ThePinnedRootsRefuseAServerTheSystemStoreWouldTrust)
{
    VEMO_REQUIRE_TEST_CERTS(server());
    // The system trust store is pointed at the test CA for this scope, yet with no test anchors
    // the pinned roots still refuse the server.
    testing::ScopedEnvironment environment {
        {"SSL_CERT_FILE", server().certificate("ca.pem")}, {"SSL_CERT_DIR", server().certificatesFolder()}};
    auto request = start("/status/200?body=ok", "https", false);
    ASSERT_TRUE(runUntilDone());
    EXPECT_EQ(outcome.failures, 1);
    ASSERT_TRUE(request->error());
    EXPECT_EQ(request->error()->domain(), kURLErrorDomain);
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged[0], "[ERROR] DropboxSDK: SSL Error. Cannot validate a certificate for the host: 127.0.0.1");
}

} // namespace
} // namespace vemo

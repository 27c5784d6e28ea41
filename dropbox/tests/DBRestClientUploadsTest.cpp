/*
 * Tests uploads through DBRestClient against the fixture's service, which records each request it
 * receives (method, path, query names, form params, headers, body size) and stores the uploaded
 * files under folder(). UploadRecorder turns the delegate callbacks into a list of names plus the
 * last values reported. run() resets the recorder, the service's record and the log, starts one
 * operation, waits until the client has no requests left, lets the loop settle, and returns what
 * the service received. The cases cover single uploads, checks on the source made before any
 * request, chunked uploads and their commit, read failures, a file changing size while it is sent,
 * 401 answers and cancellation.
 */
#include "DBServiceFixture.h"
#include "vemo/dropbox/DBRestClient.h"
#include "vemo/platform/FileHandle.h"

#include <cstring>
#include <functional>
#include <sys/mman.h>
#include <unistd.h>

namespace vemo {
namespace {

// What the upload callbacks reported.
struct UploadRecorder {
    // Callback names in order; linkedClient also appends the session delegate's calls here, so
    // both show in one sequence.
    std::vector<std::string> calls;
    // The fields hold the values of the last callback that reported them; progress keeps every
    // value.
    std::optional<Error> error;
    std::optional<DBMetadata> metadata;
    std::string destination, source, uploadId;
    std::uint64_t offset = 0;
    std::optional<Date> expires;
    std::vector<double> progress;

    DBRestClientDelegate delegate()
    {
        DBRestClientDelegate d;
        // Makes the failure callbacks; each one records its own name, a string literal that lives
        // as long as the program, and the error.
        auto failure = [this](const char* name) {
            return [this, name](DBRestClient&, const Error& e) {
                calls.push_back(name);
                error = e;
            };
        };
        d.uploadedFileFromMetadata
            = [this](DBRestClient&, const std::string& dest, const std::string& src, const DBMetadata& m) {
                  calls.push_back("uploadedFile");
                  destination = dest, source = src, metadata = m;
              };
        d.uploadProgress
            = [this](DBRestClient&, double p, const std::string&, const std::string&) { progress.push_back(p); };
        d.uploadFileFailedWithError = failure("uploadFileFailed");
        // Also overwrites source, so after a chunk it holds the chunk's file.
        d.uploadedFileChunk = [this](DBRestClient&, const std::string& id, std::uint64_t newOffset,
                                  const std::string& from, const std::optional<Date>& when) {
            calls.push_back("uploadedFileChunk");
            uploadId = id, offset = newOffset, source = from, expires = when;
        };
        d.uploadFileChunkProgress = [this](DBRestClient&, double p, const std::string&, std::uint64_t,
                                        const std::string&) { progress.push_back(p); };
        d.uploadFileChunkFailedWithError = failure("uploadFileChunkFailed");
        d.uploadedFileFromUploadId
            = [this](DBRestClient&, const std::string& dest, const std::string& id, const DBMetadata& m) {
                  calls.push_back("uploadedFileFromUploadId");
                  destination = dest, uploadId = id, metadata = m;
              };
        d.uploadFromUploadIdFailedWithError = failure("uploadFromUploadIdFailed");
        return d;
    }
};

// An empty string when the key is missing or its value is not text.
std::string text(const Dictionary& d, std::string_view key)
{
    const Value* v = d.find(key);
    return v && v->text() ? std::string(*v->text()) : std::string();
}

// -1 when the key is missing, holds no number, or the number does not fit in int64.
std::int64_t number(const Dictionary& d, std::string_view key)
{
    const Value* v = d.find(key);
    return v && v->number() ? v->number()->toInt64().value_or(-1) : -1;
}

// The names of the query's parameters that are not OAuth's, sorted.
std::vector<std::string> nonOAuthQueryNames(const Dictionary& received)
{
    // Keeps names in the order the service lists them, dropping non-text entries and any starting
    // with "oauth_".
    std::vector<std::string> names;
    if (const Value* query = received.find("query"); query && query->list()) {
        for (const Value& name : *query->list()) {
            if (name.text() && !name.text()->starts_with("oauth_"))
                names.emplace_back(*name.text());
        }
    }
    return names;
}

class DBRestClientUploadsTest : public testing::DBServiceTest {
protected:
    void SetUp() override
    {
        DBServiceTest::SetUp();
        // If the base setup skipped or failed, the client stays null and the test body is not run
        // against it.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Hands the recorder's call list to the linked client, so session callbacks land in it
        // too.
        client = linkedClient(recorder.calls);
        client->setDelegate(recorder.delegate());
        ASSERT_TRUE(createDirectory(folder() + "/docs"));
        ASSERT_TRUE(createDirectory(scratch() + "/local"));
    }
    // A local file of `size` bytes of a repeating pattern.
    std::string localFile(const std::string& name, std::size_t size)
    {
        std::string path = scratch() + "/local/" + name;
        std::string bytes(size, '\0');
        // Letters vary with the byte's position and its 4096-byte block, e.g. byte 0 is 'a', byte
        // 1 'h' and byte 4 'c'. Bytes sent from the wrong offset therefore do not match.
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
        // The temporary stream writes all bytes and closes at the end of the statement.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static std::string contents(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // What the service holds at the Dropbox path.
    std::string served(const std::string& path) { return contents(folder() + path); }
    // Runs the operation to its callback; the requests the service received meanwhile.
    List run(const std::function<void()>& operation)
    {
        recorder = {};
        // Installing a fresh delegate drops any one a test put in place of the recorder's.
        client->setDelegate(recorder.delegate());
        control("clear");
        logged.clear();
        operation();
        // A count of zero means every request the operation started has finished or failed.
        EXPECT_TRUE(runUntil([&] { return client->requestCount() == 0; }));
        settle(); // so that a late callback would be seen
        return received();
    }
    Dictionary only(const List& requests)
    {
        EXPECT_EQ(requests.size(), 1u);
        // Expects exactly one request; an empty or non-dictionary record gives an empty
        // dictionary, so the checks fail rather than crash.
        return requests.empty() || !requests.back().dictionary() ? Dictionary {} : *requests.back().dictionary();
    }

    UploadRecorder recorder;
    std::unique_ptr<DBRestClient> client;
};

TEST_F(DBRestClientUploadsTest, ASingleUploadSendsTheFileWithItsParameters)
{
    struct Case {
        const char* name;
        std::function<void(DBRestClient&, const std::string& from)> start;
        std::vector<std::string> query; // besides OAuth's, sorted
        Dictionary params;
        const char* sentTo;
        const char* storedAt;
    };
    // "plain again" overwrites the same file, with a trailing slash in the folder. With a parent
    // rev, overwrite=false and mute=1 are sent and the conflicting copy becomes "a (1).txt". A
    // null parent rev still sends overwrite=false, which gives "a (2).txt". Extra parameters are
    // sent with mute=1 but without overwrite. The escaped name arrives unescaped at the service.
    const Case cases[] = {
        {"plain", [](auto& c, auto& from) { c.uploadFile("a.txt", "/docs", from); }, {}, {}, "/docs/a.txt",
            "/docs/a.txt"},
        {"plain again replaces", [](auto& c, auto& from) { c.uploadFile("a.txt", "/docs/", from); }, {}, {},
            "/docs/a.txt", "/docs/a.txt"},
        {"parent rev", [](auto& c, auto& from) { c.uploadFile("a.txt", "/docs", std::string("r1"), from); },
            {"mute", "overwrite", "parent_rev"}, {{"overwrite", "false"}, {"parent_rev", "r1"}, {"mute", "1"}},
            "/docs/a.txt", "/docs/a (1).txt"},
        {"no parent rev", [](auto& c, auto& from) { c.uploadFile("a.txt", "/docs", std::nullopt, from); },
            {"mute", "overwrite"}, {{"overwrite", "false"}, {"mute", "1"}}, "/docs/a.txt", "/docs/a (2).txt"},
        {"parameters",
            [](auto& c, auto& from) {
                c.uploadFile("a.txt", "/docs", from, Dictionary {{"x", "y"}});
            },
            {"mute", "x"}, {{"x", "y"}, {"mute", "1"}}, "/docs/a.txt", "/docs/a.txt"},
        {"escaped name", [](auto& c, auto& from) { c.uploadFile("b c#d.txt", "/docs", from); }, {}, {},
            "/docs/b c#d.txt", "/docs/b c#d.txt"},
    };
    std::string from = localFile("ten.txt", 10);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dictionary got = only(run([&] { c.start(*client, from); }));
        EXPECT_EQ(text(got, "method"), "POST");
        // Single uploads go to files_put under the "dropbox" root followed by the folder and name.
        EXPECT_EQ(text(got, "path"), std::string("/1/files_put/dropbox") + c.sentTo);
        EXPECT_EQ(nonOAuthQueryNames(got), c.query);
        const Value* params = got.find("params");
        ASSERT_TRUE(params && params->dictionary());
        for (const auto& [name, value] : c.params)
            EXPECT_EQ(text(*params->dictionary(), name), *value.text()) << name;
        EXPECT_EQ(text(*params->dictionary(), "oauth_token").empty(), false);
        // The announced length, the type and the bytes received all match the ten-byte source.
        EXPECT_EQ(text(got, "content_length"), "10");
        EXPECT_EQ(text(got, "content_type"), "application/octet-stream");
        EXPECT_EQ(number(got, "body_bytes"), 10);

        ASSERT_EQ(recorder.calls, std::vector<std::string> {"uploadedFile"});
        EXPECT_EQ(recorder.metadata->path(), c.storedAt);
        EXPECT_EQ(recorder.source, from);
        EXPECT_EQ(served(c.storedAt), contents(from));
        ASSERT_FALSE(recorder.progress.empty());
        // The last progress report marks the whole file as sent.
        EXPECT_EQ(recorder.progress.back(), 1.0);
    }
}

TEST_F(DBRestClientUploadsTest, ASourceThatIsNoFileFailsAtOnceWithoutARequest)
{
    std::string folderPath = scratch() + "/local";
    struct Case {
        const char* name;
        std::string from;
        std::int64_t code;
        const char* logLine;
    };
    const Case cases[] = {
        {"folder", folderPath, DBClientErrorSourceIsFolder, "DropboxSDK: Unable to upload folders ("},
        {"missing", folderPath + "/missing.txt", DBClientErrorSourceUnreadable, "DropboxSDK: File does not exist ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool calledInside = false;
        recorder = {};
        auto d = recorder.delegate();
        // Replaces the failure callback to see whether it runs while no request is counted, i.e.
        // before uploadFile has filed one.
        d.uploadFileFailedWithError = [&](DBRestClient& cl, const Error& e) {
            calledInside = cl.requestCount() == 0;
            recorder.error = e;
        };
        client->setDelegate(d);
        control("clear");
        client->uploadFile("a.txt", "/docs", c.from);
        // calledInside is only set if the callback ran, so this also proves it was called before
        // uploadFile returned.
        EXPECT_TRUE(calledInside);
        ASSERT_TRUE(recorder.error);
        EXPECT_EQ(recorder.error->domain(), DBClientErrorDomain);
        EXPECT_EQ(recorder.error->code(), c.code);
        EXPECT_EQ(text(recorder.error->userInfo(), "sourcePath"), c.from);
        EXPECT_EQ(text(recorder.error->userInfo(), "destinationPath"), "/docs/a.txt");
        // The log line ends with the source path in parentheses.
        EXPECT_TRUE(loggedLine(std::string(c.logLine) + c.from + ")"));
        EXPECT_TRUE(received().empty());
    }
}

TEST_F(DBRestClientUploadsTest, ChunksCarryTheBytesAtTheirOffsetAndTheCommitMakesTheFile)
{
    // Three million bytes: one full chunk plus a shorter rest.
    std::string from = localFile("big.bin", 3000000);
    // A chunk without an upload id starts a new upload and sends only its offset in the query.
    Dictionary first = only(run([&] { client->uploadFileChunk(std::nullopt, 0, from); }));
    EXPECT_EQ(text(first, "path"), "/1/chunked_upload");
    EXPECT_EQ(nonOAuthQueryNames(first), std::vector<std::string> {"offset"});
    // The first chunk carries 2097152 bytes (2 MiB), the most one chunk takes from the file.
    EXPECT_EQ(number(first, "body_bytes"), 2097152);
    EXPECT_EQ(text(first, "content_length"), "2097152");
    EXPECT_EQ(text(first, "content_type"), "application/octet-stream");
    ASSERT_EQ(recorder.calls, std::vector<std::string> {"uploadedFileChunk"});
    // The reported offset is the start plus the bytes sent: 0 + 2097152.
    EXPECT_EQ(recorder.offset, 2097152u);
    EXPECT_EQ(recorder.source, from);
    EXPECT_TRUE(recorder.expires);
    ASSERT_FALSE(recorder.progress.empty());
    std::string id = recorder.uploadId;
    ASSERT_FALSE(id.empty());

    // The second chunk names the upload and sends the remaining 3000000 − 2097152 = 902848 bytes.
    Dictionary second = only(run([&] { client->uploadFileChunk(id, 2097152, from); }));
    EXPECT_EQ(nonOAuthQueryNames(second), (std::vector<std::string> {"offset", "upload_id"}));
    EXPECT_EQ(text(*second.find("params")->dictionary(), "offset"), "2097152");
    EXPECT_EQ(number(second, "body_bytes"), 902848);
    EXPECT_EQ(text(second, "content_length"), "902848");
    EXPECT_EQ(recorder.offset, 3000000u);
    EXPECT_EQ(recorder.uploadId, id);

    // The commit sends upload_id, overwrite=false, mute=1 and the locale in the form, and
    // parent_rev only when one is given.
    Dictionary commit = only(run([&] { client->uploadFileFromUploadId("a.bin", "/docs", std::nullopt, id); }));
    EXPECT_EQ(text(commit, "path"), "/1/commit_chunked_upload/dropbox/docs/a.bin");
    const Dictionary& form = *commit.find("params")->dictionary();
    EXPECT_EQ(text(form, "upload_id"), id);
    EXPECT_EQ(text(form, "overwrite"), "false");
    EXPECT_EQ(text(form, "mute"), "1");
    EXPECT_FALSE(text(form, "locale").empty());
    EXPECT_FALSE(form.find("parent_rev"));
    ASSERT_EQ(recorder.calls, std::vector<std::string> {"uploadedFileFromUploadId"});
    EXPECT_EQ(recorder.destination, "/docs/a.bin");
    EXPECT_EQ(recorder.uploadId, id);
    EXPECT_EQ(recorder.metadata->totalBytes(), 3000000);
    // The committed file holds exactly the bytes of both chunks.
    EXPECT_EQ(served("/docs/a.bin"), contents(from));
}

TEST_F(DBRestClientUploadsTest, TheCommitJoinsFolderAndNameWithOneSlash)
{
    std::string from = localFile("small.txt", 5);
    // The folder, with or without a trailing slash, is joined to the name with one slash.
    for (const char* folderPath : {"/docs", "/docs/"}) {
        SCOPED_TRACE(folderPath);
        run([&] { client->uploadFileChunk(std::nullopt, 0, from); });
        std::string id = recorder.uploadId;
        Dictionary commit = only(run([&] { client->uploadFileFromUploadId("a.txt", folderPath, "r9", id); }));
        EXPECT_EQ(text(commit, "path"), "/1/commit_chunked_upload/dropbox/docs/a.txt");
        EXPECT_EQ(text(*commit.find("params")->dictionary(), "parent_rev"), "r9");
        EXPECT_EQ(recorder.destination, "/docs/a.txt");
    }
}

TEST_F(DBRestClientUploadsTest, AChunkAtOrBeyondTheEndSendsAnEmptyBody)
{
    std::string from = localFile("big.bin", 3000000);
    // Offsets equal to and beyond the file's size both read nothing.
    for (std::uint64_t offset : {3000000ull, 5000000ull}) {
        SCOPED_TRACE(offset);
        Dictionary got = only(run([&] { client->uploadFileChunk(std::nullopt, offset, from); }));
        EXPECT_EQ(number(got, "body_bytes"), 0);
        EXPECT_EQ(text(got, "content_length"), "0");
        // The requested offset is still sent, even though no bytes follow it.
        EXPECT_EQ(text(*got.find("params")->dictionary(), "offset"), std::to_string(offset));
        EXPECT_TRUE(loggedLine("DropboxSDK: did not read any data from file (fromPath=" + from + ")"));
        // A new upload starts at 0: the service says where it stands.
        ASSERT_EQ(recorder.calls, std::vector<std::string> {"uploadFileChunkFailed"});
        EXPECT_EQ(recorder.error->code(), 400);
        EXPECT_EQ(number(recorder.error->userInfo(), "offset"), 0);
    }
}

TEST_F(DBRestClientUploadsTest, AChunkThatCannotBeReadFailsWith1001WithoutARequest)
{
    // A real read error in the middle of a chunk: this process's memory read through
    // /proc/self/mem, where a readable page is followed by an unmapped one.
    long page = ::sysconf(_SC_PAGESIZE);
    // Maps two pages, fills the first and unmaps the second. A chunk read from /proc/self/mem at
    // the first page's address then gets one page and fails where the unmapped page starts.
    void* mapped = ::mmap(
        nullptr, static_cast<std::size_t>(page) * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    std::memset(mapped, 'x', static_cast<std::size_t>(page));
    ASSERT_EQ(::munmap(static_cast<char*>(mapped) + page, static_cast<std::size_t>(page)), 0);
    auto address = reinterpret_cast<std::uintptr_t>(mapped);

    struct Case {
        const char* name;
        std::string from;
        std::uint64_t offset;
        std::optional<std::string> uploadId;
    };
    const Case cases[] = {
        {"missing file", scratch() + "/local/missing.bin", 0, std::nullopt},
        {"read error mid-chunk", "/proc/self/mem", address, std::string("id1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        List requests = run([&] { client->uploadFileChunk(c.uploadId, c.offset, c.from); });
        // A chunk that cannot be read never reaches the service.
        EXPECT_TRUE(requests.empty());
        ASSERT_EQ(recorder.calls, std::vector<std::string> {"uploadFileChunkFailed"});
        EXPECT_EQ(recorder.error->domain(), DBClientErrorDomain);
        EXPECT_EQ(recorder.error->code(), DBClientErrorSourceUnreadable);
        const Dictionary& info = recorder.error->userInfo();
        EXPECT_EQ(text(info, "fromPath"), c.from);
        EXPECT_EQ(static_cast<std::uint64_t>(number(info, "offset")), c.offset);
        EXPECT_EQ(text(info, "upload_id"), c.uploadId.value_or(""));
        EXPECT_EQ(info.find("upload_id") != nullptr, c.uploadId.has_value());
    }
    ::munmap(mapped, static_cast<std::size_t>(page));

    // Without the failure callback, only the log line tells.
    auto d = recorder.delegate();
    // With the failure callback cleared, the failure shows only in the log and no request is
    // filed.
    d.uploadFileChunkFailedWithError = {};
    client->setDelegate(d);
    logged.clear();
    client->uploadFileChunk(std::nullopt, 0, cases[0].from);
    EXPECT_TRUE(loggedLine("DropboxSDK: unable to read file in -[DBRestClient uploadFileChunk:offset:fromPath:] "
                           "(fromPath="
        + cases[0].from + ")"));
    EXPECT_EQ(client->requestCount(), 0u);
}

TEST_F(DBRestClientUploadsTest, ASourceThatChangesSizeWhileItIsSentFailsTheUpload)
{
    struct Case {
        const char* name;
        std::function<void(FileHandle&)> change;
        const char* failure;
    };
    // "grew" appends four bytes after the size was announced, and "shrank" cuts the file to 1000
    // of its 300000 bytes. Each must fail with the matching description.
    const Case cases[] = {
        {"grew", [](FileHandle& f) { ASSERT_TRUE(f.seekToEnd() && f.write("more")); }, "holds more bytes"},
        {"shrank", [](FileHandle& f) { ASSERT_TRUE(f.truncate(1000)); }, "ended after 1000 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string from = localFile("changing.bin", 300000);
        List requests = run([&] {
            client->uploadFile("c.bin", "/docs", from);
            // The size is announced when the upload is made; the body is read once the loop runs.
            auto file = FileHandle::openForUpdating(from);
            ASSERT_TRUE(file);
            c.change(*file);
        });
        ASSERT_EQ(recorder.calls, std::vector<std::string> {"uploadFileFailed"});
        EXPECT_NE(recorder.error->localizedDescription().find(c.failure), std::string::npos)
            << recorder.error->toString();
        EXPECT_EQ(text(recorder.error->userInfo(), "sourcePath"), from);
        // A failed upload leaves no file at the destination.
        EXPECT_FALSE(fileExists(folder() + "/docs/c.bin"));
    }
}

TEST_F(DBRestClientUploadsTest, A401OnASingleUploadReachesTheSessionDelegateFirst)
{
    std::string from = localFile("ten.txt", 10);
    // The service answers the next files_put with 401.
    control("fail?path=/1/files_put&status=401&error=expired");
    run([&] { client->uploadFile("a.txt", "/docs", from); });
    EXPECT_EQ(recorder.calls,
        (std::vector<std::string> {"sessionDidReceiveAuthorizationFailure " + std::string(kUid), "uploadFileFailed"}));
    EXPECT_EQ(recorder.error->code(), 401);

    // Chunks and commits fail without asking the session.
    control("fail?path=/1/chunked_upload&status=401&error=expired");
    run([&] { client->uploadFileChunk(std::nullopt, 0, from); });
    EXPECT_EQ(recorder.calls, std::vector<std::string> {"uploadFileChunkFailed"});
}

TEST_F(DBRestClientUploadsTest, CancellingByDestinationEndsOnlyThatUploadSilently)
{
    std::string from = localFile("ten.txt", 10);
    control("clear");
    // The service holds the upload of a.txt for one second, so b.txt finishes first.
    control("stall?path=/1/files_put/dropbox/docs/a.txt&seconds=1");
    client->uploadFile("a.txt", "/docs", from);
    client->uploadFile("b.txt", "/docs", from);
    EXPECT_EQ(client->requestCount(), 2u);
    // b is done and a is held by the service.
    ASSERT_TRUE(runUntil([&] { return client->requestCount() == 1 && received().size() == 2; }));
    EXPECT_EQ(recorder.calls, std::vector<std::string> {"uploadedFile"});
    EXPECT_EQ(recorder.destination, "/docs/b.txt");
    // Cancelling by the destination path removes only a, at once and without a callback.
    client->cancelFileUpload("/docs/a.txt");
    EXPECT_EQ(client->requestCount(), 0u);
    // Once the service has let go of a, nothing more is reported.
    settle();
    EXPECT_EQ(recorder.calls, std::vector<std::string> {"uploadedFile"});
    // A destination with no upload is ignored.
    client->cancelFileUpload("/docs/nothing.txt");
}

} // namespace
} // namespace vemo

// Runs vemo-fetch against the loopback test server: bodies to standard output and to files,
// the head with -i, uploads from a file, pinning with --anchors, the idle timeout, and the exit
// status of each kind of failure.

#include "vemo/testing/TestHTTPServer.h"
#include "vemo/testing/ToolRun.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using vemo::testing::readAll;
using vemo::testing::ToolRun;

namespace {

// Each test gets a scratch folder named by process id and test name, so concurrent runs and tests
// do not share files.
class VemoFetchTool : public vemo::testing::TestHTTPServerSuite {
protected:
    void SetUp() override
    {
        TestHTTPServerSuite::SetUp();
        scratch_ = std::filesystem::temp_directory_path()
            / ("vemo-fetch-test-" + std::to_string(::getpid()) + "-"
                + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(scratch_);
    }
    void TearDown() override { std::filesystem::remove_all(scratch_); }

    // path("") names the scratch folder itself, which the tests list to count the files left.
    std::string path(const std::string& name) const { return (scratch_ / name).string(); }

    // With a path, the tool's standard output goes to that file instead of being captured.
    static ToolRun fetch(const std::vector<std::string>& arguments, std::optional<std::string> stdoutPath = {})
    {
        return vemo::testing::runTool(VEMO_FETCH_TOOL, arguments, std::move(stdoutPath));
    }

private:
    std::filesystem::path scratch_;
};

} // namespace

TEST_F(VemoFetchTool, WritesTheBodyOfAnyStatusAndExitsZero)
{
    // The exit status is 0 whatever the HTTP status; only a failed exchange is an error.
    ToolRun ok = fetch({server().url("/status/200?body=hello")});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, "hello");

    // With -i the head comes first, as CRLF lines starting "HTTP 404", then a blank line and the
    // body.
    ToolRun missing = fetch({"-i", server().url("/status/404?body=gone&header=X-Why:test")});
    EXPECT_EQ(missing.status, 0) << missing.err;
    EXPECT_TRUE(missing.out.starts_with("HTTP 404\r\n")) << missing.out;
    EXPECT_NE(missing.out.find("\r\nX-Why: test\r\n"), std::string::npos);
    EXPECT_TRUE(missing.out.ends_with("\r\n\r\ngone")) << missing.out;
}

TEST_F(VemoFetchTool, SendsMethodHeadersAndAFileBody)
{
    std::string body = path("body.txt");
    std::ofstream(body) << "0123456789";
    // The echo endpoint answers with the method, headers, body length and query it received, as
    // JSON.
    ToolRun run = fetch({"-X", "PUT", "-H", "X-One: 1", "-H", "Content-Type: text/plain", "--data-file", body,
        server().url("/echo?q=1")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\"method\": \"PUT\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("[\"X-One\", \"1\"]"), std::string::npos);
    EXPECT_NE(run.out.find("[\"Content-Type\", \"text/plain\"]"), std::string::npos);
    EXPECT_NE(run.out.find("\"bodyLength\": 10"), std::string::npos);
    EXPECT_NE(run.out.find("\"query\": \"q=1\""), std::string::npos);
}

TEST_F(VemoFetchTool, WritesToAFileOnlyWhenTheExchangeCompletes)
{
    std::string output = path("out.bin");
    ToolRun run = fetch({"-o", output, server().url("/large?bytes=3000000")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(std::filesystem::file_size(output), 3000000u);

    // A failed transfer leaves the earlier file as it was, and no temporary file behind.
    ToolRun failed = fetch({"-o", output, server().url("/reset?after=100000")});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(std::filesystem::file_size(output), 3000000u);
    // One entry, out.bin: the failed transfer left no temporary file in the scratch folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path("")), {}), 1);
}

TEST_F(VemoFetchTool, AnInterruptedTransferLeavesTheEarlierFileAndNoTemporaryFile)
{
    std::string output = path("out.bin");
    std::ofstream(output) << "earlier";
    auto entries = [&] { return std::distance(std::filesystem::directory_iterator(path("")), {}); };
    // Each signal in turn: wait until the temporary file appears beside the destination, then
    // signal the tool.
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        ToolRun run = vemo::testing::runTool(
            VEMO_FETCH_TOOL, {"-o", output, server().url("/stall?seconds=30")}, std::nullopt, [&](int, pid_t tool) {
                // The temporary file beside the destination is there once the tool runs.
                while (entries() < 2)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                ::kill(tool, signal);
            });
        // The exit status follows the shell rule of 128 plus the signal number.
        EXPECT_EQ(run.status, 128 + signal) << run.err;
        EXPECT_EQ(run.err, "vemo-fetch: interrupted\n");
        EXPECT_EQ(vemo::testing::readAll(output), "earlier");
        EXPECT_EQ(entries(), 1);
    }
}

TEST_F(VemoFetchTool, ExitStatusTellsTheKindOfFailure)
{
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        std::string message;
    };
    // 2 means a usage error, 1 a network failure shown with its error code, and 3 a local file
    // that is missing.
    const std::vector<Row> rows = {
        {"no URL", {}, 2, "no URL given"},
        {"unknown option", {"--bogus", server().url("/")}, 2, "unknown option --bogus"},
        {"bad timeout", {"--timeout", "soon", server().url("/")}, 2, "--timeout"},
        {"relative URL", {"/echo"}, 2, "not an absolute URL"},
        {"refused", {"http://127.0.0.1:1/"}, 1, "error -1004: "},
        {"idle", {"--timeout", "0.5", server().url("/stall?seconds=20")}, 1, "error -1001: "},
        {"cut short", {server().url("/short?length=100&send=5")}, 1, "error -1005: "},
        {"missing data file", {"--data-file", path("nothing"), server().url("/echo")}, 3, "No such file"},
        {"output folder missing", {"-o", path("no/such/folder/out"), server().url("/echo")}, 3, "No such file"},
        {"missing anchors", {"--anchors", path("nothing.pem"), server().url("/echo")}, 3, "No such file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ToolRun run = fetch(row.arguments);
        EXPECT_EQ(run.status, row.status) << run.err;
        EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
    }
}

TEST_F(VemoFetchTool, AFullDiskIsAFailure)
{
    // Standard output is /dev/full, where every write fails with "No space left on device", a
    // local failure.
    ToolRun run = fetch({server().url("/large?bytes=100000")}, "/dev/full");
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
}

TEST_F(VemoFetchTool, AnchorsPinTheServersRoots)
{
    VEMO_REQUIRE_TEST_CERTS(server());
    ToolRun pinned = fetch({"--anchors", server().certificate("ca.pem"), server().url("/status/200?body=ok", "https")});
    EXPECT_EQ(pinned.status, 0) << pinned.err;
    EXPECT_EQ(pinned.out, "ok");

    // Anchoring to a CA that did not sign the server's certificate fails the TLS trust check,
    // status 1, and writes no body.
    ToolRun other
        = fetch({"--anchors", server().certificate("other-ca.pem"), server().url("/status/200?body=ok", "https")});
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.err.find("error -1200: "), std::string::npos) << other.err;
    EXPECT_NE(other.err.find("is not trusted by"), std::string::npos) << other.err;
    EXPECT_EQ(other.out, "");
}

TEST_F(VemoFetchTool, DrawsProgressOnRequest)
{
    // Progress goes to standard error, reaching 100% and showing a rate per second.
    ToolRun run = fetch({"--progress", "-o", path("out"), server().url("/large?bytes=2000000")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("100%"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("/s"), std::string::npos);
}

// vemo-dropbox end to end against the local Dropbox v1 service: linking through the desktop
// sign-in (testing/stub-browser, first on PATH, approves the page; Enter comes on standard input),
// then the commands a user runs.

#include "vemo/json/DBJsonConversions.h"
#include "vemo/platform/Files.h"
#include "vemo/platform/UUID.h"
#include "vemo/testing/ScopedEnvironment.h"
#include "vemo/testing/TestHTTPServer.h"
#include "vemo/testing/ToolRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace vemo {
namespace {

using testing::runTool;
using testing::ToolRun;

// Each test gets its own scratch folder holding both the service's Dropbox folder and the tool's
// home, config, data and state folders, so the tool never touches the real ones.
class VemoDropboxToolTest : public ::testing::Test {
protected:
    // The environment is set in this process, so each tool run started from here sees the same
    // home, keychain mode, app key and browser log.
    void SetUp() override
    {
        if (!std::getenv("VEMO_TEST_CERTS"))
            GTEST_SKIP() << "VEMO_TEST_CERTS is not set: run testing/make_test_certs.sh DIR and export it";
        scratch_ = temporaryDirectory() + "/vemo-dropbox-tool-" + globallyUniqueString();
        folder_ = scratch_ + "/service";
        ASSERT_TRUE(createDirectory(scratch_) && createDirectory(folder_));
        service_ = std::make_unique<testing::TestHTTPServer>(
            VEMO_TESTING_DIR "/dropbox_v1_service.py", std::vector<std::string> {"--folder", folder_});
        ASSERT_TRUE(service_->running());
        host_ = "127.0.0.1:" + std::to_string(service_->port("https"));
        // The tool's own stores live in the scratch folder; the stub browser approves the page.
        ::setenv("HOME", scratch_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (scratch_ + "/config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (scratch_ + "/data").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (scratch_ + "/state").c_str(), 1);
        ::setenv("VEMO_KEYCHAIN", "file", 1);
        ::setenv("VEMO_DROPBOX_APP_KEY", "appkey", 1);
        ::setenv("VEMO_DROPBOX_APP_SECRET", "appsecret", 1);
        browserLog_ = scratch_ + "/browser.log";
        ::setenv("VEMO_STUB_BROWSER_LOG", browserLog_.c_str(), 1);
        // Putting the stub-browser folder in front of PATH makes the tool's browser launch find
        // the stub first.
        std::string path = std::string(VEMO_TESTING_DIR "/stub-browser:") + std::getenv("PATH");
        ::setenv("PATH", path.c_str(), 1);
    }
    void TearDown() override
    {
        // The service is stopped before the scratch folder goes, since it serves from folder_
        // inside it.
        service_.reset();
        // When SetUp skipped for missing certificates, scratch_ was never set, and TearDown still
        // runs.
        if (!scratch_.empty())
            (void)removeItem(scratch_);
    }
    // Every command gets the local service as API, content and web host and trusts only the test
    // CA. The test's own arguments follow these, so a test can pass a second --api-host.
    ToolRun tool(std::vector<std::string> arguments, std::optional<std::string> out = {}, testing::ToolInput feed = {})
    {
        std::vector<std::string> all {"--api-host", host_, "--content-host", host_, "--web-host", host_, "--anchors",
            service_->certificate("ca.pem")};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return runTool(VEMO_DROPBOX_TOOL, all, std::move(out), std::move(feed));
    }
    // curl -f exits non-zero on an HTTP error status, so a control command the service rejects
    // fails the test.
    void control(const std::string& command)
    {
        auto run = runTool("/usr/bin/curl", {"-sf", service_->url("/_control/" + command)});
        ASSERT_EQ(run.status, 0);
    }

    // What the user does at the terminal during `link`: waits for something to happen, then
    // presses Enter, as often as given; then closes the input.
    struct Wait {
        // BrowserOpened and BrowserFetched wait for "open " or "done " in the stub browser's log.
        // Output waits for text in the tool's standard output.
        enum Until { BrowserOpened, BrowserFetched, Output };
        Wait(Until until, std::string text = {}, bool approveByHand = false)
            : until(until)
            , text(std::move(text))
            , approveByHand(approveByHand)
        {
        }
        Until until;
        std::string text; // for Output: what the tool printed
        bool approveByHand; // then fetch the address the tool printed, as the user would
    };
    // The input callback gets the write end of the tool's standard input. Each step waits,
    // optionally approves by hand, then writes one newline. Returning from the callback closes the
    // input, which the tool sees as its end.
    ToolRun link(std::vector<std::string> arguments, std::vector<Wait> steps)
    {
        arguments.insert(arguments.begin(), "link");
        std::string out = scratch_ + "/link.out";
        ToolRun run = tool(arguments, out, [&](int fd) {
            for (const Wait& step : steps) {
                const std::string& file = step.until == Wait::Output ? out : browserLog_;
                const char* text = step.until == Wait::BrowserOpened ? "open " : "done ";
                // On a timeout the remaining steps are skipped, so the tool meets the end of its
                // input rather than hanging.
                if (!waitFor(file, step.until == Wait::Output ? step.text : text))
                    return;
                if (step.approveByHand)
                    approve(addressIn(testing::readAll(out)));
                if (::write(fd, "\n", 1) != 1)
                    return;
            }
        });
        // The run's output went to the file, so it is read back after the tool has exited.
        run.out = testing::readAll(out);
        return run;
    }
    // The file is re-read every 20 ms for up to 60 seconds. A timeout records a failure without
    // aborting the test and returns false.
    static bool waitFor(const std::string& file, const std::string& text)
    {
        for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
            if (testing::readAll(file).find(text) != std::string::npos)
                return true;
        }
        ADD_FAILURE() << "no \"" << text << "\" in " << file;
        return false;
    }
    static std::string addressIn(const std::string& out)
    {
        std::size_t start = out.find("https://");
        return start == std::string::npos ? "" : out.substr(start, out.find('\n', start) - start);
    }
    void approve(const std::string& address)
    {
        // The page is fetched with the test CA as a browser would. With -f, an error status from
        // the service fails the approval.
        auto run = runTool(
            "/usr/bin/curl", {"-sf", "-o", "/dev/null", "--cacert", service_->certificate("ca.pem"), address});
        EXPECT_EQ(run.status, 0) << address;
    }
    // Only this prefix is compared, since the request token after it differs on every link.
    std::string authorizePage() const { return "https://" + host_ + "/1/oauth/authorize?oauth_token="; }

    std::string scratch_, folder_, host_, browserLog_;
    std::unique_ptr<testing::TestHTTPServer> service_;
};

TEST_F(VemoDropboxToolTest, UsageErrorsAndTheUnlinkedState)
{
    struct Case {
        std::vector<std::string> arguments;
        int status;
    };
    // 0 is help or version, 2 a usage error, 3 a local file problem, and 4 means no user is linked
    // yet, as here. A URL given to --api-host is a usage error even after the fixture's valid
    // host.
    const Case cases[] = {
        {{"--help"}, 0},
        {{"--version"}, 0},
        {{}, 2},
        {{"frobnicate"}, 2},
        {{"--root", "elsewhere", "ls"}, 2},
        {{"--frob", "ls"}, 2},
        {{"--api-host", "https://x/", "ls"}, 2},
        {{"ls"}, 4},
        {{"--anchors", "/nonexistent.pem", "ls"}, 3},
    };
    for (const auto& c : cases) {
        ToolRun run = tool(c.arguments);
        EXPECT_EQ(run.status, c.status) << (c.arguments.empty() ? "" : c.arguments[0]) << ": " << run.err;
    }
}

TEST_F(VemoDropboxToolTest, LinkListDownloadShareMoveDeleteDeltaAndAnExpiredToken)
{
    // A file of a few MiB with varied bytes.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    // A fixed seed gives the same bytes on every run, so the download can be compared byte for
    // byte.
    std::mt19937 random(7);
    for (char& c : big)
        c = static_cast<char>(random());
    ASSERT_TRUE(createDirectory(folder_ + "/Photos"));
    // Files written straight into the service's folder are what the tool sees under /.
    std::ofstream(folder_ + "/Photos/big.bin", std::ios::binary) << big;
    std::ofstream(folder_ + "/notes.txt") << "notes";

    // A single step: wait until the stub browser has fetched the page, then press Enter once.
    ToolRun linked = link({}, {{Wait::BrowserFetched}});
    ASSERT_EQ(linked.status, 0) << linked.err;

    ToolRun account = tool({"account"});
    EXPECT_EQ(account.status, 0) << account.err;
    EXPECT_NE(account.out.find("\nuser:    12345\n"), std::string::npos) << account.out;
    ToolRun accountJSON = tool({"--json", "account"});
    auto value = JSONValue(accountJSON.out);
    ASSERT_TRUE(value && value->dictionary());
    EXPECT_EQ(*value->find("display_name")->text(), "Test User");

    ToolRun ls = tool({"ls", "/"});
    EXPECT_EQ(ls.status, 0) << ls.err;
    EXPECT_NE(ls.out.find("/Photos/"), std::string::npos);
    // The size column is right-aligned ten wide, followed by two spaces and the path.
    EXPECT_NE(ls.out.find("         5  /notes.txt"), std::string::npos) << ls.out;

    std::string local = scratch_ + "/big.bin";
    ToolRun get = tool({"get", "/Photos/big.bin", local});
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(testing::readAll(local), big);
    // A destination folder that does not exist locally is a local problem, status 3, not a service
    // failure.
    EXPECT_EQ(tool({"get", "/Photos/big.bin", scratch_ + "/no/such/folder/x"}).status, 3);

    ToolRun share = tool({"share", "/notes.txt"});
    EXPECT_EQ(share.status, 0);
    // rfind from position 0 checks that the printed link starts with the short-link prefix.
    EXPECT_EQ(share.out.rfind("https://db.tt/", 0), 0u) << share.out;

    EXPECT_EQ(tool({"mv", "/notes.txt", "/Photos/notes.txt"}).status, 0);
    EXPECT_TRUE(fileExists(folder_ + "/Photos/notes.txt"));
    EXPECT_EQ(tool({"rm", "/Photos/notes.txt"}).status, 0);
    EXPECT_FALSE(fileExists(folder_ + "/Photos/notes.txt"));

    ToolRun delta = tool({"delta"});
    EXPECT_EQ(delta.status, 0) << delta.err;
    // Delta entries are printed with the service's lowercased paths, hence /photos rather than
    // /Photos.
    EXPECT_NE(delta.out.find("+ /photos/big.bin"), std::string::npos) << delta.out;
    std::string cursor = delta.field("cursor");
    EXPECT_EQ(tool({"mkdir", "/New"}).status, 0);
    // Given the cursor of the earlier delta, only later changes are listed and no reset is
    // reported.
    ToolRun changes = tool({"delta", cursor});
    EXPECT_NE(changes.out.find("+ /new"), std::string::npos) << changes.out;
    EXPECT_EQ(changes.field("reset"), "no");

    // The limit must be a whole positive number; text, zero and a trailing letter are all usage
    // errors.
    for (const char* limit : {"ten", "0", "5x"})
        EXPECT_EQ(tool({"revisions", "/Photos/big.bin", "--limit", limit}).status, 2) << limit;
    ToolRun missing = tool({"rm", "/nothing"});
    // A service refusal is status 1, and the message carries the HTTP status and the service's
    // error text.
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("HTTP 404: Path '/nothing' not found"), std::string::npos) << missing.err;

    // After expire the stored token is refused with 401, and the tool still counts as linked until
    // unlink.
    control("expire");
    ToolRun expired = tool({"ls"});
    EXPECT_EQ(expired.status, 1);
    EXPECT_NE(expired.err.find("HTTP 401: Access token not found"), std::string::npos) << expired.err;

    EXPECT_EQ(tool({"unlink", "--all"}).status, 0);
    // With no linked user left, ls is back to the unlinked status 4.
    EXPECT_EQ(tool({"ls"}).status, 4);
}

TEST_F(VemoDropboxToolTest, LinkOpensThePageAndTriesAgainAtEachEnterUntilLinked)
{
    // The first token exchange fails with 500. The first Enter therefore meets "busy", and the
    // tool asks to try again; the second Enter links.
    control("fail?path=/1/oauth/access_token&status=500&error=busy&times=1");
    ToolRun run = link({}, {{Wait::BrowserFetched}, {Wait::Output, "try again"}});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string address = addressIn(run.out);
    EXPECT_TRUE(address.starts_with(authorizePage())) << run.out;
    EXPECT_EQ(run.out,
        "Open this address to allow Vemo access, then press Enter:\n" + address
            + "\nPress Enter to try again once access is allowed.\nlinked user 12345\n");
    EXPECT_NE(run.err.find("vemo-dropbox: HTTP 500: busy"), std::string::npos) << run.err;
    // The browser log starts with an open of exactly the printed address, so the stub was launched
    // once, before anything else.
    EXPECT_EQ(testing::readAll(browserLog_).find("open " + address + "\n"), 0u);

    // With no steps the input closes at once, which is enough when a user is already linked.
    ToolRun again = link({}, {});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "user 12345 is already linked\n");
    EXPECT_EQ(tool({"account"}).status, 0);
}

TEST_F(VemoDropboxToolTest, LinkWithoutTheBrowserOnlyPrintsTheAddress)
{
    // With no browser, the test waits for the printed authorize address, fetches it by hand, then
    // presses Enter.
    ToolRun run = link({"--no-browser"}, {{Wait::Output, authorizePage(), true}});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out.ends_with("\nlinked user 12345\n")) << run.out;
    // No browser log means the stub browser was never started.
    EXPECT_FALSE(fileExists(browserLog_));
}

TEST_F(VemoDropboxToolTest, LinkFailsWhenTheServiceRefusesOrTheInputEnds)
{
    struct Case {
        const char* name;
        const char* approve; // VEMO_STUB_BROWSER_APPROVE
        std::vector<Wait> steps;
        const char* error;
    };
    // With approval "0" the stub opens the page without allowing access. With no steps, the input
    // ends while the stub still approves.
    const Case cases[] = {
        // Enter before access was allowed: the service refuses the request token for good.
        {"refused", "0", {{Wait::BrowserOpened}}, "vemo-dropbox: HTTP 403: Request token has not been authorized\n"},
        {"input ended", "1", {}, "vemo-dropbox: standard input ended before the user was linked\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The variable is restored after each case, so later tests get the stub's default.
        testing::ScopedEnvironment approval("VEMO_STUB_BROWSER_APPROVE", c.approve);
        ToolRun run = link({}, c.steps);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.err.ends_with(c.error)) << run.err;
        // A failed link stores nothing, so the tool still reports the unlinked status 4.
        EXPECT_EQ(tool({"ls"}).status, 4);
    }
}

// The names in the folder, sorted and joined with ",".
std::string listing(const std::string& folder)
{
    // A folder that cannot be listed gives an empty string.
    auto names = contentsOfDirectory(folder).valueOr(std::vector<std::string> {});
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const auto& name : names)
        joined += (joined.empty() ? "" : ",") + name;
    return joined;
}

// The files the interrupted uploads keep, to resume them.
std::vector<std::string> uploadStates(const std::string& stateHome)
{
    // Empty also when the uploads folder was never created.
    return contentsOfDirectory(stateHome + "/vemo/uploads").valueOr(std::vector<std::string> {});
}

TEST_F(VemoDropboxToolTest, PutInOneRequestOrInChunksResumedAfterAnInterruption)
{
    ASSERT_EQ(link({}, {{Wait::BrowserFetched}}).status, 0);
    std::string small = scratch_ + "/note.txt";
    std::ofstream(small) << "first";
    std::string empty = scratch_ + "/empty.txt";
    std::ofstream(empty).flush();
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        const char* storedAt; // printed and holding the file
    };
    // Without --overwrite an existing name is kept and the new file gets " (1)", then " (2)" with
    // a parent rev that is not current. Conflicting or malformed options are status 2; a missing
    // or folder source is status 3.
    const Case cases[] = {
        {"new file", {"put", small, "/docs"}, 0, "/docs/note.txt"},
        {"kept beside", {"put", small, "docs"}, 0, "/docs/note (1).txt"},
        {"overwrite", {"put", small, "/docs", "--overwrite"}, 0, "/docs/note.txt"},
        {"named, chunked", {"put", small, "/docs", "--name", "other.txt", "--chunked"}, 0, "/docs/other.txt"},
        {"chunked, overwrite", {"put", small, "/docs", "--name", "other.txt", "--chunked", "--overwrite"}, 0,
            "/docs/other.txt"},
        {"stale parent rev", {"put", small, "/docs", "--parent-rev", "r0"}, 0, "/docs/note (2).txt"},
        {"empty, chunked", {"put", empty, "/docs", "--chunked"}, 0, "/docs/empty.txt"},
        {"missing", {"put", scratch_ + "/missing.txt", "/docs"}, 3, nullptr},
        {"missing, chunked", {"put", scratch_ + "/missing.txt", "/docs", "--chunked"}, 3, nullptr},
        {"a folder", {"put", scratch_, "/docs"}, 3, nullptr},
        {"both", {"put", small, "/docs", "--overwrite", "--parent-rev", "r0"}, 2, nullptr},
        {"bad name", {"put", small, "/docs", "--name", "a/b"}, 2, nullptr},
        {"chunked and single", {"put", small, "/docs", "--chunked", "--single"}, 2, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolRun run = tool(c.arguments);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.storedAt) {
            EXPECT_EQ(run.out, std::string(c.storedAt) + "\n");
            // The stored bytes are compared with the source file named by the second argument.
            EXPECT_EQ(testing::readAll(folder_ + c.storedAt), testing::readAll(c.arguments[1]));
        }
    }
    // Exactly five names: overwrites replaced files in place, and only the kept-beside and
    // stale-rev cases added numbered copies.
    EXPECT_EQ(listing(folder_ + "/docs"), "empty.txt,note (1).txt,note (2).txt,note.txt,other.txt");
    // Every finished chunked upload, the empty one included, removed its state file.
    EXPECT_TRUE(uploadStates(scratch_ + "/state").empty());

    // 40 MiB in chunks; the service drops the connection after the fourth chunk, whose answer is
    // lost though the service kept its bytes.
    std::string big(40 << 20, '\0');
    std::mt19937 random(11);
    for (char& c : big)
        c = static_cast<char>(random());
    std::string local = scratch_ + "/big.bin";
    std::ofstream(local, std::ios::binary) << big;
    control("drop?path=/1/chunked_upload&skip=3&times=1&after=0");
    ToolRun interrupted = tool({"put", local, "/videos", "--chunked"});
    EXPECT_EQ(interrupted.status, 1);
    // The byte reported is the offset the tool last saw acknowledged. It is behind what the
    // service holds, so the resumed run has to realign.
    EXPECT_NE(interrupted.err.find("run the same command again to resume at byte 6291456"), std::string::npos)
        << interrupted.err;
    // One state file is left for the interrupted upload, and nothing has been committed.
    EXPECT_EQ(uploadStates(scratch_ + "/state").size(), 1u);
    EXPECT_FALSE(fileExists(folder_ + "/videos/big.bin"));

    ToolRun resumed = tool({"put", local, "/videos", "--chunked", "--progress"});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(resumed.out, "/videos/big.bin\n");
    EXPECT_NE(resumed.err.find("100%"), std::string::npos);
    EXPECT_TRUE(uploadStates(scratch_ + "/state").empty());
    ToolRun get = tool({"get", "/videos/big.bin", scratch_ + "/back.bin"});
    ASSERT_EQ(get.status, 0) << get.err;
    // EXPECT_TRUE on the comparison keeps a failure from printing both 40 MiB strings.
    EXPECT_TRUE(testing::readAll(scratch_ + "/back.bin") == big);

    // An interrupted upload of a file that changed since starts over.
    control("drop?path=/1/chunked_upload&skip=1&times=1&after=0");
    EXPECT_EQ(tool({"put", local, "/videos", "--name", "again.bin", "--chunked"}).status, 1);
    // Appending changes the source's size and modification time, so the saved identity no longer
    // matches.
    std::ofstream(local, std::ios::binary | std::ios::app) << "tail";
    ToolRun fresh = tool({"put", local, "/videos", "--name", "again.bin", "--chunked"});
    ASSERT_EQ(fresh.status, 0) << fresh.err;
    // The committed file has the four appended bytes, so the upload started over from the changed
    // file.
    EXPECT_EQ(std::filesystem::file_size(folder_ + "/videos/again.bin"), big.size() + 4);
    EXPECT_TRUE(uploadStates(scratch_ + "/state").empty());
}

TEST_F(VemoDropboxToolTest, AnInterruptedDownloadLeavesTheEarlierFileAndNoTemporaryFile)
{
    ASSERT_EQ(link({}, {{Wait::BrowserFetched}}).status, 0);
    std::ofstream(folder_ + "/big.bin", std::ios::binary) << std::string(1 << 20, 'x');
    std::string folder = scratch_ + "/got";
    ASSERT_TRUE(createDirectory(folder));
    std::ofstream(folder + "/big.bin") << "earlier";
    control("stall?path=/1/files/dropbox/big.bin&seconds=30");
    // The tool is run directly with a callback that receives its process id, so the test can
    // interrupt it.
    std::vector<std::string> arguments {"--api-host", host_, "--content-host", host_, "--anchors",
        service_->certificate("ca.pem"), "get", "/big.bin", folder + "/big.bin"};
    ToolRun run = runTool(VEMO_DROPBOX_TOOL, arguments, std::nullopt, [&](int, pid_t tool) {
        // The answer has begun once its temporary file stands beside the destination.
        for (int i = 0; i < 3000 && listing(folder) == "big.bin"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::kill(tool, SIGINT);
    });
    // 130 is 128 plus SIGINT's number 2.
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_TRUE(run.err.ends_with("vemo-dropbox: interrupted\n")) << run.err;
    EXPECT_EQ(listing(folder), "big.bin");
    EXPECT_EQ(testing::readAll(folder + "/big.bin"), "earlier");
}

} // namespace
} // namespace vemo

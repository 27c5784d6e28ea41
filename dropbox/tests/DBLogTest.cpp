/*
 * Tests the logging front end: the names of its levels, the threshold that filters writes, the
 * shorthand writers, the fixed log file path and the redirection of standard error into that file.
 * A fixture swaps the process log sink and the logging callback for recorders, so each test can
 * compare the formatted lines and the (level, message) pairs that came out. Redirection and the
 * once-only path are process-wide, so those cases re-run this binary in a child process with its
 * own HOME and check the file from the parent afterwards.
 */
#include "vemo/dropbox/DBLog.h"

#include "vemo/core/Log.h"
#include "vemo/platform/Files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vemo {
namespace {

// Captures what reaches the system log and the callback, and puts the logger back afterwards.
class DBLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // setLogSink returns the sink it replaces; keeping it lets TearDown put the process logger
        // back, so later suites write where they did before.
        previousSink_ = setLogSink([this](std::string_view line) { logged.emplace_back(line); });
        DBLoggingSetCallback([this](DBLoggingLevel level, std::string_view message) {
            called.emplace_back(level, std::string(message));
        });
    }
    void TearDown() override
    {
        // The callback and threshold are global, so both are reset: a test that lowered the
        // threshold to Info would otherwise leak it into the next test and break the
        // initial-threshold case.
        DBLoggingSetCallback({});
        DBLoggingSetThreshold(DBLoggingLevelWarning);
        setLogSink(previousSink_);
    }
    std::vector<std::string> logged;
    // Each callback call with its level and the same formatted line the sink received, which the
    // threshold test checks row by row.
    std::vector<std::pair<DBLoggingLevel, std::string>> called;

private:
    LogSink previousSink_;
};

TEST_F(DBLogTest, LevelsHaveTheirNamesAndOthersTheEmptyName)
{
    // Levels are plain unsigned numbers; every value past the five named ones, up to the largest,
    // gets the empty name rather than an error.
    const std::pair<DBLoggingLevel, const char*> rows[]
        = {{0, "INFO"}, {1, "ANALYTICS"}, {2, "WARNING"}, {3, "ERROR"}, {4, "FATAL"}, {5, ""}, {7, ""}, {~0u, ""}};
    for (auto [level, name] : rows)
        EXPECT_STREQ(DBLoggingLevelName(level), name) << level;
}

TEST_F(DBLogTest, TheThresholdDecidesWhatIsWrittenAndWhatTheCallbackHears)
{
    struct Row {
        DBLoggingLevel threshold;
        DBLoggingLevel level;
        const char* expected; // nullptr: dropped
    };
    // A write passes when its level is at least the threshold. With threshold 2, levels 0 and 1
    // are dropped and 7 passes with empty brackets; with threshold 5 even Fatal (4) is dropped.
    // Sink and callback must agree in every row.
    const Row rows[] = {
        {2, DBLoggingLevelInfo, nullptr},
        {2, DBLoggingLevelAnalytics, nullptr},
        {2, DBLoggingLevelWarning, "[WARNING] message 2"},
        {2, DBLoggingLevelError, "[ERROR] message 3"},
        {2, DBLoggingLevelFatal, "[FATAL] message 4"},
        {2, 7, "[] message 5"},
        {0, DBLoggingLevelInfo, "[INFO] message 6"},
        {0, DBLoggingLevelAnalytics, "[ANALYTICS] message 7"},
        {5, DBLoggingLevelFatal, nullptr},
    };
    // The post-increment in the write numbers each row's message; by the time a failure is tagged,
    // n is one past that row's message number.
    int n = 0;
    for (const Row& row : rows) {
        // Cleared per row so each comparison sees only this row's single write.
        logged.clear();
        called.clear();
        DBLoggingSetThreshold(row.threshold);
        DBLoggingWrite(row.level, "message " + std::to_string(n++));
        if (!row.expected) {
            EXPECT_TRUE(logged.empty()) << n;
            EXPECT_TRUE(called.empty()) << n;
            continue;
        }
        EXPECT_EQ(logged, std::vector<std::string> {row.expected}) << n;
        ASSERT_EQ(called.size(), 1u) << n;
        EXPECT_EQ(called[0].first, row.level);
        EXPECT_EQ(called[0].second, row.expected);
    }
}

TEST_F(DBLogTest, TheShorthandsWriteAtTheirLevels)
{
    DBLoggingSetThreshold(DBLoggingLevelInfo);
    DBLoggingInfo("i");
    DBLoggingWarning("w");
    DBLoggingError("e");
    DBLoggingFatal("f");
    // Every shorthand formats as "[LEVEL] message", in call order, with the callback hearing each
    // one too.
    EXPECT_EQ(logged, (std::vector<std::string> {"[INFO] i", "[WARNING] w", "[ERROR] e", "[FATAL] f"}));
    ASSERT_EQ(called.size(), 4u);
    EXPECT_EQ(called[3].first, DBLoggingLevelFatal);
}

// No threshold is set here; the test relies on it being Warning on entry, which the fixture's
// TearDown restores after every test.
TEST_F(DBLogTest, WithTheInitialThresholdInfoIsDroppedAndWarningPasses)
{
    DBLoggingInfo("not written");
    DBLoggingWarning("written");
    EXPECT_EQ(logged, std::vector<std::string> {"[WARNING] written"});
}

TEST_F(DBLogTest, TheFilePathIsUnderHomeAndTheSameEveryTime)
{
    const std::string& first = DBLoggingFilePath();
    EXPECT_EQ(first, homeDirectory() + "/tmp/run.log");
    // The path comes back by reference, and the same address on a second call shows it is computed
    // once and kept.
    EXPECT_EQ(&first, &DBLoggingFilePath());
}

// The log file's path is fixed once per process, so each redirect runs in a fresh test process
// (this binary, running just the case named) with its own home.
int runAlone(const std::string& home, const char* test)
{
    // Fork and exec of /proc/self/exe start this test binary anew, so the once-only path is
    // computed again from the child's HOME; the marker variable lets the child's cases run instead
    // of skipping.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("VEMO_DBLOG_CHILD", "1", 1);
        std::string filter = std::string("--gtest_filter=DBLogRedirectChild.") + test;
        ::execl("/proc/self/exe", "dropbox_tests", filter.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The child's gtest exit status: 0 when its case passed, 127 when exec failed, and -1 when it
    // did not exit normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The halves that run in the child; they do nothing in an ordinary run.
class DBLogRedirectChild : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without the marker set by runAlone these cases would redirect the standard error of the
        // ordinary test run itself.
        if (!std::getenv("VEMO_DBLOG_CHILD"))
            GTEST_SKIP() << "runs only as the child of a DBLogRedirect test";
    }
};

TEST_F(DBLogRedirectChild, Redirects)
{
    // On success the result is stderr itself, now writing into the log file, so both raw writes
    // and log output land there.
    ASSERT_EQ(DBLoggingRedirectToFile(), stderr);
    std::fputs("to stderr\n", stderr);
    DBLoggingError("through the log");
    // Flushed before the child exits so the parent finds the bytes in the file.
    std::fflush(stderr);
}

TEST_F(DBLogRedirectChild, FailsWithoutTheFolder)
{
    // With no tmp folder under HOME the redirect returns nullptr; the parent then checks the
    // folder was not created.
    ASSERT_EQ(DBLoggingRedirectToFile(), nullptr);
    // Standard error is still open and writable.
    EXPECT_GE(std::fputs("still here\n", stderr), 0);
    EXPECT_EQ(std::fflush(stderr), 0);
}

TEST(DBLogRedirect, StandardErrorLandsInTheLogFileWhichIsTruncatedFirst)
{
    std::string home = temporaryDirectory() + "/dblog-" + globallyUniqueString();
    ASSERT_TRUE(createDirectory(home + "/tmp"));
    // Longer than anything the child writes, so leftover old bytes would still show if the file
    // were not truncated on open.
    ASSERT_TRUE(writeFileAtomically(home + "/tmp/run.log", std::string_view("old content that is long\n")));
    ASSERT_EQ(runAlone(home, "Redirects"), 0);
    auto content = readFile(home + "/tmp/run.log");
    ASSERT_TRUE(content);
    std::string text(content->begin(), content->end());
    EXPECT_NE(text.find("to stderr\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[ERROR] through the log"), std::string::npos) << text;
    EXPECT_EQ(text.find("old content"), std::string::npos);
    (void)removeItem(home);
}

TEST(DBLogRedirect, WithoutTheTmpFolderNothingIsRedirected)
{
    std::string home = temporaryDirectory() + "/dblog-" + globallyUniqueString();
    ASSERT_TRUE(createDirectory(home));
    // EXPECT rather than ASSERT so the folder check and the cleanup still run when the child
    // fails.
    EXPECT_EQ(runAlone(home, "FailsWithoutTheFolder"), 0);
    EXPECT_FALSE(fileExists(home + "/tmp"));
    (void)removeItem(home);
}

} // namespace
} // namespace vemo

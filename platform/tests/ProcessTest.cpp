/*
 * Checks Process: launching with exact arguments, reporting exit codes and signals, start failures
 * reported as POSIX errors that name the path, the child's signal state, several waiters at once,
 * reaping after the object is destroyed, and asynchronous waits on the thread's RunLoop. Most
 * cases run a short /bin/sh script through the shell helper. After a wait the status stays
 * readable through exitStatus, and isRunning turns false.
 */
#include "vemo/platform/Process.h"

#include "TestSupport.h"
#include "vemo/core/RunLoop.h"
#include "vemo/platform/PosixError.h"

#include <gtest/gtest.h>

#include <chrono>
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <thread>

using namespace vemo;
using namespace std::chrono_literals;
using vemo::testing::ScratchDirectory;

namespace {

// Builds "sh -c script sh extra…". The "sh" after the script becomes $0, so the extra arguments
// land in $1 onward, where "$@" sees them.
Result<Process> shell(const std::string& script, std::vector<std::string> extra = {})
{
    std::vector<std::string> arguments {"-c", script, "sh"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return Process::launch("/bin/sh", arguments);
}

// A zombie still has a /proc/<pid> entry and a reaped child has none. This check therefore tells a
// reaped child apart from one that has merely exited.
bool processEntryExists(pid_t pid)
{
    struct stat st;
    return ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0;
}

} // namespace

// "kill -TERM $$" makes the shell signal itself. The status then reports Signaled, with the signal
// number as its code, instead of an exit code.
TEST(Process, ReportsExitCodesAndSignals)
{
    struct Row {
        const char* script;
        ExitStatus expected;
    } rows[] = {
        {"exit 0", {ExitStatus::Reason::Exited, 0}},
        {"exit 3", {ExitStatus::Reason::Exited, 3}},
        {"exit 255", {ExitStatus::Reason::Exited, 255}},
        {"kill -TERM $$", {ExitStatus::Reason::Signaled, SIGTERM}},
        {"kill -KILL $$", {ExitStatus::Reason::Signaled, SIGKILL}},
    };
    for (const auto& row : rows) {
        auto process = shell(row.script);
        ASSERT_TRUE(process) << process.error().toString();
        auto status = process->waitUntilExit();
        ASSERT_TRUE(status) << row.script;
        EXPECT_EQ(*status, row.expected) << row.script;
        // succeeded holds only for a normal exit with code 0, so a signalled end never counts as
        // success.
        EXPECT_EQ(status->succeeded(), row.expected.code == 0 && row.expected.reason == ExitStatus::Reason::Exited);
        EXPECT_EQ(process->exitStatus(), row.expected) << "kept after the wait";
        EXPECT_FALSE(process->isRunning());
    }
}

TEST(Process, PassesArgumentsVerbatim)
{
    ScratchDirectory dir;
    // The script writes each argument followed by "|" into a file. The empty argument shows as
    // "||", and "*" and "$HOME" arrive unexpanded, so launch hands its arguments over exactly as
    // given.
    auto listed
        = Process::launch("/bin/sh", {"-c", "printf '%s|' \"$@\" > " + dir / "out", "sh", "a b", "", "*", "$HOME"});
    ASSERT_TRUE(listed);
    ASSERT_TRUE(listed->waitUntilExit()->succeeded());
    EXPECT_EQ(vemo::testing::textOf(*readFile(dir / "out")), "a b||*|$HOME|");
}

TEST(Process, FailuresToStartNameTheExecutable)
{
    ScratchDirectory dir;
    // This file is expected to fail with EACCES because it cannot be executed. A directory fails
    // the same way, an unmatched PATH search gives ENOENT, and so does an empty path.
    ASSERT_TRUE(writeFileAtomically(dir / "not-executable", std::string_view("#!/bin/sh\n")));
    struct Row {
        std::string path;
        Process::PathSearch search;
        int code;
    } rows[] = {
        {"/nonexistent/program", Process::PathSearch::No, ENOENT},
        {dir / "not-executable", Process::PathSearch::No, EACCES},
        {dir.path(), Process::PathSearch::No, EACCES},
        {"vemo-no-such-program", Process::PathSearch::Yes, ENOENT},
        {"", Process::PathSearch::No, ENOENT},
    };
    for (const auto& row : rows) {
        auto process = Process::launch(row.path, {}, row.search);
        ASSERT_FALSE(process) << row.path;
        EXPECT_EQ(process.error().domain(), kPOSIXErrorDomain);
        EXPECT_EQ(process.error().code(), row.code) << row.path;
        // The expected description has the form "<system message>: <path>". It is not checked for
        // the empty path.
        if (!row.path.empty()) {
            EXPECT_EQ(
                process.error().localizedDescription(), std::string(systemErrorMessage(row.code)) + ": " + row.path);
        }
    }
    // With PathSearch::Yes, a bare name such as "sh" is looked up along PATH.
    auto found = Process::launch("sh", {"-c", "exit 0"}, Process::PathSearch::Yes);
    ASSERT_TRUE(found) << found.error().toString();
    EXPECT_TRUE(found->waitUntilExit()->succeeded());
}

TEST(Process, ChildStartsWithDefaultSignalHandling)
{
    // A caller that blocks or ignores SIGTERM must not pass that on: the child's own
    // "kill -TERM $$" has to end it.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigset_t oldMask;
    // SIGTERM is blocked in this thread and ignored process-wide before the launch. Both are
    // restored before any assertion, so that a failing ASSERT cannot leave them changed for later
    // tests.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &oldMask), 0);
    struct sigaction ignore { };
    ignore.sa_handler = SIG_IGN;
    struct sigaction oldAction { };
    ASSERT_EQ(sigaction(SIGTERM, &ignore, &oldAction), 0);

    auto process = shell("kill -TERM $$; exit 7");
    // The wait happens while SIGTERM is still blocked and ignored in this process, which is the
    // situation under test.
    auto status = process ? process->waitUntilExit() : Result<ExitStatus>(process.error());

    sigaction(SIGTERM, &oldAction, nullptr);
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    ASSERT_TRUE(status) << status.error().toString();
    EXPECT_EQ(*status, (ExitStatus {ExitStatus::Reason::Signaled, SIGTERM}));
}

// Four threads wait on the same child at once. Each one must receive the same SIGKILL status.
TEST(Process, SignalsAndConcurrentWaiters)
{
    auto process = Process::launch("/bin/sleep", {"30"});
    ASSERT_TRUE(process);
    EXPECT_TRUE(process->isRunning());

    std::vector<std::thread> waiters;
    std::vector<std::optional<ExitStatus>> seen(4);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        waiters.emplace_back([&, i] {
            auto status = process->waitUntilExit();
            if (status)
                seen[i] = *status;
        });
    }
    // The pause makes it likely that the waiters are already blocked in waitUntilExit when the
    // kill lands.
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(process->sendSignal(SIGKILL));
    for (auto& waiter : waiters)
        waiter.join();
    for (const auto& status : seen)
        EXPECT_EQ(status, (ExitStatus {ExitStatus::Reason::Signaled, SIGKILL}));
    // Per this expectation, sendSignal still reports success for a child that has been reaped, and
    // it signals nothing.
    EXPECT_TRUE(process->sendSignal(SIGKILL)) << "signalling a reaped child does nothing";
}

TEST(Process, DestroyingAProcessStillReapsIt)
{
    pid_t pid;
    {
        // The Process is destroyed while its child is still sleeping. The loop below then polls
        // /proc every 5 ms, for up to 10 s, until the entry is gone.
        auto process = shell("sleep 0.05");
        ASSERT_TRUE(process);
        pid = process->pid();
    }
    // A zombie keeps its /proc entry; a reaped child loses it.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (processEntryExists(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(processEntryExists(pid));
}

TEST(Process, WaitForExitCallsBackOnTheCallersLoopWithoutBlockingIt)
{
    RunLoop& loop = RunLoop::current();
    auto process = shell("sleep 0.2; exit 4");
    ASSERT_TRUE(process);

    int ticks = 0;
    // A 10 ms repeating timer counts turns of the loop. The child sleeps 0.2 s, about 20 ticks, so
    // the callback is expected to see at least 5. That shows the loop kept running during the
    // wait.
    auto timer = loop.addTimer(10ms, true, [&] { ++ticks; });
    std::optional<Result<ExitStatus>> result;
    std::thread::id calledOn;
    int ticksAtExit = 0;
    // waitForExit returns at once. The callback later runs on this thread, from its RunLoop, with
    // the captured locals still alive.
    process->waitForExit([&](Result<ExitStatus> status) {
        result = std::move(status);
        calledOn = std::this_thread::get_id();
        ticksAtExit = ticks;
    });
    EXPECT_FALSE(result) << "never called before the loop runs";
    ASSERT_TRUE(loop.runUntil([&] { return result.has_value(); }, 10s));
    // Resetting the subscription stops the timer before the remaining checks.
    timer.reset();

    ASSERT_TRUE(*result);
    EXPECT_EQ(**result, (ExitStatus {ExitStatus::Reason::Exited, 4}));
    EXPECT_EQ(calledOn, std::this_thread::get_id());
    EXPECT_GE(ticksAtExit, 5) << "the loop kept running while the child did";
    EXPECT_EQ(process->exitStatus(), (ExitStatus {ExitStatus::Reason::Exited, 4}));
}

// Covers two cases. In the first, the callback belongs to a Process that is destroyed right away.
// In the second, the callback is registered after waitUntilExit has already collected the status.
// Both must still fire. Their order is not fixed, so std::find looks for each status.
TEST(Process, WaitForExitOutlivesTheProcessObjectAndFinishedChildren)
{
    RunLoop& loop = RunLoop::current();
    std::vector<ExitStatus> statuses;
    {
        auto process = shell("exit 5");
        ASSERT_TRUE(process);
        process->waitForExit([&](Result<ExitStatus> status) {
            if (status)
                statuses.push_back(*status);
        });
    }
    auto finished = shell("exit 6");
    ASSERT_TRUE(finished);
    ASSERT_TRUE(finished->waitUntilExit());
    finished->waitForExit([&](Result<ExitStatus> status) {
        if (status)
            statuses.push_back(*status);
    });
    ASSERT_TRUE(loop.runUntil([&] { return statuses.size() == 2; }, 10s));
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), ExitStatus {ExitStatus::Reason::Exited, 5}), statuses.end());
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), ExitStatus {ExitStatus::Reason::Exited, 6}), statuses.end());
}

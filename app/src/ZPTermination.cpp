/*
 * Turns SIGTERM and SIGINT into an orderly quit of the Qt event loop, with a watchdog thread that
 * ends the process if the quit takes longer than kGraceMilliseconds. install creates both pipes,
 * starts the watchdog and sets the handler, and eventLoopStarting then connects the loop's pipe
 * and sets loopRunning. The handler itself only writes bytes to the pipes. The running capture's
 * process group and partial file, set under captureMutex, are what the watchdog kills and removes
 * before it exits.
 */
#include "ZPTermination.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace ZPTermination {
namespace {

std::atomic<bool> loopRunning {false};
std::atomic<bool> quitRequested {false};
int loopPipe[2] = {-1, -1}; // from the handler to the event loop
int watchdogPipe[2] = {-1, -1}; // from the handler to the watchdog

std::mutex captureMutex;
pid_t captureGroup = 0;
std::string captureFile;

void writeByte(int fd, int signal)
{
    char byte = static_cast<char>(signal);
    [[maybe_unused]] auto written = ::write(fd, &byte, 1);
}

void onTerminationSignal(int signal)
{
    const int savedErrno = errno;
    // Before the loop runs, nothing would act on a quit request, so the process exits at once:
    // SIGTERM (15) gives status 143.
    if (!loopRunning.load())
        ::_exit(128 + signal);
    // Only the first signal asks the loop to quit; every signal reaches the watchdog, where a
    // second one ends the grace period.
    if (!quitRequested.exchange(true))
        writeByte(loopPipe[1], signal);
    writeByte(watchdogPipe[1], signal);
    errno = savedErrno;
}

[[noreturn]] void endNow(int signal)
{
    {
        std::lock_guard lock(captureMutex);
        // The negative pid sends SIGKILL to the capture's whole process group.
        if (captureGroup > 0)
            ::kill(-captureGroup, SIGKILL);
        if (!captureFile.empty())
            ::unlink(captureFile.c_str());
    }
    static constexpr char kMessage[] = "vemo: the application did not quit in time; ending it at once\n";
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    ::_exit(128 + signal);
}

// Waits for the first signal, then for the grace period, which a second signal cuts short.
void watch()
{
    char byte = 0;
    // Blocks until the first signal's byte arrives, retrying when interrupted.
    while (::read(watchdogPipe[0], &byte, 1) != 1) {
        if (errno != EINTR)
            return;
    }
    pollfd second {watchdogPipe[0], POLLIN, 0};
    ::poll(&second, 1, kGraceMilliseconds);
    endNow(static_cast<unsigned char>(byte));
}

} // namespace

void install()
{
    // Without both pipes, neither the thread nor the handler is set up, so the signals keep their
    // default action.
    if (::pipe2(loopPipe, O_CLOEXEC) != 0 || ::pipe2(watchdogPipe, O_CLOEXEC) != 0)
        return;
    std::thread(watch).detach();
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

void eventLoopStarting(QCoreApplication& application)
{
    if (loopPipe[0] < 0)
        return;
    auto* notifier = new QSocketNotifier(loopPipe[0], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [&application] {
        char byte;
        [[maybe_unused]] auto read = ::read(loopPipe[0], &byte, 1);
        application.quit();
    });
    // Set only after the notifier is connected, so a signal before this point exits at once
    // instead of writing to a pipe no one reads.
    loopRunning = true;
}

void setRunningCapture(pid_t group, const std::string& partialFile)
{
    std::lock_guard lock(captureMutex);
    captureGroup = group;
    captureFile = partialFile;
}

void clearRunningCapture()
{
    setRunningCapture(0, std::string());
}

} // namespace ZPTermination

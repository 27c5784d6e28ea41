#include "vemo/platform/Process.h"

#include "vemo/core/FileDescriptor.h"
#include "vemo/core/EventLoop.h"
#include "vemo/platform/PosixError.h"

#include <errno.h>
#include <mutex>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vemo {

namespace {

ExitStatus decodeWaitStatus(int status)
{
    if (WIFSIGNALED(status))
        return {ExitStatus::Reason::Signaled, WTERMSIG(status)};
    return {ExitStatus::Reason::Exited, WEXITSTATUS(status)};
}

// A descriptor that becomes readable when the process ends; -1 with errno where the kernel
// has no pidfd_open (before 5.3) or a sandbox forbids it.
int openProcessDescriptor(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Collects a child nobody waits for any more, so it does not linger as a zombie.
void reapInBackground(pid_t pid) noexcept
{
    try {
        std::thread([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
        }).detach();
    } catch (...) {
        // Without a thread the child stays a zombie until this process ends; nothing better
        // is possible here.
    }
}

} // namespace

struct Process::State {
    pid_t pid;
    std::string path;
    // Guards `status` and every reaping call, so that a pid is never used once it was reaped
    // (the kernel may already have given it to another process).
    mutable std::mutex mutex;
    std::optional<ExitStatus> status;

    State(pid_t pid, std::string path)
        : pid(pid)
        , path(std::move(path))
    {
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    ~State()
    {
        if (!status)
            reapInBackground(pid);
    }

    // With the mutex held: reaps the child when it has ended. True once there is a status.
    Result<bool> reapIfEndedLocked()
    {
        if (status)
            return true;
        int raw = 0;
        pid_t rc;
        do
            rc = ::waitpid(pid, &raw, WNOHANG);
        while (rc < 0 && errno == EINTR);
        if (rc == pid) {
            status = decodeWaitStatus(raw);
            return true;
        }
        if (rc == 0)
            return false;
        return posixError(errno, path);
    }

    Result<bool> reapIfEnded()
    {
        std::lock_guard lock(mutex);
        return reapIfEndedLocked();
    }

    Result<ExitStatus> wait()
    {
        for (;;) {
            auto ended = reapIfEnded();
            if (!ended)
                return ended.error();
            if (*ended) {
                std::lock_guard lock(mutex);
                return *status;
            }
            // Sleep until the child ends without reaping it, so that several waiters can all wake
            // and the one that then takes the mutex records the status for the others.
            siginfo_t info;
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno != EINTR) {
                int errnum = errno;
                std::lock_guard lock(mutex);
                if (status)
                    return *status;
                return posixError(errnum, path);
            }
        }
    }
};

Result<Process> Process::launch(const std::string& path, const std::vector<std::string>& arguments, PathSearch search)
{
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // The child starts clean: no signals blocked and none ignored, whatever the caller's thread
    // had (a process that ignores SIGPIPE would otherwise pass that on to every child).
    posix_spawnattr_t attributes;
    if (int rc = ::posix_spawnattr_init(&attributes); rc != 0)
        return posixError(rc, path);
    sigset_t noSignals;
    sigset_t allSignals;
    ::sigemptyset(&noSignals);
    ::sigfillset(&allSignals);
    ::sigdelset(&allSignals, SIGKILL);
    ::sigdelset(&allSignals, SIGSTOP);
    ::posix_spawnattr_setsigmask(&attributes, &noSignals);
    ::posix_spawnattr_setsigdefault(&attributes, &allSignals);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    int rc = search == PathSearch::Yes ? ::posix_spawnp(&pid, path.c_str(), nullptr, &attributes, argv.data(), environ)
                                       : ::posix_spawn(&pid, path.c_str(), nullptr, &attributes, argv.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    if (rc != 0)
        return posixError(rc, path);
    return Process(std::make_shared<State>(pid, path));
}

Process& Process::operator=(Process&& other) noexcept = default;
Process::~Process() = default;

pid_t Process::pid() const noexcept
{
    return state_ ? state_->pid : -1;
}

bool Process::isRunning()
{
    if (!state_)
        return false;
    auto ended = state_->reapIfEnded();
    return ended && !*ended;
}

std::optional<ExitStatus> Process::exitStatus() const
{
    if (!state_)
        return std::nullopt;
    std::lock_guard lock(state_->mutex);
    return state_->status;
}

Result<ExitStatus> Process::waitUntilExit()
{
    if (!state_)
        return posixError(ECHILD);
    return state_->wait();
}

Result<void> Process::sendSignal(int signal)
{
    if (!state_)
        return posixError(ESRCH);
    std::lock_guard lock(state_->mutex);
    if (state_->status)
        return {};
    if (::kill(state_->pid, signal) != 0)
        return posixError(errno, state_->path);
    return {};
}

void Process::waitForExit(std::function<void(Result<ExitStatus>)> handler)
{
    EventLoop& loop = EventLoop::current();
    auto state = state_;
    if (!state) {
        loop.post([handler = std::move(handler)] { handler(posixError(ECHILD)); });
        return;
    }

    // The loop watches a process descriptor, so the wait costs no thread and the loop's thread
    // keeps serving everything else until the child ends.
    FileDescriptor pidfd(openProcessDescriptor(state->pid));
    if (!pidfd) {
        // ESRCH: the child is gone already, reaped by a concurrent wait (which recorded the
        // status) or behind our back. Any other failure: no pidfd support, so a waiter thread
        // blocks instead and posts the result back.
        if (errno == ESRCH) {
            auto ended = state->reapIfEnded();
            if (!ended || *ended) {
                loop.post([handler = std::move(handler), state, ended]() {
                    if (!ended)
                        handler(ended.error());
                    else
                        handler(*state->status);
                });
                return;
            }
        }
        performInBackground([state] { return state->wait(); }, std::move(handler));
        return;
    }

    struct Watch {
        FileDescriptor pidfd;
        std::shared_ptr<State> state;
        std::function<void(Result<ExitStatus>)> handler;
        Subscription subscription;
    };
    auto watch = std::make_shared<Watch>(Watch {std::move(pidfd), state, std::move(handler), {}});
    // The watch owns its subscription, and the loop's callback owns the watch: the cycle ends when
    // the child has ended and the subscription is reset.
    watch->subscription = loop.watch(watch->pidfd.get(), IOEvents::Read, [watch](IOEvents) {
        auto ended = watch->state->reapIfEnded();
        if (ended && !*ended)
            return; // not ended after all; keep waiting
        auto self = watch; // the loop drops this callback, and its captures, on removal
        self->subscription.reset();
        auto handler = std::move(self->handler);
        if (!ended)
            handler(ended.error());
        else
            handler(*self->state->status);
    });
}

} // namespace vemo

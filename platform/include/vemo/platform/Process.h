#pragma once

#include "vemo/core/Result.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vemo {

// How a child process ended.
struct ExitStatus {
    enum class Reason : std::uint8_t { Exited, Signaled };

    Reason reason = Reason::Exited;
    // The exit code for Exited, the signal number for Signaled.
    int code = 0;

    bool succeeded() const noexcept { return reason == Reason::Exited && code == 0; }
    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// A child process started with posix_spawn. It inherits the environment and the standard
// streams, but not the caller's signal mask or ignored signals. A child is always reaped: when
// the Process is destroyed before the child has ended, a background waiter collects it, so no
// zombie is left behind.
class Process {
public:
    enum class PathSearch : std::uint8_t {
        No, // `path` names the executable itself
        Yes, // a `path` without "/" is looked up in $PATH
    };

    // Starts `path` with the arguments (argv[0] is `path`). A failure to start, such as a missing
    // or non-executable file, is an Error in kPOSIXErrorDomain naming the path.
    static Result<Process> launch(
        const std::string& path, const std::vector<std::string>& arguments, PathSearch search = PathSearch::No);

    Process(Process&&) noexcept = default;
    Process& operator=(Process&&) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    pid_t pid() const noexcept;

    // Whether the child is still running; reaps it when it has ended.
    bool isRunning();
    // How the child ended, once it has ended and been reaped.
    std::optional<ExitStatus> exitStatus() const;

    // Blocks until the child ends. May be called from several threads and again afterwards; all
    // get the same status. Fails only when the child was reaped behind this object's back (for
    // example with SIGCHLD ignored).
    Result<ExitStatus> waitUntilExit();

    // Calls the handler on the calling thread's event loop once the child has ended, without blocking
    // that thread; the handler runs even when this object is gone by then. Dropped if the calling
    // thread's loop ends first.
    void waitForExit(std::function<void(Result<ExitStatus>)> handler);

    // Sends the signal to the child; nothing happens once it has been reaped.
    Result<void> sendSignal(int signal);

private:
    struct State;
    explicit Process(std::shared_ptr<State> state) noexcept
        : state_(std::move(state))
    {
    }

    std::shared_ptr<State> state_;
};

} // namespace vemo

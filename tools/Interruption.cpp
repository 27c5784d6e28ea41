/*
 * Turns SIGINT, SIGTERM and SIGHUP into event-loop callbacks: blockInterruptions masks them in the
 * calling thread, and onInterruption reads the same set from a non-blocking signalfd watched on
 * the current loop. The subscription it returns owns the watch and its descriptor; ending it
 * removes the watch and unmasks the signals.
 */
#include "Interruption.h"

#include "vemo/core/EventLoop.h"
#include "vemo/core/FileDescriptor.h"

#include <csignal>
#include <memory>
#include <sys/signalfd.h>
#include <unistd.h>

namespace vemo {
namespace {

sigset_t interruptions()
{
    sigset_t signals;
    ::sigemptyset(&signals);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaddset(&signals, signal);
    return signals;
}

} // namespace

void blockInterruptions()
{
    sigset_t signals = interruptions();
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

Subscription onInterruption(std::function<void(int signal)> interrupted)
{
    sigset_t signals = interruptions();
    auto fd = std::make_shared<FileDescriptor>(::signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC));
    // If signalfd fails, an empty subscription is returned and nothing is watched.
    if (!*fd)
        return {};
    // One signal per readiness report: the descriptor stays readable while more are pending.
    auto watch = std::make_shared<Subscription>(
        EventLoop::current().watch(fd->get(), IOEvents::Read, [fd, interrupted = std::move(interrupted)](IOEvents) {
            signalfd_siginfo info;
            if (::read(fd->get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                interrupted(static_cast<int>(info.ssi_signo));
        }));
    // The watch goes first and unblocking comes last, so the signals are unmasked only once
    // nothing reads the descriptor on this loop any more.
    return Subscription([watch, fd, signals]() mutable {
        watch->reset();
        fd.reset();
        ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    });
}

} // namespace vemo

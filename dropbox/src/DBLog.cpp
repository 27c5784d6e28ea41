/*
 * Process-wide logging for the Dropbox client. Each message below the atomic threshold (Warning at
 * start) is dropped. Each kept message is prefixed "[LEVEL] " and passed to the core log, then to
 * the optional callback. One mutex guards only the callback pointer. The file also points standard
 * error at a log file in the home directory.
 */
#include "vemo/dropbox/DBLog.h"

#include "vemo/core/Log.h"
#include "vemo/core/ProcessWide.h"
#include "vemo/platform/Files.h"

#include <atomic>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace vemo {

namespace {

struct LoggingState {
    std::atomic<DBLoggingLevel> threshold {DBLoggingLevelWarning};
    std::mutex mutex;
    // Shared so that a writer can call the callback outside the lock while another thread
    // replaces it.
    std::shared_ptr<const DBLoggingCallback> callback;
};

LoggingState& state()
{
    return processWide<LoggingState>();
}

} // namespace

const char* DBLoggingLevelName(DBLoggingLevel level) noexcept
{
    static constexpr const char* names[] = {"INFO", "ANALYTICS", "WARNING", "ERROR", "FATAL"};
    // A level outside the table gives "", so the prefix becomes "[] ".
    return level < std::size(names) ? names[level] : "";
}

void DBLoggingSetThreshold(DBLoggingLevel level) noexcept
{
    state().threshold.store(level, std::memory_order_relaxed);
}

DBLoggingLevel DBLoggingThreshold() noexcept
{
    return state().threshold.load(std::memory_order_relaxed);
}

DBLoggingCallback DBLoggingSetCallback(DBLoggingCallback callback)
{
    // An empty callback is stored as null, so writers skip it rather than calling an empty
    // function.
    auto replacement = callback ? std::make_shared<const DBLoggingCallback>(std::move(callback)) : nullptr;
    std::lock_guard lock(state().mutex);
    auto previous = std::exchange(state().callback, std::move(replacement));
    // The previous callback is returned so a caller can restore it; nothing set gives an empty
    // one.
    return previous ? *previous : DBLoggingCallback {};
}

void DBLoggingWrite(DBLoggingLevel level, std::string_view message)
{
    // A relaxed load: only the level itself is read, and no other state is ordered with it.
    if (level < DBLoggingThreshold())
        return;
    std::string prefixed = "[";
    prefixed += DBLoggingLevelName(level);
    prefixed += "] ";
    prefixed += message;
    log(prefixed);
    std::shared_ptr<const DBLoggingCallback> callback;
    {
        std::lock_guard lock(state().mutex);
        callback = state().callback;
    }
    // Called outside the lock, so the callback can log or replace the callback without deadlock.
    // It may still run once after another thread has replaced it.
    if (callback)
        (*callback)(level, prefixed);
}

void DBLoggingInfo(std::string_view message)
{
    DBLoggingWrite(DBLoggingLevelInfo, message);
}

void DBLoggingWarning(std::string_view message)
{
    DBLoggingWrite(DBLoggingLevelWarning, message);
}

void DBLoggingError(std::string_view message)
{
    DBLoggingWrite(DBLoggingLevelError, message);
}

void DBLoggingFatal(std::string_view message)
{
    DBLoggingWrite(DBLoggingLevelFatal, message);
}

const std::string& DBLoggingFilePath()
{
    // Built once per process from the home directory at first use.
    static const std::string path = homeDirectory() + "/tmp/run.log";
    return path;
}

std::FILE* DBLoggingRedirectToFile()
{
    // freopen would close standard error before it knows whether the file opens; opening first
    // and then putting the file in place keeps standard error as it was on failure.
    int fd = ::open(DBLoggingFilePath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    // Output buffered so far is flushed to the old destination before the descriptor is swapped.
    std::fflush(stderr);
    int placed = ::dup2(fd, STDERR_FILENO);
    ::close(fd);
    // stderr itself is returned, its descriptor now on the file. If dup2 fails, nullptr is
    // returned and standard error is unchanged.
    return placed < 0 ? nullptr : stderr;
}

} // namespace vemo

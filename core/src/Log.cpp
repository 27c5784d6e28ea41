/*
 * Sends each log message to a sink that can be replaced, or by default writes it to stderr with a
 * timestamp, program name and pid, and also to syslog. The sink is copied under a mutex and called
 * outside it, so a sink may call setLogSink without deadlocking.
 */
#include "vemo/core/Log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <syslog.h>
#include <unistd.h>
#include <utility>

extern "C" {
extern char* program_invocation_short_name;
}

namespace vemo {
namespace {

std::mutex& sinkMutex()
{
    static std::mutex mutex;
    return mutex;
}

LogSink& currentSink()
{
    static LogSink sink;
    return sink;
}

void writeStandardLine(std::string_view message)
{
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t seconds = system_clock::to_time_t(now);
    // Gives the milliseconds within the current second, printed after the seconds as ".mmm".
    auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local {};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);

    std::string line;
    line.reserve(message.size() + 64);
    line += stamp;
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d ", static_cast<int>(millis));
    line += fraction;
    // The glibc variable declared above: the program's name without its directory.
    line += program_invocation_short_name;
    line += '[';
    line += std::to_string(::getpid());
    line += "] ";
    line += message;
    line += '\n';
    // One write call per line keeps lines from different threads and processes whole.
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());

    ::syslog(LOG_NOTICE, "%.*s", static_cast<int>(message.size()), message.data());
}

} // namespace

void log(std::string_view message)
{
    LogSink sink;
    {
        std::lock_guard lock(sinkMutex());
        sink = currentSink();
    }
    if (sink)
        sink(message);
    else
        writeStandardLine(message);
}

// Returns the previous sink so the caller can restore it later; an empty sink brings back the
// standard output.
LogSink setLogSink(LogSink sink)
{
    std::lock_guard lock(sinkMutex());
    return std::exchange(currentSink(), std::move(sink));
}

} // namespace vemo

#pragma once

#include <functional>
#include <string_view>

namespace vemo {

// The system log: one line per message on standard error, stamped with the local date and time,
// the process name and its id ("2026-12-12 15:33:45.123 vemo[4242] message"), and the same
// message to syslog. Safe to call from any thread.
void log(std::string_view message);

// Replaces where log lines go, for tests that assert what was logged. The sink receives the bare
// message. An empty function restores the standard destinations. Returns the previous sink.
using LogSink = std::function<void(std::string_view message)>;
LogSink setLogSink(LogSink sink);

} // namespace vemo

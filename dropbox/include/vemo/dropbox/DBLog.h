#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

// The Dropbox client's leveled logger. Every message that reaches the threshold goes to the
// system log (vemo::log) as one entry, "[LEVEL] " followed by the message, and then to the
// callback, when one is set, with its level and that same prefixed text. Writers may be called
// from any thread; the callback runs on the writer's thread. Messages are formatted by the
// caller (std::format and friends); the writers add no line end.
namespace vemo {

using DBLoggingLevel = unsigned;
inline constexpr DBLoggingLevel DBLoggingLevelInfo = 0;
inline constexpr DBLoggingLevel DBLoggingLevelAnalytics = 1;
inline constexpr DBLoggingLevel DBLoggingLevelWarning = 2;
inline constexpr DBLoggingLevel DBLoggingLevelError = 3;
inline constexpr DBLoggingLevel DBLoggingLevelFatal = 4;

// "INFO", "ANALYTICS", "WARNING", "ERROR", "FATAL"; "" for any other value.
const char* DBLoggingLevelName(DBLoggingLevel level) noexcept;

// Messages below the threshold are dropped (initially DBLoggingLevelWarning). Holds for the
// whole process until set again.
void DBLoggingSetThreshold(DBLoggingLevel level) noexcept;
DBLoggingLevel DBLoggingThreshold() noexcept;

// Receives the level and the full prefixed message of every message that passes the threshold.
// An empty function removes the callback. Returns the previous one.
using DBLoggingCallback = std::function<void(DBLoggingLevel level, std::string_view prefixedMessage)>;
DBLoggingCallback DBLoggingSetCallback(DBLoggingCallback callback);

void DBLoggingWrite(DBLoggingLevel level, std::string_view message);
void DBLoggingInfo(std::string_view message);
void DBLoggingWarning(std::string_view message);
void DBLoggingError(std::string_view message);
// Only logged; the process goes on.
void DBLoggingFatal(std::string_view message);

// The home directory followed by "/tmp/run.log", computed on the first call and kept.
const std::string& DBLoggingFilePath();

// Sends the process's standard error (and with it the system log's copy of every message) into
// DBLoggingFilePath(), truncating it; the "tmp" folder is not created. Returns stderr, or nullptr
// when the file could not be opened, in which case standard error stays as it was.
std::FILE* DBLoggingRedirectToFile();

} // namespace vemo

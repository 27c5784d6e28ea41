#pragma once

#include <optional>
#include <string>
#include <string_view>

// What the application checks before it starts: a graphical session; and how a reason not to start
// reaches the `vemo COMMAND` that started the application.
namespace ZPStartup {

// The environment variable through which `vemo COMMAND` hands the application it starts the write
// end of a pipe: the application writes why it cannot start into it, or closes it once it runs.
constexpr const char* kReportVariable = "VEMO_STARTUP_REPORT_FD";

// Why no graphical session can be used, or nothing: neither $DISPLAY nor $WAYLAND_DISPLAY is set,
// and no Qt platform is named ($QT_QPA_PLATFORM, or "-platform" among `arguments`).
std::optional<std::string> missingGraphicalSession(int argc, char** argv);

// Takes the report pipe from the environment (once, first thing), so that no child inherits it.
void takeReport();
// Tells the command that started the application (if one did) why it does not start.
void tellStarter(const std::string& message);
// Says why the application cannot start, on standard error as "vemo: MESSAGE" and to the command
// that started it. Returns the exit status to end with.
int fail(const std::string& message);
// The application runs: the command that started it may call it now.
void reportStarted();

} // namespace ZPStartup

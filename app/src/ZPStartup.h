#pragma once

#include <optional>
#include <string>
#include <string_view>

// What the application arranges and checks before it starts: a session bus address that cannot
// launch a bus of its own, a graphical session, one instance per user session; and how a reason
// not to start reaches the `vemo COMMAND` that started the application.
namespace ZPStartup {

// The environment variable through which `vemo COMMAND` hands the application it starts the write
// end of a pipe: the application writes why it cannot start into it, or closes it once it runs.
constexpr const char* kReportVariable = "VEMO_STARTUP_REPORT_FD";

// Without DBUS_SESSION_BUS_ADDRESS, libdbus runs dbus-launch, whose bus daemon outlives the
// application. Sets the variable to the user's bus socket, "bus" in $XDG_RUNTIME_DIR
// ("/run/user/UID" when that is unset), where libdbus looks first anyway: with no bus there,
// connecting fails instead. A set address is left alone.
void avoidBusAutolaunch();
// "unix:path=" and the path, escaped as D-Bus addresses want it.
std::string busAddressForSocket(std::string_view path);

// Why no graphical session can be used, or nothing: neither $DISPLAY nor $WAYLAND_DISPLAY is set,
// and no Qt platform is named ($QT_QPA_PLATFORM, or "-platform" among `arguments`).
std::optional<std::string> missingGraphicalSession(int argc, char** argv);

// The lock that keeps a second instance from running beside the first, with or without a session
// bus: an exclusive flock on the file at `path`, held until the process ends (the descriptor is
// not passed on to children).
enum class InstanceLock { Acquired, HeldByAnother, Unavailable };
InstanceLock lockInstance(const std::string& path);
// "$XDG_RUNTIME_DIR/<identifier>.lock"; empty when $XDG_RUNTIME_DIR is unset.
std::string instanceLockPath();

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

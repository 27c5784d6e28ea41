/*
 * Prepares the process environment and runs the checks needed before the application starts. It
 * also carries a reason not to start back to the launching command, through a pipe whose
 * descriptor is kept in reportFd. takeReport must run first, so that the descriptor is taken and
 * marked close-on-exec before any child can inherit it. tellStarter and fail then write to it, and
 * once reportStarted has closed it both write nothing.
 */
#include "ZPStartup.h"

#include "vemo/platform/Bundle.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace ZPStartup {
namespace {

int reportFd = -1;

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    // An unset variable and an empty one both give an empty string.
    return value ? value : "";
}

} // namespace

std::string busAddressForSocket(std::string_view path)
{
    // Bytes other than these must be written as %XX in a D-Bus address.
    auto plain = [](unsigned char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_'
            || c == '/' || c == '.' || c == '\\' || c == '*';
    };
    static constexpr char kHex[] = "0123456789abcdef";
    std::string address = "unix:path=";
    for (unsigned char c : path) {
        if (plain(c)) {
            address += static_cast<char>(c);
        } else {
            address += '%';
            // Example: a blank (0x20) becomes %20, high nibble 2 then low nibble 0;
            // "/run/user/1000/bus" is all plain and comes out unchanged after the prefix.
            address += kHex[c >> 4];
            address += kHex[c & 0xF];
        }
    }
    return address;
}

void avoidBusAutolaunch()
{
    if (!environment("DBUS_SESSION_BUS_ADDRESS").empty())
        return;
    std::string runtime = environment("XDG_RUNTIME_DIR");
    if (runtime.empty())
        runtime = "/run/user/" + std::to_string(::getuid());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", busAddressForSocket(runtime + "/bus").c_str(), 1);
}

std::optional<std::string> missingGraphicalSession(int argc, char** argv)
{
    if (!environment("DISPLAY").empty() || !environment("WAYLAND_DISPLAY").empty()
        || !environment("QT_QPA_PLATFORM").empty())
        return std::nullopt;
    // Starts after the program name; only the exact words -platform and --platform count.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return std::nullopt;
    }
    return std::string("no graphical session found: neither DISPLAY nor WAYLAND_DISPLAY is set (start Vemo from "
                       "your desktop session)");
}

std::string instanceLockPath()
{
    std::string runtime = environment("XDG_RUNTIME_DIR");
    if (runtime.empty())
        return {};
    return runtime + "/" + vemo::mainBundle().identifier + ".lock";
}

InstanceLock lockInstance(const std::string& path)
{
    if (path.empty())
        return InstanceLock::Unavailable;
    // O_NOFOLLOW refuses a symbolic link at the path, O_CLOEXEC keeps children from holding the
    // lock, and 0600 leaves the file to its owner.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return InstanceLock::Unavailable;
    // Non-blocking, so a lock held elsewhere gives EWOULDBLOCK at once, which means another
    // instance. Interrupted calls are retried, and any other error means no lock could be taken.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        const int error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? InstanceLock::HeldByAnother : InstanceLock::Unavailable;
    }
    // Kept open, and so locked, until the process ends.
    return InstanceLock::Acquired;
}

void takeReport()
{
    std::string value = environment(kReportVariable);
    ::unsetenv(kReportVariable);
    char* end = nullptr;
    long fd = std::strtol(value.c_str(), &end, 10);
    // Accepted only as a whole decimal number of 3 or more, so standard input, output and error
    // are never taken. It must also be a descriptor that fcntl can mark close-on-exec. Example:
    // "7" is taken, while "7x" and "2" are not.
    if (value.empty() || *end != '\0' || fd < 3 || ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC) != 0)
        return;
    reportFd = static_cast<int>(fd);
}

void tellStarter(const std::string& message)
{
    if (reportFd < 0)
        return;
    // Loops over partial writes and retries on EINTR; any other failure drops the rest of the
    // message.
    for (std::string_view rest = message; !rest.empty();) {
        ssize_t written = ::write(reportFd, rest.data(), rest.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

int fail(const std::string& message)
{
    std::fprintf(stderr, "vemo: %s\n", message.c_str());
    tellStarter(message);
    return 1;
}

void reportStarted()
{
    // Closing the write end gives the reader end of file with no message. reportFd is reset so
    // that later tellStarter calls write nothing.
    if (reportFd >= 0)
        ::close(reportFd);
    reportFd = -1;
}

} // namespace ZPStartup

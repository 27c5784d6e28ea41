#include "ZPStartup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace ZPStartup {
namespace {

int reportFd = -1;

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

std::optional<std::string> missingGraphicalSession(int argc, char** argv)
{
    if (!environment("DISPLAY").empty() || !environment("WAYLAND_DISPLAY").empty()
        || !environment("QT_QPA_PLATFORM").empty())
        return std::nullopt;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return std::nullopt;
    }
    return std::string("no graphical session found: neither DISPLAY nor WAYLAND_DISPLAY is set (start Vemo from "
                       "your desktop session)");
}

void takeReport()
{
    std::string value = environment(kReportVariable);
    ::unsetenv(kReportVariable);
    char* end = nullptr;
    long fd = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || fd < 3 || ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC) != 0)
        return;
    reportFd = static_cast<int>(fd);
}

void tellStarter(const std::string& message)
{
    if (reportFd < 0)
        return;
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
    if (reportFd >= 0)
        ::close(reportFd);
    reportFd = -1;
}

} // namespace ZPStartup

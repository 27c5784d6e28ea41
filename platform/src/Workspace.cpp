/*
 * Opens an address with an external opener program, by default xdg-open found through the search
 * path. The address must first be shown to have a scheme and no control characters.
 */
#include "vemo/platform/Workspace.h"

#include "vemo/platform/PosixError.h"
#include "vemo/platform/Process.h"

#include <errno.h>

namespace vemo {

namespace {

// RFC 3986: scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), followed by ":".
bool hasScheme(std::string_view url)
{
    auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    if (url.empty() || !isAlpha(url.front()))
        return false;
    for (std::size_t i = 1; i < url.size(); ++i) {
        char c = url[i];
        if (c == ':')
            return i + 1 < url.size();
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return false;
}

bool hasControlCharacters(std::string_view url)
{
    for (unsigned char c : url) {
        // This turns away C0 controls and DEL, so a newline or tab never reaches the opener as
        // part of its single argument.
        if (c < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

} // namespace

Result<void> openURL(std::string_view url)
{
    return openURL(url, "xdg-open");
}

Result<void> openURL(std::string_view url, const std::string& opener)
{
    if (!hasScheme(url) || hasControlCharacters(url))
        return Error(kPOSIXErrorDomain, EINVAL, "Not an address that can be opened: " + std::string(url));
    // The address is passed as one argument, not through a shell.
    auto process = Process::launch(opener, {std::string(url)}, Process::PathSearch::Yes);
    if (!process)
        return process.error();
    // Destroying the Process hands the child to a background waiter, which reaps it.
    return {};
}

} // namespace vemo

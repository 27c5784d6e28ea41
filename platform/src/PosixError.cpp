/*
 * Builds POSIX-domain Error values from an errno number with an untranslated system message. When
 * paths are given, they are added to the description and stored under the file path keys in
 * userInfo.
 */
#include "vemo/platform/PosixError.h"

#include <string.h>
#include <string>

namespace vemo {

std::string_view systemErrorMessage(int errnum)
{
    // strerrordesc_np is thread-safe and never translated, unlike strerror.
    const char* text = strerrordesc_np(errnum);
    // strerrordesc_np gives null for a number it does not know, so a fixed text is used instead.
    return text ? std::string_view(text) : std::string_view("Unknown error");
}

Error posixError(int errnum, std::string_view path)
{
    std::string description(systemErrorMessage(errnum));
    Dictionary userInfo;
    // Example: posixError(ENOENT, "/tmp/x") gives "No such file or directory: /tmp/x". An empty
    // path adds neither the suffix nor the key.
    if (!path.empty()) {
        description += ": ";
        description += path;
        userInfo.set(kFilePathErrorKey, std::string(path));
    }
    return Error(kPOSIXErrorDomain, errnum, std::move(description), nullptr, std::move(userInfo));
}

// Unlike the one-path form, this records both paths even when they are empty.
Error posixError(int errnum, std::string_view path, std::string_view destination)
{
    std::string description(systemErrorMessage(errnum));
    description += ": ";
    description += path;
    description += " -> ";
    description += destination;
    Dictionary userInfo;
    userInfo.set(kFilePathErrorKey, std::string(path));
    userInfo.set(kDestinationFilePathErrorKey, std::string(destination));
    return Error(kPOSIXErrorDomain, errnum, std::move(description), nullptr, std::move(userInfo));
}

} // namespace vemo

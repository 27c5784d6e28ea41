#pragma once

#include "vemo/core/Error.h"

#include <string_view>

namespace vemo {

// Errors reported by the operating system carry this domain and the errno value as their code.
inline constexpr const char* kPOSIXErrorDomain = "NSPOSIXErrorDomain";
// User-info key of the path an error is about; moves and copies add the destination as well.
inline constexpr const char* kFilePathErrorKey = "NSFilePath";
inline constexpr const char* kDestinationFilePathErrorKey = "NSDestinationFilePath";

// An error for errno value `errnum`, described as "<system message>: <path>" (just the system
// message when no path is given), with the path under kFilePathErrorKey.
Error posixError(int errnum, std::string_view path = {});
// The same for an operation on two paths, described as "<system message>: <from> -> <to>".
Error posixError(int errnum, std::string_view path, std::string_view destination);

// The system's text for an errno value, independent of the current locale.
std::string_view systemErrorMessage(int errnum);

} // namespace vemo

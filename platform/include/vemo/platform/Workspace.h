#pragma once

#include "vemo/core/Result.h"

#include <string>
#include <string_view>

namespace vemo {

// Opens the address in the user's default browser (or whatever the desktop has for its scheme)
// through xdg-open, without waiting for it. Only absolute addresses with a scheme ("https:",
// "mailto:", ...) are accepted, so nothing can be mistaken for an option or a local file name.
// Fails when the address is not one (EINVAL) or when the opener cannot be started; what the
// opener itself reports afterwards goes to standard error.
Result<void> openURL(std::string_view url);
// The same with another opener program, looked up in $PATH like xdg-open.
Result<void> openURL(std::string_view url, const std::string& opener);

} // namespace vemo

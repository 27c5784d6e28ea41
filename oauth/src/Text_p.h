#pragma once

#include <string_view>

namespace vemo::detail {

// Whether two texts are equal when ASCII letters are compared without regard to case; every other
// byte must match exactly. Host names, header field names and encoding names compare this way.
inline bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

} // namespace vemo::detail

#pragma once

#include <string_view>

namespace vemo {

// The text without the blanks and line ends around it, as header lines and their values are read.
inline std::string_view trimmedHTTPText(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r\n";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace vemo

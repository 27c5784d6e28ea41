#pragma once

#include <string_view>
#include <vector>

namespace vemo {

// The pieces of the text between the separators, empty ones included ("" gives one empty piece).
inline std::vector<std::string_view> splitText(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(separator, start)) != std::string_view::npos; start = end + 1)
        pieces.push_back(text.substr(start, end - start));
    pieces.push_back(text.substr(start));
    return pieces;
}

} // namespace vemo

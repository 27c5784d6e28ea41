#pragma once

#include "vemo/core/URL.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace vemo::test {

// A URL the test knows to be valid.
inline URL url(std::string_view text)
{
    auto parsed = URL::parse(text);
    if (!parsed)
        throw std::invalid_argument("not a URL: " + std::string(text));
    return *parsed;
}

} // namespace vemo::test

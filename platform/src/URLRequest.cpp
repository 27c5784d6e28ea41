/*
 * Reads and edits a request's HTTP header fields, which are kept as ordered name/value pairs and
 * matched by name without regard to case.
 */
#include "vemo/platform/URLRequest.h"

#include "vemo/core/Text.h"

#include <algorithm>

namespace vemo {

std::optional<std::string> URLRequest::valueForHTTPHeaderField(std::string_view field) const
{
    for (const auto& [name, value] : headerFields) {
        if (equalsIgnoringCase(name, field))
            return value;
    }
    return std::nullopt;
}

// A missing value removes the first matching field. Otherwise the first match gets the new value
// and keeps its original name spelling, or a new pair is appended under the spelling given here.
void URLRequest::setValueForHTTPHeaderField(std::optional<std::string> value, std::string_view field)
{
    auto existing = std::find_if(headerFields.begin(), headerFields.end(),
        [&](const auto& entry) { return equalsIgnoringCase(entry.first, field); });
    if (!value) {
        if (existing != headerFields.end())
            headerFields.erase(existing);
        return;
    }
    if (existing != headerFields.end())
        existing->second = std::move(*value);
    else
        headerFields.emplace_back(std::string(field), std::move(*value));
}

} // namespace vemo

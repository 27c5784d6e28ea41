/*
 * Looks up and sets HTTP header fields of a request, matching names with ASCII letters compared
 * case-insensitively. A lookup returns the first matching entry in headerFields. Setting a field
 * that is already present overwrites its value and keeps its first spelling and position; a new
 * field is appended.
 */
#include "vemo/oauth/MPURLRequest.h"

#include <algorithm>

namespace vemo {
namespace {

bool sameField(std::string_view a, std::string_view b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

} // namespace

std::optional<std::string> MPURLRequest::valueForHTTPHeaderField(std::string_view field) const
{
    for (const auto& [name, value] : headerFields) {
        if (sameField(name, field))
            return value;
    }
    return std::nullopt;
}

void MPURLRequest::setValueForHTTPHeaderField(std::optional<std::string> value, std::string_view field)
{
    auto existing = std::find_if(
        headerFields.begin(), headerFields.end(), [&](const auto& entry) { return sameField(entry.first, field); });
    // A missing value removes the field, and removing a field that is not present does nothing.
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

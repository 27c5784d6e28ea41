/*
 * Reads a response's header fields by case-insensitive name, joining repeated fields. From them it
 * derives the Content-Length number, the lowercased MIME type and the Content-Type charset
 * parameter. Separately it maps charset names to canonical encoding names, with UTF-8 as the
 * default whenever a name is missing, empty or unknown.
 */
#include "vemo/platform/HTTPURLResponse.h"

#include "HTTPText_p.h"
#include "vemo/core/Text.h"
#include "vemo/platform/TextEncoding.h"

#include <array>
#include <charconv>

namespace vemo {
namespace {

// `name` is compared ignoring case; `canonical` is what encoding() returns for it.
struct Alias {
    std::string_view name;
    std::string_view canonical;
};

// The names servers actually send for the encodings every client must read.
constexpr std::array kAliases = {
    Alias {"utf-8", "UTF-8"},
    Alias {"utf8", "UTF-8"},
    Alias {"iso-8859-1", "ISO-8859-1"},
    Alias {"iso8859-1", "ISO-8859-1"},
    Alias {"iso_8859-1", "ISO-8859-1"},
    Alias {"latin1", "ISO-8859-1"},
    Alias {"latin-1", "ISO-8859-1"},
    Alias {"l1", "ISO-8859-1"},
    Alias {"us-ascii", "US-ASCII"},
    Alias {"ascii", "US-ASCII"},
    Alias {"ansi_x3.4-1968", "US-ASCII"},
    Alias {"windows-1252", "windows-1252"},
    Alias {"cp1252", "windows-1252"},
    Alias {"utf-16", "UTF-16"},
    Alias {"utf16", "UTF-16"},
    Alias {"utf-16le", "UTF-16LE"},
    Alias {"utf-16be", "UTF-16BE"},
};

} // namespace

std::string encoding(std::optional<std::string_view> textEncodingName)
{
    if (!textEncodingName)
        return "UTF-8";
    // Blanks and one pair of quotes are removed: ` "Latin1" ` becomes Latin1, which matches
    // "latin1" and returns "ISO-8859-1".
    std::string_view name = trimmedHTTPText(*textEncodingName);
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
        name = trimmedHTTPText(name.substr(1, name.size() - 2));
    if (name.empty())
        return "UTF-8";
    for (const Alias& alias : kAliases) {
        if (equalsIgnoringCase(name, alias.name))
            return std::string(alias.canonical);
    }
    // Any other name counts as known when the converter accepts it.
    if (decodeText({}, name))
        return std::string(name);
    return "UTF-8";
}

std::optional<std::string> textEncodingNameFromContentType(std::string_view contentType)
{
    // Each pass looks at the text after the next ';'. Parameters without '=' or with another name
    // are skipped. For "text/html; q=1; charset=\"utf-8\"" the result is "utf-8". The first
    // charset decides, and an empty value gives nullopt even if another charset follows.
    std::size_t semicolon = contentType.find(';');
    while (semicolon != std::string_view::npos) {
        contentType.remove_prefix(semicolon + 1);
        semicolon = contentType.find(';');
        std::string_view parameter = contentType.substr(0, semicolon);
        std::size_t equals = parameter.find('=');
        if (equals == std::string_view::npos
            || !equalsIgnoringCase(trimmedHTTPText(parameter.substr(0, equals)), "charset"))
            continue;
        std::string_view value = trimmedHTTPText(parameter.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (value.empty())
            return std::nullopt;
        return std::string(value);
    }
    return std::nullopt;
}

// Repeated fields are joined in order with ", ": fields "a" and "b" give "a, b".
std::optional<std::string> HTTPURLResponse::valueForHTTPHeaderField(std::string_view field) const
{
    std::optional<std::string> value;
    for (const auto& [name, fieldValue] : headerFields) {
        if (!equalsIgnoringCase(name, field))
            continue;
        if (value)
            *value += ", " + fieldValue;
        else
            value = fieldValue;
    }
    return value;
}

std::optional<std::int64_t> HTTPURLResponse::expectedContentLength() const
{
    auto text = valueForHTTPHeaderField("Content-Length");
    if (!text)
        return std::nullopt;
    std::string_view digits = trimmedHTTPText(*text);
    std::int64_t length = 0;
    // The trimmed text must be digits only: "12abc", "-1", overflow, and repeated fields joined as
    // "5, 5" all give nullopt.
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
    if (error != std::errc() || end != digits.data() + digits.size() || length < 0)
        return std::nullopt;
    return length;
}

std::optional<std::string> HTTPURLResponse::MIMEType() const
{
    auto contentType = valueForHTTPHeaderField("Content-Type");
    if (!contentType)
        return std::nullopt;
    // The text before the first ';' is trimmed and lowercased: "Text/HTML; charset=x" gives
    // "text/html".
    std::string_view type = trimmedHTTPText(std::string_view(*contentType).substr(0, contentType->find(';')));
    if (type.empty())
        return std::nullopt;
    std::string lower;
    for (char c : type)
        lower += asciiLower(c);
    return lower;
}

std::optional<std::string> HTTPURLResponse::textEncodingName() const
{
    auto contentType = valueForHTTPHeaderField("Content-Type");
    if (!contentType)
        return std::nullopt;
    return textEncodingNameFromContentType(*contentType);
}

} // namespace vemo

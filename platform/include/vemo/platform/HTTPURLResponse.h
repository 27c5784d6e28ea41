#pragma once

#include "vemo/core/URL.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vemo {

// The head of an HTTP response as a plain value: where it came from (after redirects), its status
// and header fields. Field names compare case-insensitively; fields keep the order they came in.
struct HTTPURLResponse {
    URL url;
    int statusCode = 0;
    std::vector<std::pair<std::string, std::string>> headerFields;

    // The value of the field, or nothing when the response has none. A field sent several times
    // answers with its values joined by ", ".
    std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const;

    // The Content-Length; nothing when the length is not announced (or not a number).
    std::optional<std::int64_t> expectedContentLength() const;
    // The media type of Content-Type in lower case, without parameters ("text/html").
    std::optional<std::string> MIMEType() const;
    // The "charset" parameter of Content-Type, as sent.
    std::optional<std::string> textEncodingName() const;

    friend bool operator==(const HTTPURLResponse&, const HTTPURLResponse&) = default;
};

// The encoding to decode a response body with, given the character-set name of its Content-Type
// (the response's textEncodingName): that encoding when the system knows the name, otherwise
// "UTF-8". Common names come back in their canonical IANA form ("latin1" -> "ISO-8859-1",
// "cp1252" -> "windows-1252"); other names the system knows come back as given. The result is a
// name decodeText() accepts.
std::string encoding(std::optional<std::string_view> textEncodingName);

// The "charset" parameter of a Content-Type header value ("text/plain; charset=\"UTF-8\"" ->
// "UTF-8"), or nothing when it has none.
std::optional<std::string> textEncodingNameFromContentType(std::string_view contentType);

} // namespace vemo

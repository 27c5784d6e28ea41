#pragma once

#include <optional>
#include <string>
#include <string_view>

// Choosing the text encoding of a response body.
namespace vemo {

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

#pragma once

#include "vemo/core/URL.h"

#include <string>
#include <string_view>

// Percent-encoding and the URL comparisons the OAuth client needs.
namespace vemo {

// The OAuth percent-encoding of text (RFC 3986 section 2.1, RFC 5849 section 3.6): the UTF-8
// bytes of the text, with "A"-"Z", "a"-"z", "0"-"9", "-", ".", "_" and "~" kept and every other
// byte written as "%" and two upper-case hexadecimal digits. Encoding twice encodes the "%" signs
// of the first pass again, which the signature base string relies on.
std::string stringByAddingURIPercentEscapes(std::string_view text);
// The URL's absolute text, encoded as above, so that a URL can stand as a parameter value.
std::string stringByAddingURIPercentEscapes(const URL& url);

// Whether the text is a dotted IPv4 address: exactly four components of one to three decimal
// digits, each at most 255.
bool isIPAddress(std::string_view text);

// The base string URI of RFC 5849 section 3.4.1.2: scheme and host in lower case, the port only
// when it is not the scheme's default (80 for http, 443 for https), the path as written, or "/"
// when it is empty. Query and fragment are left out: query parameters are signed as parameters.
std::string absoluteNormalizedString(const URL& url);

// Whether the URL's host belongs to a configured domain. Host names compare case-insensitively
// and only at label boundaries: the domain "abc.de" matches the hosts "abc.de" and "api.abc.de"
// but not "xabc.de"; a leading dot (".abc.de") means the same. An IP address matches only itself.
bool domainMatches(const URL& url, std::string_view domain);

} // namespace vemo

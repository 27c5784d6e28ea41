#pragma once

#include "vemo/core/URL.h"

#include <optional>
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
// The reverse: every "%" and two hexadecimal digits (either case) become that byte, all else stays
// ("+" included). Nothing when a "%" lacks its two digits or the bytes are not valid UTF-8.
std::optional<std::string> stringByRemovingURIPercentEscapes(std::string_view text);

// Whether the text is a dotted IPv4 address in the strict sense configuration matching uses:
// exactly four components separated by ".", each made of digits only (an empty component passes
// and counts as 0) and each at most 254 ("192.168.1.255" is not one, "..." is).
bool isIPAddress(std::string_view text);

// The URL text the signature base string names: the absolute text as it is (scheme and host keep
// their case, an explicit port stays) when the URL has a non-empty path or a non-empty query;
// otherwise the same with the path "/" ("http://example.com" gives "http://example.com/").
std::string absoluteNormalizedString(const URL& url);

// Whether the URL's host h matches a configured domain d:
//  1. h is an IP address (isIPAddress) equal to d;
//  2. or h is longer than d and the first occurrence of d in h (case-sensitive) is its suffix,
//     with no dot boundary asked for ("bc.de" matches "api.abc.de");
//  3. or d is one character longer than h and, without its first character, equals h ignoring
//     case (".abc.de" matches "abc.de").
// Anything else is false, a host equal to a domain that is not an IP address included. A URL
// without a host matches nothing.
bool domainMatches(const URL& url, std::string_view domain);

} // namespace vemo

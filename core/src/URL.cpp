/*
 * Parses, validates, resolves and recomposes URL references. parse takes the text apart in a fixed
 * order (scheme, user info, host, port, path, query, fragment) and checks each part with the
 * character classes below, rejecting the whole text at the first invalid part. An absent query or
 * fragment stays an empty optional, while a '?' or '#' with nothing after it gives an empty
 * string. resolve combines a parsed reference with a base, removes dot segments, and then guards
 * the path against being misread once recomposed. The accessors derive the host, authority,
 * default port and full text from the stored parts, and withQuery returns a copy whose query is
 * escaped where needed.
 */
#include "vemo/core/URL.h"

#include "vemo/core/Text.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace vemo {
namespace {

bool isAlpha(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isDigit(char c) noexcept
{
    return c >= '0' && c <= '9';
}
bool isHexDigit(char c) noexcept
{
    return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
bool isUnreserved(char c) noexcept
{
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Characters that every component accepts unescaped, together with the unreserved ones.
bool isSubDelim(char c) noexcept
{
    switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
        return true;
    default:
        return false;
    }
}

// Which characters besides unreserved, sub-delims and percent-escapes a component admits.
enum class Component { RegName, UserInfo, Path, QueryOrFragment };

// RegName adds nothing beyond the shared sets, so a host containing ':' or '@' fails the check.
bool admits(Component component, char c) noexcept
{
    if (isUnreserved(c) || isSubDelim(c))
        return true;
    switch (component) {
    case Component::RegName:
        return false;
    case Component::UserInfo:
        return c == ':';
    case Component::Path:
        return c == ':' || c == '@' || c == '/';
    case Component::QueryOrFragment:
        return c == ':' || c == '@' || c == '/' || c == '?';
    }
    // Reached only for a value outside the enumeration.
    return false;
}

// A '%' must be followed by two hex digits, which are skipped along with it: "a%2Fb" passes, while
// "a%2" fails because i + 2 equals the size. An empty text passes, so an empty host or path is
// valid.
bool isValid(std::string_view text, Component component) noexcept
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))
                return false;
            i += 2;
        } else if (!admits(component, c)) {
            return false;
        }
    }
    return true;
}

// "svn+ssh" passes; "1http" and the empty text do not.
bool isValidScheme(std::string_view text) noexcept
{
    return !text.empty() && isAlpha(text.front()) && std::ranges::all_of(text, [](char c) {
        return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.';
    });
}

// dec-octet of RFC 3986: 0-255 without leading zeros.
bool isDecOctet(std::string_view text) noexcept
{
    // Limiting the text to three digits keeps from_chars within int; "256" passes this step and
    // fails the final comparison.
    if (text.empty() || text.size() > 3 || !std::ranges::all_of(text, isDigit))
        return false;
    // Rejects "01" and "00" while still accepting "0".
    if (text.size() > 1 && text.front() == '0')
        return false;
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value <= 255;
}

// Exactly four parts: the first three must each end at a dot and the last must have none, so
// "1.2.3" and "1.2.3.4.5" both fail.
bool isIPv4Address(std::string_view text) noexcept
{
    for (int part = 0; part < 4; ++part) {
        std::size_t dot = text.find('.');
        if ((part < 3) != (dot != std::string_view::npos))
            return false;
        if (!isDecOctet(text.substr(0, dot)))
            return false;
        text = part < 3 ? text.substr(dot + 1) : std::string_view();
    }
    return true;
}

// One to four hex digits, leading zeros allowed.
bool isH16(std::string_view text) noexcept
{
    return !text.empty() && text.size() <= 4 && std::ranges::all_of(text, isHexDigit);
}

// The groups of one side of an IPv6 address ("1:2:3" or, last, "1:2:1.2.3.4"); -1 when malformed.
int countIPv6Groups(std::string_view text, bool mayEndInIPv4) noexcept
{
    // An empty side has no groups, as with the head of "::1".
    if (text.empty())
        return 0;
    int groups = 0;
    while (true) {
        std::size_t colon = text.find(':');
        std::string_view piece = text.substr(0, colon);
        if (colon == std::string_view::npos) {
            if (mayEndInIPv4 && piece.find('.') != std::string_view::npos)
                return isIPv4Address(piece) ? groups + 2 : -1;
            return isH16(piece) ? groups + 1 : -1;
        }
        // An empty piece, from a leading or doubled ':', makes the side malformed.
        if (!isH16(piece))
            return -1;
        ++groups;
        text.remove_prefix(colon + 1);
    }
}

bool isIPv6Address(std::string_view text) noexcept
{
    std::size_t gap = text.find("::");
    if (gap == std::string_view::npos) {
        return countIPv6Groups(text, true) == 8;
    }
    std::string_view head = text.substr(0, gap);
    std::string_view tail = text.substr(gap + 2);
    if (tail.find("::") != std::string_view::npos)
        return false;
    // Only the tail may end in IPv4 form, because that form must come last in the address. For
    // "1::2" the head and tail count 1 each, for a total of 2.
    int headGroups = countIPv6Groups(head, false);
    int tailGroups = countIPv6Groups(tail, true);
    // "::" stands for at least one group of zeros.
    return headGroups >= 0 && tailGroups >= 0 && headGroups + tailGroups <= 7;
}

bool isIPvFuture(std::string_view text) noexcept
{
    // The shortest form is 'v', one hex digit, '.', and one more character, which is four
    // characters.
    if (text.size() < 4 || (text[0] != 'v' && text[0] != 'V'))
        return false;
    std::size_t dot = text.find('.');
    // A dot before index 2 leaves no hex digit between 'v' and '.'.
    if (dot == std::string_view::npos || dot < 2)
        return false;
    std::string_view rest = text.substr(dot + 1);
    return std::ranges::all_of(text.substr(1, dot - 1), isHexDigit) && !rest.empty()
        && std::ranges::all_of(rest, [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; });
}

bool isValidHost(std::string_view host) noexcept
{
    // A bracketed host must hold an IPv6 or future-format literal, and any other host is checked
    // as a registered name.
    if (!host.empty() && host.front() == '[') {
        if (host.size() < 2 || host.back() != ']')
            return false;
        std::string_view literal = host.substr(1, host.size() - 2);
        return isIPv6Address(literal) || isIPvFuture(literal);
    }
    return isValid(host, Component::RegName);
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view input)
{
    // Reads the input from the front while the output grows only by whole "/x" segments, so
    // dropLastSegment can cut it back to its last '/'. For "/a/b/../c" the output becomes "/a",
    // then "/a/b"; the "/../" step cuts it back to "/a", and "/c" gives "/a/c".
    std::string output;
    output.reserve(input.size());
    auto dropLastSegment = [&output] {
        std::size_t slash = output.rfind('/');
        output.erase(slash == std::string::npos ? 0 : slash);
    };
    while (!input.empty()) {
        // A leading "../" or "./" is discarded without touching the output.
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./")) {
            input.remove_prefix(2);
        } else if (input.starts_with("/./")) {
            // Only two characters are removed, so the '/' stays to begin the next segment.
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../")) {
            // Keeps the final '/' of "/../" for the next segment and removes the segment written
            // before it.
            input.remove_prefix(3);
            dropLastSegment();
        } else if (input == "/..") {
            input = "/";
            dropLastSegment();
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            // The search starts at 1 so that a leading '/' stays with the segment it introduces:
            // "/b/c" appends "/b" and leaves "/c".
            std::size_t end = input.find('/', 1);
            if (end == std::string_view::npos)
                end = input.size();
            output.append(input.substr(0, end));
            input.remove_prefix(end);
        }
    }
    return output;
}

// RFC 3986 section 5.2.3.
std::string mergePaths(const URL& base, const std::string& referencePath)
{
    if (base.hasAuthority() && base.path().empty())
        return "/" + referencePath;
    // Otherwise the reference replaces everything after the base path's last '/', so "/a/b" and
    // "c" give "/a/c". A base path without any '/' is replaced entirely.
    std::size_t slash = base.path().rfind('/');
    if (slash == std::string::npos)
        return referencePath;
    return base.path().substr(0, slash + 1) + referencePath;
}

std::string encodeForQuery(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = text[i];
        // A '%' that already starts a valid escape is kept, so existing escapes are not doubled; a
        // stray '%' becomes "%25".
        bool escape = c == '%' ? i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])
                               : !admits(Component::QueryOrFragment, c);
        if (escape) {
            // The byte is taken as unsigned so that non-ASCII bytes do not shift in sign bits; a
            // space becomes "%20".
            auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

// Appends a present component with its delimiters; an absent one adds nothing.
void appendPart(
    std::string& text, std::string_view before, const std::optional<std::string>& part, std::string_view after = {})
{
    if (!part)
        return;
    text += before;
    text += *part;
    text += after;
}

// Changes only ASCII letters and leaves other bytes as they are, whatever the locale.
std::string toLower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

} // namespace

std::optional<URL> URL::parse(std::string_view text)
{
    URL url;
    std::string_view rest = text;

    // A scheme is whatever precedes a colon that comes before any "/", "?" or "#". A colon there
    // that does not follow a valid scheme cannot start a relative path either (RFC 3986 4.2).
    std::size_t delimiter = rest.find_first_of(":/?#");
    if (delimiter != std::string_view::npos && rest[delimiter] == ':') {
        std::string_view scheme = rest.substr(0, delimiter);
        if (!isValidScheme(scheme))
            return std::nullopt;
        url.scheme_ = std::string(scheme);
        rest.remove_prefix(delimiter + 1);
    }

    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        std::size_t end = rest.find_first_of("/?#");
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);

        // User info is everything before the first '@'. A second '@' then lands in the host part
        // and fails there.
        std::size_t at = authority.find('@');
        if (at != std::string_view::npos) {
            std::string_view userInfo = authority.substr(0, at);
            if (!isValid(userInfo, Component::UserInfo))
                return std::nullopt;
            url.userInfo_ = std::string(userInfo);
            authority.remove_prefix(at + 1);
        }

        std::size_t hostEnd = 0;
        // A bracketed literal ends at its ']', which is included, so the colons inside it are not
        // taken as the port separator. Without a ']' the whole authority is taken as the host, and
        // the host check rejects it.
        if (authority.starts_with('[')) {
            hostEnd = authority.find(']');
            hostEnd = hostEnd == std::string_view::npos ? authority.size() : hostEnd + 1;
        } else {
            hostEnd = authority.find(':');
            if (hostEnd == std::string_view::npos)
                hostEnd = authority.size();
        }
        std::string_view host = authority.substr(0, hostEnd);
        if (!isValidHost(host))
            return std::nullopt;
        url.host_ = std::string(host);

        std::string_view afterHost = authority.substr(hostEnd);
        if (!afterHost.empty()) {
            // Only after a bracketed host can something other than ':' follow, as in "[::1]x".
            if (afterHost.front() != ':')
                return std::nullopt;
            std::string_view port = afterHost.substr(1);
            // An empty port, as in "h:", is allowed: port_ stays unset while portText_ records the
            // empty text, so the ':' is kept when the URL is recomposed.
            if (!port.empty()) {
                unsigned value = 0;
                auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
                // from_chars must consume the whole text and the value must fit in 16 bits, so
                // "8080x" and "70000" both fail.
                if (error != std::errc() || end != port.data() + port.size() || value > 65535)
                    return std::nullopt;
                url.port_ = static_cast<std::uint16_t>(value);
            }
            url.portText_ = std::string(port);
        }
    }

    // The path is always stored, possibly empty. After an authority it is either empty or starts
    // with '/', because the authority ended at a delimiter.
    std::size_t pathEnd = rest.find_first_of("?#");
    std::string_view path = rest.substr(0, pathEnd);
    if (!isValid(path, Component::Path))
        return std::nullopt;
    url.path_ = std::string(path);
    rest = pathEnd == std::string_view::npos ? std::string_view() : rest.substr(pathEnd);

    if (rest.starts_with('?')) {
        std::size_t queryEnd = rest.find('#');
        // For "?a#b" queryEnd is 2, so exactly "a" is taken; without a '#' the query runs to the
        // end.
        std::string_view query = rest.substr(1, queryEnd == std::string_view::npos ? queryEnd : queryEnd - 1);
        if (!isValid(query, Component::QueryOrFragment))
            return std::nullopt;
        url.query_ = std::string(query);
        rest = queryEnd == std::string_view::npos ? std::string_view() : rest.substr(queryEnd);
    }

    if (rest.starts_with('#')) {
        std::string_view fragment = rest.substr(1);
        if (!isValid(fragment, Component::QueryOrFragment))
            return std::nullopt;
        url.fragment_ = std::string(fragment);
    }
    return url;
}

std::optional<URL> URL::parse(std::string_view reference, const URL& base)
{
    auto parsed = parse(reference);
    if (!parsed)
        return std::nullopt;
    return resolve(*parsed, base);
}

URL URL::resolve(const URL& reference, const URL& base)
{
    URL target;
    auto takeAuthority = [&target](const URL& from) {
        target.userInfo_ = from.userInfo_;
        target.host_ = from.host_;
        target.portText_ = from.portText_;
        target.port_ = from.port_;
    };

    if (reference.scheme_) {
        target.scheme_ = reference.scheme_;
        takeAuthority(reference);
        target.path_ = removeDotSegments(reference.path_);
        target.query_ = reference.query_;
    } else {
        if (reference.hasAuthority()) {
            takeAuthority(reference);
            target.path_ = removeDotSegments(reference.path_);
            target.query_ = reference.query_;
        } else {
            // An empty reference path, as with "?x" or "#f", keeps the base path, and also the
            // base query unless the reference has its own.
            if (reference.path_.empty()) {
                target.path_ = base.path_;
                target.query_ = reference.query_ ? reference.query_ : base.query_;
            } else {
                if (reference.path_.front() == '/')
                    target.path_ = removeDotSegments(reference.path_);
                else
                    target.path_ = removeDotSegments(mergePaths(base, reference.path_));
                target.query_ = reference.query_;
            }
            takeAuthority(base);
        }
        target.scheme_ = base.scheme_;
    }
    // The fragment always comes from the reference, even when absent, so the base's fragment never
    // carries over.
    target.fragment_ = reference.fragment_;
    // Runs last because its checks depend on the final scheme and authority.
    target.disambiguatePath();
    return target;
}

// Removing dot segments can leave a path that would read differently once recomposed: "//g"
// without an authority would turn into one, and "a:b" without a scheme into a scheme. A leading
// "/." or "./" keeps the meaning (and is what a later resolution would remove again).
void URL::disambiguatePath()
{
    // With an authority the path follows it, so the path can be read neither as an authority nor
    // as a scheme.
    if (hasAuthority())
        return;
    if (path_.starts_with("//")) {
        path_.insert(0, "/.");
    } else if (!scheme_) {
        std::size_t colon = path_.find(':');
        // A colon matters only before the first '/', or anywhere when there is no '/', since find
        // then returns npos. "a:b" becomes "./a:b", while "a/b:c" stays as it is.
        if (colon != std::string::npos && colon < path_.find('/'))
            path_.insert(0, "./");
    }
}

std::optional<std::string> URL::host() const
{
    if (!host_)
        return std::nullopt;
    // The stored host keeps its brackets, which are dropped here: "[::1]" is returned as "::1".
    if (hasIPLiteralHost())
        return host_->substr(1, host_->size() - 2);
    return host_;
}

std::optional<std::string> URL::authority() const
{
    if (!host_)
        return std::nullopt;
    std::string text;
    // Uses the stored host with its brackets, so the result parses back to the same host.
    appendPart(text, "", userInfo_, "@");
    text += *host_;
    appendPart(text, ":", portText_);
    return text;
}

std::string URL::lowercaseScheme() const
{
    return scheme_ ? toLower(*scheme_) : std::string();
}

std::string URL::lowercaseHost() const
{
    auto plain = host();
    return plain ? toLower(*plain) : std::string();
}

// An explicit port takes precedence; otherwise only http and https, in any letter case, have a
// default.
std::optional<std::uint16_t> URL::portOrDefault() const
{
    if (port_)
        return port_;
    if (scheme_ && equalsIgnoringCase(*scheme_, "http"))
        return 80;
    if (scheme_ && equalsIgnoringCase(*scheme_, "https"))
        return 443;
    return std::nullopt;
}

std::string URL::absoluteString() const
{
    std::string text;
    appendPart(text, "", scheme_, ":");
    appendPart(text, "//", authority());
    text += path_;
    appendPart(text, "?", query_);
    appendPart(text, "#", fragment_);
    return text;
}

URL URL::withQuery(std::optional<std::string> query) const
{
    URL copy = *this;
    // A query that is already valid is stored as given, so "a%20b" stays while "a b" becomes
    // "a%20b". An empty optional removes the query.
    if (query && !isValid(*query, Component::QueryOrFragment))
        query = encodeForQuery(*query);
    copy.query_ = std::move(query);
    return copy;
}

} // namespace vemo

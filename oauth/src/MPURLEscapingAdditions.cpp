#include "vemo/oauth/MPURLEscapingAdditions.h"

#include "vemo/core/Text.h"

#include <algorithm>

namespace vemo {
namespace {

bool isUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Characters (code points) of UTF-8 text: every byte but the continuation bytes.
std::size_t characterCount(std::string_view text)
{
    std::size_t count = 0;
    for (char c : text)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// The text without its first character.
std::string_view withoutFirstCharacter(std::string_view text)
{
    std::size_t next = 1;
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80)
        ++next;
    return text.substr(std::min(next, text.size()));
}

} // namespace

std::string stringByAddingURIPercentEscapes(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(text.size() + text.size() / 2);
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (isUnreserved(byte)) {
            escaped += c;
        } else {
            escaped += '%';
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0x0F];
        }
    }
    return escaped;
}

std::string stringByAddingURIPercentEscapes(const URL& url)
{
    return stringByAddingURIPercentEscapes(url.absoluteString());
}

std::optional<std::string> stringByRemovingURIPercentEscapes(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        if (text.size() - i < 3)
            return std::nullopt;
        int high = hexValue(text[i + 1]);
        int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    if (!isValidUTF8(decoded))
        return std::nullopt;
    return decoded;
}

bool isIPAddress(std::string_view text)
{
    int components = 0;
    while (true) {
        std::size_t dot = text.find('.');
        // Digits only; an empty component passes and counts as 0. Any value above 254 fails,
        // which also covers digits that would overflow.
        long value = 0;
        for (char c : text.substr(0, dot)) {
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + (c - '0');
            if (value > 254)
                return false;
        }
        if (++components > 4)
            return false;
        if (dot == std::string_view::npos)
            break;
        text.remove_prefix(dot + 1);
    }
    return components == 4;
}

std::string absoluteNormalizedString(const URL& url)
{
    std::string text = url.absoluteString();
    if (!url.path().empty() || (url.query() && !url.query()->empty()))
        return text;
    // Only scheme and authority (perhaps with an empty query or a fragment): the path becomes "/".
    // Neither a scheme nor an authority holds "?" or "#", so the first of them ends the authority.
    text.insert(std::min(text.find_first_of("?#"), text.size()), "/");
    return text;
}

bool domainMatches(const URL& url, std::string_view domain)
{
    std::optional<std::string> host = url.host();
    // A URL without a host belongs to no domain.
    if (!host || host->empty())
        return false;
    std::string_view h = *host;
    if (isIPAddress(h) && h == domain)
        return true;
    std::size_t hostLength = characterCount(h);
    std::size_t domainLength = characterCount(domain);
    if (hostLength > domainLength) {
        // The first occurrence must be the suffix; no dot boundary is asked for.
        std::size_t first = h.find(domain);
        return first != std::string_view::npos && !domain.empty() && first == h.size() - domain.size();
    }
    if (domainLength == hostLength + 1)
        return equalsIgnoringCase(withoutFirstCharacter(domain), h);
    return false;
}

} // namespace vemo

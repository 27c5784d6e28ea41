#include "vemo/oauth/MPURLEscapingAdditions.h"

#include <cstdint>

namespace vemo {
namespace {

bool isUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowercased(std::string_view text)
{
    std::string result(text);
    for (char& c : result)
        c = lower(c);
    return result;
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

bool isIPAddress(std::string_view text)
{
    int components = 0;
    while (true) {
        std::size_t dot = text.find('.');
        std::string_view component = text.substr(0, dot);
        if (component.empty() || component.size() > 3)
            return false;
        int value = 0;
        for (char c : component) {
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255 || ++components > 4)
            return false;
        if (dot == std::string_view::npos)
            break;
        text.remove_prefix(dot + 1);
    }
    return components == 4;
}

std::string absoluteNormalizedString(const URL& url)
{
    if (!url.isAbsolute() || !url.hasAuthority())
        return url.absoluteString();
    std::string text = url.lowercaseScheme() + "://";
    std::string host = url.lowercaseHost();
    text += url.hasIPLiteralHost() ? "[" + host + "]" : host;
    if (auto port = url.port()) {
        std::string scheme = url.lowercaseScheme();
        bool isDefault = (scheme == "http" && *port == 80) || (scheme == "https" && *port == 443);
        if (!isDefault)
            text += ":" + std::to_string(*port);
    }
    text += url.path().empty() ? "/" : url.path();
    return text;
}

bool domainMatches(const URL& url, std::string_view domain)
{
    if (!url.hasAuthority())
        return false;
    std::string host = url.lowercaseHost();
    std::string wanted = lowercased(domain);
    if (!wanted.empty() && wanted.front() == '.')
        wanted.erase(0, 1);
    if (host.empty() || wanted.empty())
        return false;
    if (host == wanted)
        return true;
    // An address names one machine; it has no subdomains.
    if (url.hasIPLiteralHost() || isIPAddress(host))
        return false;
    return host.size() > wanted.size() && host.ends_with(wanted) && host[host.size() - wanted.size() - 1] == '.';
}

} // namespace vemo

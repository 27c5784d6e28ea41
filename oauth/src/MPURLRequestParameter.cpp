#include "vemo/oauth/MPURLRequestParameter.h"

#include "UTF8_p.h"
#include "vemo/oauth/MPURLEscapingAdditions.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace vemo {
namespace {

bool isSkippedSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view skipLeadingSpace(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && isSkippedSpace(text[i]))
        ++i;
    return text.substr(i);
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

// Percent-decodes the text as UTF-8. Text that cannot be decoded (a "%" without two hexadecimal
// digits, or bytes that are not UTF-8) is kept as written: dropping it would silently change the
// request when the parameters are written out again.
std::string percentDecoded(std::string_view text)
{
    if (text.find('%') == std::string_view::npos)
        return std::string(text);
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
        int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0)
            return std::string(text);
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    if (!detail::isValidUTF8(decoded))
        return std::string(text);
    return decoded;
}

std::optional<std::string> presentUnlessEmpty(std::string text)
{
    if (text.empty())
        return std::nullopt;
    return text;
}

// Where a byte lands in the percent-encoded text: escaped bytes start with "%" (0x25), which
// sorts below every character that stays unencoded, and among themselves they sort by value
// because upper-case hexadecimal digits sort like the numbers they write.
std::pair<int, unsigned char> encodedRank(unsigned char byte)
{
    bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')
        || byte == '-' || byte == '.' || byte == '_' || byte == '~';
    return {unreserved ? 1 : 0, byte};
}

// Compares the percent-encodings of two texts without building them.
std::strong_ordering compareEncoded(std::string_view a, std::string_view b) noexcept
{
    std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (a[i] != b[i])
            return encodedRank(static_cast<unsigned char>(a[i])) <=> encodedRank(static_cast<unsigned char>(b[i]));
    }
    return a.size() <=> b.size();
}

std::string_view orEmpty(const std::optional<std::string>& text)
{
    return text ? std::string_view(*text) : std::string_view();
}

} // namespace

std::vector<MPURLRequestParameter> MPURLRequestParameter::parametersFromString(std::optional<std::string_view> query)
{
    std::vector<MPURLRequestParameter> parameters;
    if (!query)
        return parameters;
    parameters.reserve(10);
    std::string_view rest = *query;
    while (!rest.empty()) {
        std::size_t ampersand = rest.find('&');
        std::string_view pair = skipLeadingSpace(rest.substr(0, ampersand));
        rest = ampersand == std::string_view::npos ? std::string_view() : rest.substr(ampersand + 1);
        if (pair.empty())
            continue;
        std::size_t equals = pair.find('=');
        MPURLRequestParameter parameter;
        parameter.name = presentUnlessEmpty(percentDecoded(pair.substr(0, equals)));
        if (equals != std::string_view::npos)
            parameter.value = presentUnlessEmpty(percentDecoded(skipLeadingSpace(pair.substr(equals + 1))));
        parameters.push_back(std::move(parameter));
    }
    return parameters;
}

std::vector<MPURLRequestParameter> MPURLRequestParameter::parametersFromDictionary(const Dictionary& dictionary)
{
    std::vector<MPURLRequestParameter> parameters;
    parameters.reserve(dictionary.size());
    for (const DictionaryEntry& entry : dictionary) {
        std::optional<std::string> value;
        if (const std::string* text = entry.value.text())
            value = *text;
        else if (const Decimal* number = entry.value.number())
            value = std::string(number->text());
        else if (const bool* flag = entry.value.boolean())
            value = *flag ? "true" : "false";
        parameters.emplace_back(entry.key, std::move(value));
    }
    return parameters;
}

Dictionary MPURLRequestParameter::parameterDictionaryFromString(std::optional<std::string_view> query)
{
    Dictionary dictionary;
    for (MPURLRequestParameter& parameter : parametersFromString(query))
        dictionary.set(parameter.name.value_or(std::string()), Value(parameter.value.value_or(std::string())));
    return dictionary;
}

std::string MPURLRequestParameter::parameterStringForParameters(std::span<const MPURLRequestParameter> parameters)
{
    std::string text;
    bool first = true;
    for (const MPURLRequestParameter& parameter : parameters) {
        if (!first)
            text += '&';
        first = false;
        text += parameter.URLEncodedParameterString();
    }
    return text;
}

std::string MPURLRequestParameter::parameterStringForDictionary(const Dictionary& dictionary)
{
    return parameterStringForParameters(parametersFromDictionary(dictionary));
}

std::string MPURLRequestParameter::URLEncodedParameterString() const
{
    return stringByAddingURIPercentEscapes(orEmpty(name)) + "=" + stringByAddingURIPercentEscapes(orEmpty(value));
}

std::strong_ordering MPURLRequestParameter::compare(const MPURLRequestParameter& other) const noexcept
{
    if (auto byName = compareEncoded(orEmpty(name), orEmpty(other.name)); byName != 0)
        return byName;
    return compareEncoded(orEmpty(value), orEmpty(other.value));
}

std::string MPURLRequestParameter::description() const
{
    return describe("MPURLRequestParameter");
}

std::string MPURLRequestParameter::describe(std::string_view className) const
{
    char identity[32];
    std::snprintf(identity, sizeof identity, "%p", static_cast<const void*>(this));
    return "<" + std::string(className) + ": " + identity + " " + URLEncodedParameterString() + ">";
}

} // namespace vemo

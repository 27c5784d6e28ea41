#include "vemo/oauth/MPURLRequestParameter.h"

#include "vemo/oauth/MPURLEscapingAdditions.h"

#include <cstdio>
#include <utility>

namespace vemo {
namespace {

// The length of the white space or line break that starts the text, or 0: the ASCII ones and
// those of Unicode (separators, line and paragraph separators, NEL), read from their UTF-8 bytes.
std::size_t spaceLength(std::string_view text)
{
    if (text.empty())
        return 0;
    auto byte
        = [&](std::size_t i) -> unsigned char { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; };
    unsigned char lead = byte(0);
    if (lead == ' ' || (lead >= '\t' && lead <= '\r'))
        return 1;
    if (lead == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0))
        return 2; // NEL, no-break space
    if (lead == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80)
        return 3; // ogham space mark
    if (lead == 0xE2 && byte(1) == 0x80) {
        // En quad to hair space, line and paragraph separators, narrow no-break space.
        unsigned char last = byte(2);
        if ((last >= 0x80 && last <= 0x8A) || last == 0xA8 || last == 0xA9 || last == 0xAF)
            return 3;
    }
    if (lead == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F)
        return 3; // medium mathematical space
    if (lead == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80)
        return 3; // ideographic space
    return 0;
}

// Walks a query text the way the pairs are read: each read and each separator first skips white
// space and line breaks; what a read takes keeps any white space inside or after it.
class QueryScanner {
public:
    explicit QueryScanner(std::string_view text)
        : rest_(text)
    {
    }

    bool atEnd()
    {
        skipSpace();
        return rest_.empty();
    }

    // Everything up to the delimiter (or the end); nothing when that is empty.
    std::optional<std::string_view> scanUpTo(char delimiter)
    {
        skipSpace();
        std::string_view scanned = rest_.substr(0, rest_.find(delimiter));
        rest_.remove_prefix(scanned.size());
        if (scanned.empty())
            return std::nullopt;
        return scanned;
    }

    // Steps over the separator when it comes next.
    void scan(char separator)
    {
        skipSpace();
        if (!rest_.empty() && rest_.front() == separator)
            rest_.remove_prefix(1);
    }

private:
    void skipSpace()
    {
        while (std::size_t length = spaceLength(rest_))
            rest_.remove_prefix(length);
    }

    std::string_view rest_;
};

// The value percent-decoded as UTF-8 ("+" stays "+"); nothing when it is empty, holds a "%" without
// two hexadecimal digits after it, or does not decode to valid UTF-8.
std::optional<std::string> decodedValue(std::string_view text)
{
    auto decoded = stringByRemovingURIPercentEscapes(text);
    if (!decoded || decoded->empty())
        return std::nullopt;
    return decoded;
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
    QueryScanner scanner(*query);
    while (!scanner.atEnd()) {
        MPURLRequestParameter parameter;
        if (auto name = scanner.scanUpTo('='))
            parameter.name = std::string(*name);
        scanner.scan('=');
        if (auto value = scanner.scanUpTo('&'))
            parameter.value = decodedValue(*value);
        scanner.scan('&');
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
        if (std::optional<std::string_view> text = entry.value.text())
            value = std::string(*text);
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
    // std::string_view compares bytes as unsigned values, which for UTF-8 is code point order.
    if (int byName = orEmpty(name).compare(orEmpty(other.name)); byName != 0)
        return byName <=> 0;
    return orEmpty(value).compare(orEmpty(other.value)) <=> 0;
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

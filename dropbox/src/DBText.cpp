#include "vemo/dropbox/DBText.h"

#include "DBTextSplit_p.h"
#include "vemo/core/Text.h"
#include "vemo/oauth/MPURLEscapingAdditions.h"
#include "vemo/oauth/MPURLRequestParameter.h"

#include <optional>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace vemo {
namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percentDecoded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        int high = hexValue(text[i + 1]);
        int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    if (!isValidUTF8(out))
        return std::nullopt;
    return out;
}

} // namespace

Dictionary dictionaryWithQueryString(std::string_view query)
{
    Dictionary result;
    for (std::string_view piece : splitText(query, '&')) {
        std::size_t equals = piece.find('=');
        if (equals == std::string_view::npos)
            continue;
        std::string_view value = piece.substr(equals + 1);
        value = value.substr(0, value.find('='));
        if (auto decoded = percentDecoded(value))
            result.set(std::string(piece.substr(0, equals)), std::move(*decoded));
    }
    return result;
}

std::string urlRepresentation(const Dictionary& dictionary)
{
    std::string text;
    auto keys = dictionary.keys();
    auto parameters = MPURLRequestParameter::parametersFromDictionary(dictionary);
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        if (!text.empty())
            text += '&';
        text += stringByAddingURIPercentEscapes(keys[i]);
        text += '=';
        text += stringByAddingURIPercentEscapes(parameters[i].value.value_or(""));
    }
    return text;
}

std::string normalizedDropboxPath(std::string_view path)
{
    if (path == "/")
        return {};
    if (!isValidUTF8(path))
        return std::string(path);
    icu::UnicodeString text
        = icu::UnicodeString::fromUTF8(icu::StringPiece(path.data(), static_cast<int32_t>(path.size())));
    text.toLower(icu::Locale::getRoot());
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_SUCCESS(status))
        text = nfc->normalize(text, status);
    std::string out;
    if (U_FAILURE(status))
        return std::string(path);
    return text.toUTF8String(out);
}

bool isEqualToDropboxPath(std::string_view a, std::string_view b)
{
    return normalizedDropboxPath(a) == normalizedDropboxPath(b);
}

} // namespace vemo

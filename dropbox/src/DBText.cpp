/*
 * Parses and builds URL query strings, and compares Dropbox paths after lowercasing them with the
 * root locale and applying NFC normalisation.
 */
#include "vemo/dropbox/DBText.h"

#include "DBTextSplit_p.h"
#include "vemo/core/Text.h"
#include "vemo/oauth/MPURLEscapingAdditions.h"
#include "vemo/oauth/MPURLRequestParameter.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace vemo {
// Pieces without '=' are skipped, the value stops at a second '=' ("a=b=c" maps a to b), and a
// piece whose value fails percent-decoding is dropped.
Dictionary dictionaryWithQueryString(std::string_view query)
{
    Dictionary result;
    for (std::string_view piece : splitText(query, '&')) {
        std::size_t equals = piece.find('=');
        if (equals == std::string_view::npos)
            continue;
        std::string_view value = piece.substr(equals + 1);
        value = value.substr(0, value.find('='));
        if (auto decoded = stringByRemovingURIPercentEscapes(value))
            result.set(std::string(piece.substr(0, equals)), std::move(*decoded));
    }
    return result;
}

// Pairs keys()[i] with parameters[i], which needs parametersFromDictionary to give one parameter
// per key in the order keys() returns them; a missing value is written as empty.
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

// "/" becomes "", so the root equals the empty path. Invalid UTF-8 and ICU failures return the
// path unchanged, so such paths compare byte for byte. A composed "é" and an "e" followed by a
// combining accent normalise to the same text.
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

#include "UnicodeText_p.h"

#include <unicode/locid.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace vemo::detail {

namespace {

// The union of the alphanumeric (letters, marks, numbers), punctuation and symbol classes. Built
// on first use and frozen, which makes lookups fast and safe from any thread.
const icu::UnicodeSet& printableCharacters()
{
    static const icu::UnicodeSet& set = []() -> icu::UnicodeSet& {
        static icu::UnicodeSet s;
        UErrorCode status = U_ZERO_ERROR;
        s.applyPattern(icu::UnicodeString(u"[[:L:][:M:][:N:][:P:][:S:]]"), status);
        if (U_FAILURE(status)) // only with broken ICU data; then nothing counts as printable
            s.clear();
        s.freeze();
        return s;
    }();
    return set;
}

std::string toUtf8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

icu::UnicodeString fromUtf8(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

} // namespace

std::string uppercased(std::string_view text)
{
    return toUtf8(fromUtf8(text).toUpper(icu::Locale::getRoot()));
}

std::string lowercased(std::string_view text)
{
    return toUtf8(fromUtf8(text).toLower(icu::Locale::getRoot()));
}

std::size_t characterCount(std::string_view text)
{
    std::size_t count = 0;
    for (char c : text)
        count += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    return count;
}

bool isPrintable(std::string_view text)
{
    const auto& set = printableCharacters();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0 || !set.contains(c))
            return false;
    }
    return true;
}

} // namespace vemo::detail

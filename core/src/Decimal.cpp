/*
 * Represents a number by its text: integers and doubles are turned into their shortest decimal
 * text, and NaN and the infinities into the words "NaN", "Infinity" and "-Infinity". Text from
 * outside must match the JSON number grammar first. Every comparison or conversion of a finite
 * value runs the text through normalise, which reduces it to a sign, significant digits and a
 * power of ten, so different spellings such as "1.50" and "15e-1" compare equal. Non-finite values
 * are told apart by their first character and ordered after all finite ones.
 */
#include "vemo/core/Decimal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace vemo {
namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Follows the JSON grammar: an optional minus, then an integer part that has no leading zero
// unless it is just "0", then an optional fraction and an optional exponent, each with at least
// one digit; a leading '+', whitespace and a bare '.' are refused.
bool isJsonNumber(std::string_view s)
{
    std::size_t i = 0, n = s.size();
    if (i < n && s[i] == '-')
        ++i;
    if (i >= n || !isDigit(s[i]))
        return false;
    // A leading zero ends the integer part, so "012" stops after the '0' and then fails the final
    // check.
    if (s[i] == '0') {
        ++i;
    } else {
        while (i < n && isDigit(s[i]))
            ++i;
    }
    if (i < n && s[i] == '.') {
        ++i;
        if (i >= n || !isDigit(s[i]))
            return false;
        while (i < n && isDigit(s[i]))
            ++i;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-'))
            ++i;
        if (i >= n || !isDigit(s[i]))
            return false;
        while (i < n && isDigit(s[i]))
            ++i;
    }
    // Any character left over, such as a second '.', rejects the whole text.
    return i == n;
}

// A finite decimal brought to a canonical form: value = (negative ? -1 : 1) * 0.DIGITS * 10^exponent,
// with DIGITS free of leading and trailing zeros. Zero has no digits (and is never negative).
struct Normal {
    bool negative = false;
    std::string digits;
    std::int64_t exponent = 0;
};

// The text is expected to be a finite number that already passed isJsonNumber; exponent characters
// are not checked here. Worked example "-0.0120e3": negative, pointPosition 1, leadingZeros 2,
// digits "120" then trimmed to "12", exponent 1 - 2 + 3 = 2, which is -0.12 × 10^2 = -12.
Normal normalise(std::string_view s)
{
    Normal n;
    std::size_t i = 0;
    if (i < s.size() && s[i] == '-') {
        n.negative = true;
        ++i;
    }
    std::int64_t pointPosition = 0; // digits before the decimal point, counting leading zeros
    bool seenPoint = false;
    bool leading = true;
    std::int64_t leadingZeros = 0;
    for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; ++i) {
        char c = s[i];
        if (c == '.') {
            seenPoint = true;
            continue;
        }
        if (!seenPoint)
            ++pointPosition;
        // Leading zeros are counted on both sides of the point, so subtracting them moves the
        // exponent: "0.005" gives pointPosition 1, leadingZeros 3 and digits "5", so the exponent
        // is -2.
        if (leading && c == '0') {
            ++leadingZeros;
            continue;
        }
        leading = false;
        n.digits.push_back(c);
    }
    std::int64_t exponent = 0;
    if (i < s.size()) {
        ++i;
        bool expNegative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            expNegative = s[i++] == '-';
        for (; i < s.size(); ++i) {
            // Saturate: an exponent this large makes the value overflow any use we have for it,
            // and keeps the arithmetic below free of overflow.
            if (exponent < (std::int64_t {1} << 40))
                exponent = exponent * 10 + (s[i] - '0');
        }
        if (expNegative)
            exponent = -exponent;
    }
    // The exponent is already fixed by pointPosition, so trailing zeros carry no value; dropping
    // them makes "1.50" and "1.5" identical.
    while (!n.digits.empty() && n.digits.back() == '0')
        n.digits.pop_back();
    // Every spelling of zero, including "-0" and "0e5", reduces to the same empty form, so zero
    // compares equal to itself and is never negative.
    if (n.digits.empty()) {
        n.negative = false;
        n.exponent = 0;
        return n;
    }
    n.exponent = pointPosition - leadingZeros + exponent;
    return n;
}

// Because the digits start with a nonzero digit and are aligned at the point, a larger exponent
// means a larger magnitude; with equal exponents, comparing the digit strings as text gives value
// order. For example, "12" is a prefix of "125", and 0.12 < 0.125.
std::strong_ordering compareMagnitude(const Normal& a, const Normal& b)
{
    if (a.digits.empty() || b.digits.empty())
        return a.digits.size() <=> b.digits.size();
    if (auto c = a.exponent <=> b.exponent; c != 0)
        return c;
    int c = a.digits.compare(b.digits);
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

// The decimal text of an integer, written into `digits`.
template <typename Integer> std::string_view integerText(char (&digits)[24], Integer value)
{
    // 24 bytes is enough for any 64-bit integer, the longest being INT64_MIN at 20 characters.
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    return {digits, static_cast<std::size_t>(result.ptr - digits)};
}

} // namespace

// The default value is zero.
Decimal::Decimal() noexcept
{
    text_.assignInline("0");
}

// Integers (at most 20 characters) always fit inline.
Decimal::Decimal(std::int64_t value)
{
    char digits[24];
    text_.assignInline(integerText(digits, value));
}

Decimal::Decimal(std::uint64_t value)
{
    char digits[24];
    text_.assignInline(integerText(digits, value));
}

// to_chars without a precision writes the shortest text that reads back to the same double.
Decimal::Decimal(double value)
{
    if (std::isnan(value)) {
        text_.assignInline("NaN");
    } else if (std::isinf(value)) {
        text_.assignInline(value < 0 ? "-Infinity" : "Infinity");
    } else {
        // The shortest text of a double is at most 24 characters ("-2.2250738585072014e-308").
        char digits[32];
        auto result = std::to_chars(digits, digits + sizeof digits, value);
        text_.assign(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
    }
}

// fromValidatedText is only reached with text that has passed the grammar check.
std::optional<Decimal> Decimal::fromText(std::string_view text)
{
    if (!isJsonNumber(text))
        return std::nullopt;
    return fromValidatedText(text);
}

// Finite texts start with a digit or with '-' followed by a digit; the three non-finite words
// never do.
bool Decimal::isFinite() const noexcept
{
    std::string_view t = text();
    return !t.empty() && (isDigit(t[0]) || (t[0] == '-' && t.size() > 1 && isDigit(t[1])));
}

// Integral when there are no more significant digits than places before the point: "1.5e1" gives
// digits "15" and exponent 2, so it is 15; "1.5" gives exponent 1, so it is not integral.
bool Decimal::isIntegral() const noexcept
{
    if (!isFinite())
        return false;
    Normal n = normalise(text());
    return n.digits.empty() || n.exponent >= static_cast<std::int64_t>(n.digits.size());
}

bool Decimal::isZero() const noexcept
{
    return isFinite() && normalise(text()).digits.empty();
}

bool Decimal::isNegative() const noexcept
{
    // NaN counts as not negative.
    if (!isFinite())
        return text() == "-Infinity";
    return normalise(text()).negative;
}

// Refuses negatives, fractions and exponents over 20, since UINT64_MAX has 20 digits. The loop
// takes the digits and then pads with zeros: "1.2e3" gives digits "12" and exponent 4, which
// builds 1, 12, 120, 1200.
std::optional<std::uint64_t> Decimal::toUInt64() const noexcept
{
    if (!isFinite())
        return std::nullopt;
    Normal n = normalise(text());
    if (n.digits.empty())
        return 0;
    if (n.negative || n.exponent < static_cast<std::int64_t>(n.digits.size()) || n.exponent > 20)
        return std::nullopt;
    std::uint64_t value = 0;
    for (std::int64_t i = 0; i < n.exponent; ++i) {
        unsigned digit = i < static_cast<std::int64_t>(n.digits.size()) ? unsigned(n.digits[i] - '0') : 0;
        // value * 10 + digit would pass the maximum exactly when value > (max - digit) / 10 with
        // floor division, so the test is made before the multiplication.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// "-0" normalises to non-negative, so it takes the unsigned path and yields 0.
std::optional<std::int64_t> Decimal::toInt64() const noexcept
{
    if (!isFinite())
        return std::nullopt;
    Normal n = normalise(text());
    if (!n.negative) {
        auto u = toUInt64();
        if (!u || *u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(*u);
    }
    // Negate and reuse the unsigned path: the magnitude of INT64_MIN is 2^63.
    std::string_view t = text();
    // Drops the '-' and converts the magnitude. For "-9223372036854775808" the magnitude is 2^63,
    // which is one more than INT64_MAX, so it is mapped to INT64_MIN directly instead of being
    // negated.
    auto magnitude = Decimal::fromValidatedText(t.substr(1)).toUInt64();
    constexpr std::uint64_t limit = std::uint64_t {1} << 63;
    if (!magnitude || *magnitude > limit)
        return std::nullopt;
    return *magnitude == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(*magnitude);
}

double Decimal::toDouble() const noexcept
{
    std::string_view t = text();
    // The non-finite words map back to the IEEE infinities and a quiet NaN.
    if (!isFinite()) {
        if (t == "Infinity")
            return std::numeric_limits<double>::infinity();
        if (t == "-Infinity")
            return -std::numeric_limits<double>::infinity();
        return std::numeric_limits<double>::quiet_NaN();
    }
    double value = 0;
    auto result = std::from_chars(t.data(), t.data() + t.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone on overflow and underflow; tell them apart.
        Normal n = normalise(t);
        // A positive exponent means a magnitude of at least 1 (0.1 × 10^1), so the range error is
        // an overflow; otherwise it is an underflow to zero. The sign is kept in both cases.
        double magnitude = n.exponent > 0 ? HUGE_VAL : 0.0;
        return n.negative ? -magnitude : magnitude;
    }
    return value;
}

bool operator==(const Decimal& a, const Decimal& b) noexcept
{
    // Equal text is a quick match; different spellings such as "1.0" and "1", and NaN against NaN,
    // are then settled by the ordering.
    if (a.text() == b.text())
        return true;
    return (a <=> b) == 0;
}

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) noexcept
{
    // Non-finite values order after every finite one, by their text, so the ordering stays total.
    bool fa = a.isFinite(), fb = b.isFinite();
    if (!fa || !fb) {
        if (fa != fb)
            return fa ? std::strong_ordering::less : std::strong_ordering::greater;
        // Compared as bytes, the words sort as "-Infinity" < "Infinity" < "NaN", and all three
        // come after every finite value.
        return a.text() <=> b.text();
    }
    Normal na = normalise(a.text()), nb = normalise(b.text());
    if (na.negative != nb.negative)
        return na.negative ? std::strong_ordering::less : std::strong_ordering::greater;
    auto magnitude = compareMagnitude(na, nb);
    // For two negative values, the larger magnitude is the smaller number, so the result is
    // reversed.
    return na.negative ? 0 <=> magnitude : magnitude;
}

} // namespace vemo

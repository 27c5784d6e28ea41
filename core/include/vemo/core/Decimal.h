#pragma once

#include "vemo/core/ShortText.h"

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vemo {

// An exact decimal number, held as the text of a JSON number ("-12.50e3"). Nothing is rounded:
// the digits a number was made from are the digits it gives back, and comparisons work on the
// exact value, so 1.50 == 1.5 and 1e2 == 100. Integers convert exactly to 64-bit types when they
// fit; any finite value converts to the nearest double.
//
// Texts of up to 22 characters (the common case: every 64-bit integer and nearly every shortest
// text of a double) live inline; the object is 23 bytes either way, so that a Value holding one
// is 24.
class Decimal {
public:
    Decimal() noexcept; // zero
    Decimal(std::int64_t value);
    Decimal(std::uint64_t value);
    Decimal(int value)
        : Decimal(static_cast<std::int64_t>(value))
    {
    }
    Decimal(unsigned value)
        : Decimal(static_cast<std::uint64_t>(value))
    {
    }
    Decimal(long long value)
        : Decimal(static_cast<std::int64_t>(value))
    {
    }
    Decimal(unsigned long long value)
        : Decimal(static_cast<std::uint64_t>(value))
    {
    }
    // The shortest text that reads back as the same double. NaN and the infinities are kept as
    // the texts "NaN", "Infinity" and "-Infinity", which are not JSON numbers (see isFinite).
    explicit Decimal(double value);

    // Accepts exactly the JSON number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    static std::optional<Decimal> fromText(std::string_view text);
    // For callers that have already checked the grammar (the JSON parser): no validation.
    static Decimal fromValidatedText(std::string_view text) { return Decimal(validated, text); }
    // The same as a constructor, for building a number in place (see Value's in-place constructor).
    struct ValidatedText { };
    static constexpr ValidatedText validated {};
    Decimal(ValidatedText, std::string_view text)
        : text_(text)
    {
    }

    Decimal(const Decimal& other) = default;
    // A moved-from number is zero.
    Decimal(Decimal&& other) noexcept
        : text_(std::move(other.text_))
    {
        other.text_.assignInline("0");
    }
    Decimal& operator=(const Decimal& other) = default;
    Decimal& operator=(Decimal&& other) noexcept
    {
        if (this != &other) {
            text_ = std::move(other.text_);
            other.text_.assignInline("0");
        }
        return *this;
    }
    ~Decimal() = default;

    // The number's text, as it was made.
    std::string_view text() const noexcept { return text_.view(); }
    std::string toString() const { return std::string(text()); }

    bool isFinite() const noexcept;
    bool isIntegral() const noexcept;
    bool isZero() const noexcept;
    bool isNegative() const noexcept; // below zero (-0 is not)

    // Exact conversions: nothing when the value is not integral or does not fit.
    std::optional<std::int64_t> toInt64() const noexcept;
    std::optional<std::uint64_t> toUInt64() const noexcept;
    // The nearest double (correctly rounded); +-HUGE_VAL beyond the range of double.
    double toDouble() const noexcept;

    friend bool operator==(const Decimal& a, const Decimal& b) noexcept;
    friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) noexcept;

private:
    detail::ShortText text_;
};

} // namespace vemo

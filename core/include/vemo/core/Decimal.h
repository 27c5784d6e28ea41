#pragma once

#include <compare>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace vemo {

// An exact decimal number, held as the text of a JSON number ("-12.50e3"). Nothing is rounded:
// the digits a number was made from are the digits it gives back, and comparisons work on the
// exact value, so 1.50 == 1.5 and 1e2 == 100. Integers convert exactly to 64-bit types when they
// fit; any finite value converts to the nearest double.
//
// Short texts (the common case) live inline; the object is 32 bytes either way.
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
        : tag_(0)
    {
        assign(text);
    }

    Decimal(const Decimal& other);
    Decimal(Decimal&& other) noexcept
        : tag_(other.tag_)
    {
        std::memcpy(storage_, other.storage_, sizeof storage_);
        other.storage_[0] = '0';
        other.tag_ = 1;
    }
    Decimal& operator=(const Decimal& other);
    Decimal& operator=(Decimal&& other) noexcept
    {
        if (this != &other) {
            release();
            std::memcpy(storage_, other.storage_, sizeof storage_);
            tag_ = other.tag_;
            other.storage_[0] = '0';
            other.tag_ = 1;
        }
        return *this;
    }
    ~Decimal() { release(); }

    // The number's text, as it was made.
    std::string_view text() const noexcept;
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
    static constexpr std::size_t kInlineCapacity = 31;
    static constexpr unsigned char kHeapTag = 0xFF;

    // Replaces the text; short texts (nearly all numbers) stay inline.
    void assign(std::string_view text)
    {
        release();
        if (text.size() <= kInlineCapacity) {
            std::memcpy(storage_, text.data(), text.size());
            tag_ = static_cast<unsigned char>(text.size());
        } else {
            assignHeap(text);
        }
    }
    void assignHeap(std::string_view text);
    void release() noexcept
    {
        if (onHeap())
            releaseHeap();
    }
    void releaseHeap() noexcept;
    bool onHeap() const noexcept { return tag_ == kHeapTag; }

    // Inline: the text in storage_, its length in tag_. On the heap: a pointer and a length
    // copied into storage_, and tag_ == kHeapTag.
    alignas(8) char storage_[kInlineCapacity];
    unsigned char tag_;
};

} // namespace vemo

/*
 * Unit tests for Decimal, a number kept as the decimal text it was parsed from. They check which
 * strings fromText accepts and that text() returns them unchanged. They also check that comparison
 * and equality go by exact value rather than spelling, and how values convert to 64-bit integers
 * and to double. Numbers built from doubles and integers must read back the same, and long texts
 * must survive copy and move.
 */
#include "vemo/core/Decimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using vemo::Decimal;

TEST(Decimal, AcceptsExactlyTheJsonNumberGrammar)
{
    // Valid spellings include negative zero, trailing zeros, signed exponents in either letter
    // case, and a 30-digit integer too long for any built-in integer type.
    for (const char* good : {"0", "-0", "7", "-12", "0.5", "1.50", "0.5e-3", "1E+2", "123456789012345678901234567890"})
        EXPECT_TRUE(Decimal::fromText(good).has_value()) << good;
    // Rejected: empty text, a bare sign, a leading plus, a leading zero before a digit, a point or
    // exponent with no digits after it, hex, surrounding spaces, named non-finite values and a
    // doubled point.
    for (const char* bad :
        {"", "-", "+1", "01", "1.", ".5", "1e", "1e+", "0x10", "1 ", " 1", "NaN", "Infinity", "1..2"})
        EXPECT_FALSE(Decimal::fromText(bad).has_value()) << bad;
}

TEST(Decimal, KeepsTheDigitsItWasMadeFrom)
{
    // Each text must come back byte for byte, so trailing zeros, the sign of a zero, a 50-digit
    // integer and the exponent letter's case and sign are all kept, not normalised.
    for (const char* text : {"1.50", "-0.000", "12345678901234567890123456789012345678901234567890", "1E+2"})
        EXPECT_EQ(Decimal::fromText(text)->text(), text);
}

TEST(Decimal, ComparesByExactValue)
{
    struct Row {
        const char* a;
        const char* b;
        int order; // sign of a - b
    };
    // Each row pairs two spellings with the expected sign of their difference; for example
    // 100.00e-2 is 10000 times 10^-4, which equals 1, and 1e-400 is tiny but still above zero.
    const Row rows[] = {
        {"1.50", "1.5", 0},
        {"1e2", "100", 0},
        {"100.00e-2", "1", 0},
        {"-0", "0", 0},
        {"0.000", "0e10", 0},
        {"9007199254740993", "9007199254740992", 1}, // beyond 2^53, where doubles would say equal
        {"0.1", "0.10000000000000001", -1},
        {"-2", "-1", -1},
        {"-1", "1", -1},
        {"1e-400", "0", 1},
        {"12", "1.2e1", 0},
    };
    for (const Row& row : rows) {
        // Every row holds valid texts, so dereferencing the optionals is expected to succeed.
        auto a = *Decimal::fromText(row.a), b = *Decimal::fromText(row.b);
        auto order = a <=> b;
        // The three-way result is folded to -1, 0 or 1 so it can be compared with the row, and ==
        // must agree with it.
        EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, row.order) << row.a << " vs " << row.b;
        EXPECT_EQ(a == b, row.order == 0) << row.a << " vs " << row.b;
    }
}

TEST(Decimal, ConvertsIntegersExactlyAndRefusesWhatDoesNotFit)
{
    struct Row {
        const char* text;
        std::optional<std::int64_t> asSigned;
        std::optional<std::uint64_t> asUnsigned;
    };
    // A row expects a value only when the number is whole and inside the type's range: 12500e-2 is
    // 125 and 1.0 counts as whole, while 1.5, 1e-30 and 1e30 fit neither type and negatives never
    // fit the unsigned one.
    const Row rows[] = {
        {"0", 0, 0u},
        {"-0", 0, 0u},
        {"42", 42, 42u},
        {"-42", -42, std::nullopt},
        {"1.0", 1, 1u},
        {"1.5", std::nullopt, std::nullopt},
        {"1e2", 100, 100u},
        {"12500e-2", 125, 125u},
        {"9223372036854775807", INT64_MAX, 9223372036854775807u},
        {"9223372036854775808", std::nullopt, 9223372036854775808u},
        {"-9223372036854775808", INT64_MIN, std::nullopt},
        {"-9223372036854775809", std::nullopt, std::nullopt},
        {"18446744073709551615", std::nullopt, UINT64_MAX},
        {"18446744073709551616", std::nullopt, std::nullopt},
        {"1e30", std::nullopt, std::nullopt},
        {"1e-30", std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        auto d = *Decimal::fromText(row.text);
        EXPECT_EQ(d.toInt64(), row.asSigned) << row.text;
        EXPECT_EQ(d.toUInt64(), row.asUnsigned) << row.text;
    }
}

TEST(Decimal, ConvertsToTheNearestDouble)
{
    EXPECT_EQ(Decimal::fromText("0.1")->toDouble(), 0.1);
    EXPECT_EQ(Decimal::fromText("-2.5e-3")->toDouble(), -0.0025);
    // Magnitudes beyond the double range are expected to become infinity of matching sign, and one
    // too small to become zero.
    EXPECT_EQ(Decimal::fromText("1e400")->toDouble(), HUGE_VAL);
    EXPECT_EQ(Decimal::fromText("-1e400")->toDouble(), -HUGE_VAL);
    EXPECT_EQ(Decimal::fromText("1e-400")->toDouble(), 0.0);
}

TEST(Decimal, MadeFromNumbersReadsBackTheSame)
{
    // 5e-324 is the smallest subnormal double, so the round trip is checked at the bottom of the
    // range as well as near the top at 1e300.
    for (double d : {0.1, -1.5, 1e300, 5e-324, 123456.789})
        EXPECT_EQ(Decimal(d).toDouble(), d);
    EXPECT_EQ(Decimal(std::int64_t {INT64_MIN}).text(), "-9223372036854775808");
    EXPECT_EQ(Decimal(std::uint64_t {UINT64_MAX}).text(), "18446744073709551615");
    // NaN has no decimal text, so the Decimal made from it reports itself as not finite.
    EXPECT_FALSE(Decimal(std::numeric_limits<double>::quiet_NaN()).isFinite());
    EXPECT_TRUE(std::isinf(Decimal(-HUGE_VAL).toDouble()));
}

TEST(Decimal, CopiesAndMovesLongTexts)
{
    std::string digits(100, '7');
    Decimal original = *Decimal::fromText(digits);
    Decimal copy = original;
    Decimal moved = std::move(original);
    EXPECT_EQ(copy.text(), digits);
    EXPECT_EQ(moved.text(), digits);
    // Copy-assigning over an existing long value is checked as well, and the result must equal the
    // moved-to Decimal.
    copy = moved;
    EXPECT_EQ(copy, moved);
}

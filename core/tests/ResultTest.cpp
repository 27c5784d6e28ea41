/*
 * Tests for Result, which holds either a value or an Error. They check access to each side, moving
 * a move-only value out, the valueOr fallback and Result<void>. Asking for the missing side must
 * throw a vemo::Exception named ResultAccessException.
 */
#include "vemo/core/Result.h"

#include <gtest/gtest.h>

#include <memory>

using vemo::Error;
using vemo::Result;

TEST(Result, CarriesAValueOrAnError)
{
    Result<std::unique_ptr<int>> good(std::make_unique<int>(7));
    ASSERT_TRUE(good);
    EXPECT_EQ(**good, 7);
    // Calling value on an rvalue Result lets a move-only unique_ptr be taken out.
    auto taken = std::move(good).value();
    EXPECT_EQ(*taken, 7);

    Result<int> bad(Error("d", 3, "why"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code(), 3);
    EXPECT_EQ(bad.valueOr(9), 9);

    Result<void> done;
    EXPECT_TRUE(done);
    Result<void> failed(Error("d", 4, "why"));
    EXPECT_EQ(failed.error().code(), 4);
}

TEST(Result, AskingForWhatIsNotThereIsAProgrammingError)
{
    auto expectMisuse = [](auto&& call) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const vemo::Exception& exception) {
            EXPECT_EQ(exception.name(), "ResultAccessException");
        }
    };
    Result<int> bad(Error("d", 1, "why"));
    Result<int> good(1);
    const Result<int>& constBad = bad;
    expectMisuse([&] { (void)bad.value(); });
    expectMisuse([&] { (void)*constBad; });
    expectMisuse([&] { (void)std::move(bad).value(); });
    expectMisuse([&] { (void)good.error(); });
    // A default Result<void> is a success, so it has no error to give.
    expectMisuse([&] { (void)Result<void>().error(); });
}

#include "vemo/core/Error.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

using vemo::Error;

TEST(Error, ChainsUnderlyingErrors)
{
    Error cause("org.example.inner", -5, "disk full");
    Error outer("org.example.outer", 3, "could not save", cause, {{"path", "/tmp/x"}});
    ASSERT_NE(outer.underlying(), nullptr);
    EXPECT_EQ(*outer.underlying(), cause);
    EXPECT_EQ(outer.underlying()->underlying(), nullptr);
    EXPECT_EQ(*outer.userInfoValue("path")->text(), "/tmp/x");
    EXPECT_EQ(outer.toString(), "org.example.outer 3 could not save");
    EXPECT_NE(outer, Error("org.example.outer", 3, "could not save", nullptr, {{"path", "/tmp/x"}}));
}

// Error traces can hold one record per nesting level of a document: long chains must be freed and
// compared without recursing once per link.
TEST(Error, LongChainsAreComparedAndFreedIteratively)
{
    auto chain = [](int length) {
        Error e("org.example", 0, "first");
        for (int i = 1; i < length; ++i)
            e = Error("org.example", i, "next", e);
        return e;
    };
    Error a = chain(100000);
    Error b = chain(100000);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, chain(99999));
    Error copy = a;
    a = Error("org.example", 0);
    EXPECT_EQ(copy, b);
}

// Copies of one error share its chain: threads that read their copy and drop it at the same time
// must leave the shared links intact until the last of them lets go.
TEST(Error, CopiesSharingAChainAreDroppedOnSeveralThreads)
{
    Error chain("org.example", 0, "first");
    for (int i = 1; i < 50; ++i)
        chain = Error("org.example", i, "next", chain);
    for (int round = 0; round < 200; ++round) {
        auto copies = std::make_unique<std::vector<Error>>(2, Error("org.example", 99, "top", chain));
        std::thread other([&copies] {
            Error mine = std::move((*copies)[1]);
            EXPECT_EQ(mine.underlying()->underlying()->code(), 48);
        });
        {
            Error mine = std::move((*copies)[0]);
            EXPECT_EQ(mine.underlying()->underlying()->code(), 48);
        }
        other.join();
    }
    EXPECT_EQ(chain.code(), 49);
}

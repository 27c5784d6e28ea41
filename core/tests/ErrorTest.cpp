/*
 * Tests for Error, which carries a domain, a code, a description, optional user info and an
 * optional underlying error, so errors form chains. They check chained construction and equality.
 * They check that chains 100000 links long are compared, copied and freed without deep recursion,
 * and that copies sharing a chain can be dropped on several threads at once. They also check that
 * errorValue and errorFromValue turn an Error into a Value and back, with errorFromValue refusing
 * any Value not shaped like that form.
 */
#include "vemo/core/Error.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

using vemo::Error;

TEST(Error, ChainsUnderlyingErrors)
{
    Error cause("org.example.inner", -5, "disk full");
    // The fourth argument becomes the underlying error and the fifth the user info dictionary.
    Error outer("org.example.outer", 3, "could not save", cause, {{"path", "/tmp/x"}});
    ASSERT_NE(outer.underlying(), nullptr);
    EXPECT_EQ(*outer.underlying(), cause);
    EXPECT_EQ(outer.underlying()->underlying(), nullptr);
    EXPECT_EQ(*outer.userInfoValue("path")->text(), "/tmp/x");
    EXPECT_EQ(outer.toString(), "org.example.outer 3 could not save");
    // The same fields without the underlying error make a different Error, so equality takes the
    // chain into account.
    EXPECT_NE(outer, Error("org.example.outer", 3, "could not save", nullptr, {{"path", "/tmp/x"}}));
}

// Error traces can hold one record per nesting level of a document: long chains must be freed and
// compared without recursing once per link.
TEST(Error, LongChainsAreComparedAndFreedIteratively)
{
    auto chain = [](int length) {
        Error e("org.example", 0, "first");
        // Each pass wraps the previous error, so the returned error has code length - 1 and a
        // chain of length links.
        for (int i = 1; i < length; ++i)
            e = Error("org.example", i, "next", e);
        return e;
    };
    Error a = chain(100000);
    Error b = chain(100000);
    EXPECT_EQ(a, b);
    // Chains that differ in length by one must compare unequal, so the comparison has to reach the
    // end of the chain.
    EXPECT_NE(a, chain(99999));
    Error copy = a;
    // Reassigning a drops its hold on the long chain; copy must still hold all of it afterwards.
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
        // Two copies of one error wrapping the 50-link chain, so every link is shared by both
        // copies and by chain itself.
        auto copies = std::make_unique<std::vector<Error>>(2, Error("org.example", 99, "top", chain));
        std::thread other([&copies] {
            Error mine = std::move((*copies)[1]);
            // top's underlying error is chain itself, code 49, whose underlying error has code 48.
            EXPECT_EQ(mine.underlying()->underlying()->code(), 48);
        });
        {
            Error mine = std::move((*copies)[0]);
            EXPECT_EQ(mine.underlying()->underlying()->code(), 48);
        }
        // Joining before the next round keeps both drops inside one round; the vector is freed
        // only after both elements were moved out.
        other.join();
    }
    EXPECT_EQ(chain.code(), 49);
}

// A notification's user info carries an error as a Value: it must come back equal, chain,
// description and user info included, however long the chain.
TEST(Error, RoundTripsThroughItsValueForm)
{
    Error cause("org.example.inner", -5, "disk full", nullptr, {{"bytes", 12}, {"raw", vemo::Data {1, 2}}});
    // An empty description, which the Value form later shows as no description key at all.
    Error middle("org.example.middle", 0, "", cause);
    Error outer("org.example.outer", 3, "could not save", middle, {{"path", "/tmp/x"}});
    for (const Error& e : {cause, middle, outer}) {
        std::optional<Error> back = vemo::errorFromValue(vemo::errorValue(e));
        ASSERT_TRUE(back) << e.toString();
        EXPECT_EQ(*back, e);
    }
    const vemo::Value value = vemo::errorValue(outer);
    EXPECT_EQ(*value.find("domain")->text(), "org.example.outer");
    EXPECT_EQ(*value.find(Error::kLocalizedDescriptionKey)->text(), "could not save");
    // The chain below the top error is stored flat, as a list with one entry per link, here middle
    // and then cause.
    const vemo::List& chain = *value.find(Error::kUnderlyingErrorKey)->list();
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(*chain[0].find("domain")->text(), "org.example.middle");
    EXPECT_EQ(chain[0].find(Error::kLocalizedDescriptionKey), nullptr);

    Error longChain("org.example", 0, "first");
    for (int i = 1; i < 100000; ++i)
        longChain = Error("org.example", i, "next", longChain);
    EXPECT_EQ(vemo::errorFromValue(vemo::errorValue(longChain)), longChain);
}

TEST(Error, OnlyItsOwnValueFormReadsBackAsAnError)
{
    using vemo::Dictionary;
    using vemo::List;
    // Each entry lacks or mistypes a field: domain must be text, code an integer, the description
    // text and userInfo a dictionary. The underlying key must hold a list of error forms, and each
    // list entry must have no underlying key of its own.
    const vemo::Value notErrors[] = {
        vemo::Value(),
        vemo::Value("org.example 3"),
        Dictionary {{"domain", "org.example"}},
        Dictionary {{"code", 3}},
        Dictionary {{"domain", 7}, {"code", 3}},
        Dictionary {{"domain", "org.example"}, {"code", "3"}},
        Dictionary {{"domain", "org.example"}, {"code", 3.5}},
        Dictionary {{"domain", "org.example"}, {"code", 3}, {"NSLocalizedDescriptionKey", 1}},
        Dictionary {{"domain", "org.example"}, {"code", 3}, {"userInfo", List {}}},
        Dictionary {{"domain", "org.example"}, {"code", 3}, {"NSUnderlyingErrorKey", Dictionary {}}},
        Dictionary {{"domain", "org.example"}, {"code", 3}, {"NSUnderlyingErrorKey", List {1}}},
        Dictionary {{"domain", "org.example"}, {"code", 3},
            {"NSUnderlyingErrorKey",
                List {Dictionary {{"domain", "x"}, {"code", 1}, {"NSUnderlyingErrorKey", List {}}}}}},
    };
    for (const auto& value : notErrors)
        EXPECT_EQ(vemo::errorFromValue(value), std::nullopt) << value.kindName();
}

#include "vemo/core/Error.h"

#include <gtest/gtest.h>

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

/*
 * Checks that wipeSecrets empties every text and data leaf of a nested Value and leaves numbers
 * alone, and that wipeSecret leaves a string empty but still usable.
 */
#include "vemo/platform/SecureMemory.h"

#include <gtest/gtest.h>

using namespace vemo;

TEST(SecureMemory, WipesEverySecretInsideAValue)
{
    std::string longToken(100, 't');
    Value credentials = Dictionary {{"token", longToken}, {"short", "s"}, {"nested", List {Data {1, 2, 3}, 7}}};
    // The wipe reaches into nested lists: the Data inside "nested" must come back empty too.
    wipeSecrets(credentials);
    EXPECT_EQ(*credentials.find("token")->text(), "");
    EXPECT_EQ(*credentials.find("short")->text(), "");
    EXPECT_TRUE(credentials.find("nested")->list()->at(0).data()->empty());
    EXPECT_EQ(credentials.find("nested")->list()->at(1), Value(7)) << "numbers are no secrets";

    std::string text = "secret";
    // After the wipe the string is empty, and it can be assigned and read again as normal.
    wipeSecret(text);
    EXPECT_TRUE(text.empty());
    text = "usable again";
    EXPECT_EQ(text, "usable again");
}

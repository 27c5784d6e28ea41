#include "vemo/platform/Bundle.h"

#include <gtest/gtest.h>

using namespace vemo;

TEST(Bundle, InformationKeysMapToTheCompiledInValues)
{
    const BundleInfo& info = mainBundle();
    EXPECT_EQ(info.name, "Vemo");
    EXPECT_FALSE(info.identifier.empty());
    EXPECT_EQ(info.version.rfind(info.shortVersion, 0), 0u) << "the short version is a prefix of the full one";

    EXPECT_EQ(infoDictionaryValue("CFBundleName"), info.name);
    EXPECT_EQ(infoDictionaryValue("CFBundleDisplayName"), info.displayName);
    EXPECT_EQ(infoDictionaryValue("CFBundleIdentifier"), info.identifier);
    EXPECT_EQ(infoDictionaryValue("CFBundleVersion"), info.version);
    EXPECT_EQ(infoDictionaryValue("CFBundleShortVersionString"), info.shortVersion);
    EXPECT_EQ(infoDictionaryValue("NSHumanReadableCopyright"), std::nullopt);
}

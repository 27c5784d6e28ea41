/*
 * Checks that the main bundle is named after the executable until an identity is registered, that
 * a registered identity answers the Info dictionary keys, and that references taken earlier stay
 * usable.
 */
#include "vemo/platform/Bundle.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace vemo;

TEST(Bundle, TheRegisteredIdentityAnswersTheInformationKeys)
{
    const BundleInfo& before = mainBundle();
    EXPECT_EQ(before.identifier, program_invocation_short_name) << "unregistered: the executable's name";

    registerMainBundle({"Sample", "Sample App", "org.example.Sample", "2.1.7", "2.1"});
    const BundleInfo& info = mainBundle();
    EXPECT_EQ(info.identifier, "org.example.Sample");
    EXPECT_EQ(infoDictionaryValue("CFBundleName"), "Sample");
    EXPECT_EQ(infoDictionaryValue("CFBundleDisplayName"), "Sample App");
    EXPECT_EQ(infoDictionaryValue("CFBundleIdentifier"), "org.example.Sample");
    EXPECT_EQ(infoDictionaryValue("CFBundleVersion"), "2.1.7");
    EXPECT_EQ(infoDictionaryValue("CFBundleShortVersionString"), "2.1");
    // A key the registration does not supply gives nullopt.
    EXPECT_EQ(infoDictionaryValue("NSHumanReadableCopyright"), std::nullopt);
    EXPECT_FALSE(before.identifier.empty()) << "earlier references stay valid";

    // The earlier identity is restored so that later tests in the same process see the original
    // bundle.
    registerMainBundle(before);
}

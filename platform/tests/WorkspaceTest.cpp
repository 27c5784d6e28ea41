/*
 * Tests openURL, which checks that text is an address and hands it as one argument to an opener
 * program named by path or by name, without waiting for it. A script opener records its arguments
 * so the test can see exactly what arrived. Text that is not an address is refused with EINVAL,
 * and an opener that cannot start is reported with its POSIX error.
 */
#include "vemo/platform/Workspace.h"

#include "TestSupport.h"
#include "vemo/platform/PosixError.h"

#include <gtest/gtest.h>

#include <chrono>
#include <errno.h>
#include <sys/stat.h>
#include <thread>

using namespace vemo;
using namespace std::chrono_literals;
using vemo::testing::ScratchDirectory;
using vemo::testing::textOf;

TEST(Workspace, HandsTheAddressToTheOpenerWithoutWaiting)
{
    ScratchDirectory dir;
    // A stand-in for xdg-open that records its arguments once it has finished.
    std::string opener = dir / "opener";
    // The script writes the argument count and each argument, each followed by |, then renames the
    // file, so "args" appears only when complete.
    std::string script = "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" + dir / "args.tmp" + "'\nmv '" + dir / "args.tmp"
        + "' '" + dir / "args" + "'\n";
    ASSERT_TRUE(writeFileAtomically(opener, script));
    ASSERT_EQ(::chmod(opener.c_str(), 0755), 0);

    // The space, & and $HOME must arrive unchanged as a single argument, so no shell expands them.
    const std::string url = "https://www.example.com/a b?x=1&y=$HOME";
    ASSERT_TRUE(openURL(url, opener));
    // openURL returns before the opener ends, so the test polls for up to ten seconds.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!fileExists(dir / "args") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(textOf(*readFile(dir / "args")), "1|" + url + "|");
}

TEST(Workspace, RefusesWhatIsNotAnAddress)
{
    // Empty text, options, paths, text with no scheme, a scheme with nothing after it, a scheme
    // that starts with a digit, and an embedded newline.
    for (const char* text : {"", "-help", "--manual", "/etc/passwd", "example.com/page", "http:", "1http://x",
             "https://example.com/\n--version"}) {
        auto opened = openURL(text, "/bin/true");
        ASSERT_FALSE(opened) << text;
        EXPECT_EQ(opened.error().code(), EINVAL) << text;
        EXPECT_EQ(opened.error().localizedDescription(), std::string("Not an address that can be opened: ") + text);
    }
    // A scheme without "//" still counts as an address.
    EXPECT_TRUE(openURL("mailto:someone@example.com", "/bin/true"));
}

TEST(Workspace, ReportsAnOpenerThatCannotStart)
{
    auto opened = openURL("https://example.com/", "vemo-no-such-opener");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().domain(), kPOSIXErrorDomain);
    EXPECT_EQ(opened.error().code(), ENOENT);
    EXPECT_EQ(opened.error().localizedDescription(), "No such file or directory: vemo-no-such-opener");
}

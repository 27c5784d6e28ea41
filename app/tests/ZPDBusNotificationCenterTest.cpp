/*
 * Tests the notification centre while no session bus exists. When no window is focused, a
 * delivered notification is written to the log with its title and informative text. When a window
 * of the application is focused, the optional delegate decides what happens: with no delegate, or
 * with a refusal, the notification is held back with its own log line. If the delegate agrees, the
 * notification goes on to the missing bus and gets the no-bus line. Each case compares the
 * complete list of captured log lines.
 */
#include "ZPDBusNotificationCenter.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

namespace {

// One notification shared by both tests: title, informative text and picture path. Only the title
// and the text appear in the expected log lines.
const ZPUserNotification kLinkCreated {QStringLiteral("Vemo link created"),
    QStringLiteral("https://dl.dropboxusercontent.com/u/1/Vemo/aB3xY9.png"), QStringLiteral("/tmp/aB3xY9.png")};
const std::string kNoBusLine = "Notification \"Vemo link created\" not shown (no session bus): "
                               "https://dl.dropboxusercontent.com/u/1/Vemo/aB3xY9.png";

// The tests run without a session bus (see AppTestMain.cpp).
TEST(ZPDBusNotificationCenter, WithoutASessionBusTheNotificationIsLogged)
{
    // In the background, where the delegate is not asked: no window of an earlier test is active.
    ASSERT_TRUE(waitFor([] { return !QGuiApplication::focusWindow(); }));
    LogCapture log;
    ZPDBusNotificationCenter center;

    center.deliverNotification(kLinkCreated);

    EXPECT_EQ(log.lines(), std::vector<std::string> {kNoBusLine});
}

TEST(ZPDBusNotificationCenter, WhileTheApplicationIsInFrontTheDelegateDecides)
{
    using Answer = std::function<bool(ZPUserNotificationCenter&, const ZPUserNotification&)>;
    const std::string keptBack = "Notification \"Vemo link created\" not shown (the application is in front): "
                                 "https://dl.dropboxusercontent.com/u/1/Vemo/aB3xY9.png";
    // Each row pairs a delegate answer with the single line it must produce. An empty
    // std::function stands for no delegate, which holds the notification back just as a refusal
    // does.
    const struct {
        const char* description;
        Answer answer;
        std::string logged;
    } rows[] = {
        {"no delegate", {}, keptBack},
        {"the delegate says no", [](ZPUserNotificationCenter&, const ZPUserNotification&) { return false; }, keptBack},
        // Past the delegate, the notification goes on to the bus, which is missing here.
        {"the delegate says yes", [](ZPUserNotificationCenter&, const ZPUserNotification&) { return true; },
            kNoBusLine},
    };

    QWidget window;
    window.show();
    window.activateWindow();
    // Focus arrives asynchronously, so the test polls until this widget's window is the focused
    // one before any row runs. Every row then sees the application in front.
    ASSERT_TRUE(waitFor([&window] { return QGuiApplication::focusWindow() == window.windowHandle(); }));
    for (const auto& row : rows) {
        ZPDBusNotificationCenter center;
        // Only the decision callback is given. The delegate's other member stays
        // default-constructed.
        center.setDelegate({row.answer, {}});
        LogCapture log;
        center.deliverNotification(kLinkCreated);
        EXPECT_EQ(log.lines(), std::vector<std::string> {row.logged}) << row.description;
    }
}

} // namespace

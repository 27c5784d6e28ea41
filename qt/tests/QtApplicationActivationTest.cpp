// The application's activation on Qt's offscreen platform: a window that gets the focus makes
// the application active. The offscreen platform never makes it inactive again, so the later
// changes are sent as the platform would send them, through the application's own signal.

#include "vemo/qt/QtApplicationActivation.h"

#include "RunQtUntil.h"
#include "vemo/core/NotificationCenter.h"
#include "vemo/platform/Application.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QWindow>
#include <cstdlib>

namespace {

TEST(QtApplicationActivation, EachReturnToTheApplicationIsPostedWhileSubscribed)
{
    int posted = 0;
    vemo::Subscription observer = vemo::NotificationCenter::defaultCenter().addObserver(
        vemo::kApplicationDidBecomeActiveNotification, nullptr, [&](const vemo::Notification& n) {
            EXPECT_EQ(n.sender, nullptr);
            EXPECT_TRUE(n.userInfo.empty());
            ++posted;
        });
    vemo::Subscription activations = vemo::postApplicationActivations(*qGuiApp);

    QWindow window;
    window.show();
    window.requestActivate();
    ASSERT_TRUE(runQtUntil([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }))
        << "the window did not get the focus";
    EXPECT_EQ(posted, 1);

    const struct {
        Qt::ApplicationState state;
        bool subscribed;
        int posted;
    } changes[] = {
        {Qt::ApplicationInactive, true, 1},
        {Qt::ApplicationHidden, true, 1},
        {Qt::ApplicationActive, true, 2},
        {Qt::ApplicationSuspended, true, 2},
        {Qt::ApplicationActive, false, 2},
    };
    for (const auto& change : changes) {
        if (!change.subscribed)
            activations.reset();
        emit qGuiApp->applicationStateChanged(change.state);
        EXPECT_EQ(posted, change.posted) << change.state;
    }
}

} // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

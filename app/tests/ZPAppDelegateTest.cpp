/*
 * Tests the application delegate. With no system tray on the test platform, launching logs that
 * fact exactly once and still builds a status-bar icon that carries the status menu and a tooltip.
 * The tray image must render at each common tray size as a drawn shape, neither blank nor filled.
 */
#include "ZPAppDelegate.h"

#include "AppTestSupport.h"
#include "ZPMainMenu.h"
#include "ZPVemo.h"

#include <gtest/gtest.h>

#include <QSystemTrayIcon>

namespace {

using ZPAppDelegateTest = SettingsTest;

TEST_F(ZPAppDelegateTest, RunsWithoutATrayAndSaysSoOnce)
{
    // Storing the current settings version keeps the menu's first-launch setup window closed
    // during this launch.
    store().setObject(ZPMainMenu::kSettingsVersion, ZPVemo::kVersionKey);
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()); // the offscreen platform has none
    LogCapture log;

    ZPAppDelegate delegate(std::make_unique<RecordingNotificationCenter>());
    delegate.applicationDidFinishLaunching();

    EXPECT_EQ(log.count("No system tray found: ", true), 1);
    ASSERT_NE(delegate.statusBar(), nullptr);
    EXPECT_EQ(delegate.statusBar()->contextMenu(), delegate.statusMenu());
    EXPECT_EQ(delegate.statusBar()->toolTip(), "Vemo");
}

TEST(ZPAppDelegateImage, MenuBarImageHasTheTraySizes)
{
    QIcon icon = ZPAppDelegate::menuBarImage();
    ASSERT_FALSE(icon.isNull());
    for (int size : {16, 22, 24, 32, 48}) {
        QImage image = icon.pixmap(size, size).toImage();
        EXPECT_EQ(image.size(), QSize(size, size));
        // Drawn, not blank: some pixels are opaque and some transparent.
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                opaque += qAlpha(image.pixel(x, y)) > 200;
        }
        // For size 16 this needs more than 16 opaque pixels and fewer than 128, so an empty image
        // fails and so does a mostly filled one.
        EXPECT_GT(opaque, size);
        EXPECT_LT(opaque, size * size / 2);
    }
}

} // namespace

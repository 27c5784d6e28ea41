#include <gtest/gtest.h>

#include "VemoBundle.h"
#include "vemo/qt/QtEventLoop.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>
#include <cstdlib>

namespace {

QtMessageHandler qtHandler = nullptr;

// The offscreen platform warns about every window operation it cannot carry out (raise, opacity,
// ...); those lines would bury the ones that matter.
void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.startsWith(QLatin1String("This plugin does not support")))
        return;
    qtHandler(type, context, message);
}

} // namespace

// The application's widgets and clipboard on Qt's offscreen platform: no display, no session
// bus, nothing of the desktop the tests run on.
int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // The standard settings store (the capture hot key's) in a scratch folder, not the user's.
    QTemporaryDir configuration;
    ::setenv("XDG_CONFIG_HOME", QFile::encodeName(configuration.path()).constData(), 1);
    qtHandler = qInstallMessageHandler(quietHandler);
    ::testing::InitGoogleTest(&argc, argv);
    registerVemoBundle();
    QApplication application(argc, argv);
    vemo::QtEventLoop::installForThisThread();
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}

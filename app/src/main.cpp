#include "ZPAppDelegate.h"
#include "ZPCommandLine.h"
#include "ZPControlService.h"
#include "ZPStartup.h"
#include "ZPTermination.h"
#include "vemo/core/Log.h"
#include "VemoBundle.h"
#include "vemo/platform/Bundle.h"
#include "vemo/qt/QtEventLoop.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

QtMessageHandler defaultMessageHandler = nullptr;
std::string platformProblem;

// While the application object is made: Qt ends the process with a fatal message, which blames
// the installation, when it cannot reach the display. Say instead what is missing, in the words
// of Qt's own warning about it.
void platformMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && context.category && QLatin1String(context.category).startsWith(QLatin1String("qt.qpa"))
        && platformProblem.empty())
        platformProblem = message.toStdString();
    if (type != QtFatalMsg) {
        defaultMessageHandler(type, context, message);
        return;
    }
    ::_exit(ZPStartup::fail("no graphical session found: "
        + (platformProblem.empty() ? std::string("the display could not be opened") : platformProblem)));
}

// Another instance runs: this one ends quietly, and tells the command that started it (if one did).
int alreadyRunning()
{
    vemo::log("Vemo is already running");
    ZPStartup::tellStarter("Vemo is already running");
    return 0;
}

int runApplication(int argc, char** argv)
{
    ZPTermination::install();
    ZPStartup::takeReport();
    // One instance per session, whether or not the session bus works.
    if (ZPStartup::lockInstance(ZPStartup::instanceLockPath()) == ZPStartup::InstanceLock::HeldByAnother)
        return alreadyRunning();
    if (auto missing = ZPStartup::missingGraphicalSession(argc, argv))
        return ZPStartup::fail(*missing);

    defaultMessageHandler = qInstallMessageHandler(platformMessageHandler);
    QApplication application(argc, argv);
    // What the libraries schedule on the main thread (hot-key presses, process waits) runs on Qt's loop.
    vemo::QtEventLoop::installForThisThread();
    qInstallMessageHandler(defaultMessageHandler);

    const vemo::BundleInfo& bundle = vemo::mainBundle();
    QApplication::setApplicationName(QString::fromStdString(bundle.name));
    QApplication::setApplicationVersion(QString::fromStdString(bundle.version));
    QApplication::setDesktopFileName(QString::fromStdString(bundle.identifier));
    // The setup window is the only window; closing it must not end the tray application.
    QApplication::setQuitOnLastWindowClosed(false);
    if (QApplication::arguments().size() > 1) {
        std::fprintf(stderr, "vemo: unknown option %s (try vemo --help)\n", qPrintable(QApplication::arguments()[1]));
        return 64;
    }

    if (ZPControlService::anotherInstanceIsRunning())
        return alreadyRunning();

    ZPAppDelegate delegate;
    ZPControlService control(*delegate.statusMenu());
    if (control.registerOnSessionBus() == ZPControlService::Registration::NameTaken)
        return alreadyRunning();
    ZPStartup::reportStarted();
    ZPTermination::eventLoopStarting(application);
    QTimer::singleShot(0, &delegate, &ZPAppDelegate::applicationDidFinishLaunching);
    return QApplication::exec();
}

} // namespace

int main(int argc, char** argv)
{
    registerVemoBundle();
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s\n", vemoVersionLine("vemo").c_str());
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    ZPStartup::avoidBusAutolaunch();
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (ZPCommandLine::wantsCommand(arguments)) {
        int status = 0;
        {
            QCoreApplication application(argc, argv);
            status = ZPCommandLine::run(arguments);
        }
        // Without static destructors: Qt's bus thread may still be reading the bus's last words to
        // this short-lived process, and Qt's type registry taken down under it makes it complain
        // on standard error.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return runApplication(argc, argv);
}

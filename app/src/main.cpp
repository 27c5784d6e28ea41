#include "ZPAppDelegate.h"
#include "ZPCommandLine.h"
#include "ZPControlService.h"
#include "vemo/core/Log.h"
#include "vemo/platform/Bundle.h"

#include <QApplication>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void writeSignal(int signal)
{
    char byte = static_cast<char>(signal);
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop like the Quit item does, so the clipboard, the capture
// tool and the bus name are given up in order rather than dropped.
void quitOnTerminationSignals(QCoreApplication& application)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [&application] {
        char byte;
        [[maybe_unused]] auto read = ::read(signalPipe[0], &byte, 1);
        application.quit();
    });
    struct sigaction action = {};
    action.sa_handler = writeSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

int runApplication(int argc, char** argv)
{
    QApplication application(argc, argv);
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

    if (ZPControlService::anotherInstanceIsRunning()) {
        vemo::log("Vemo is already running");
        return 0;
    }
    quitOnTerminationSignals(application);

    ZPAppDelegate delegate;
    ZPControlService control(*delegate.statusMenu());
    if (control.registerOnSessionBus() == ZPControlService::Registration::NameTaken) {
        vemo::log("Vemo is already running");
        return 0;
    }
    QTimer::singleShot(0, &delegate, &ZPAppDelegate::applicationDidFinishLaunching);
    return QApplication::exec();
}

} // namespace

int main(int argc, char** argv)
{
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

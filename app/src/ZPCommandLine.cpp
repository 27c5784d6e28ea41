#include "ZPCommandLine.h"

#include "ZPControlService.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>
#include <cstdio>

namespace ZPCommandLine {
namespace {

struct Command {
    const char* word;
    const char* method;
    bool startsApplication;
};

constexpr Command kCommands[] = {
    {"capture", "Capture", true},
    {"link", "CopyLink", true},
    {"setup", "ShowSetup", true},
    {"quit", "Quit", false},
};

constexpr int kExitUsage = 64;
constexpr int kStartTimeoutMilliseconds = 10000;
constexpr int kCallTimeoutMilliseconds = 5000;

void printUsage(std::FILE* stream)
{
    std::fputs("usage: vemo [capture | link | setup | quit]\n"
               "Without a command, starts Vemo in the tray. With one, asks the running Vemo to\n"
               "  capture  select a screen region and copy the picture's public link\n"
               "  link     copy the last link again\n"
               "  setup    open the setup window\n"
               "  quit     quit\n"
               "capture, link and setup start Vemo first when it is not running.\n",
        stream);
}

void printError(const QString& message)
{
    std::fprintf(stderr, "vemo: %s\n", qPrintable(message));
}

bool serviceRunning(const QDBusConnection& bus)
{
    return bus.interface()->isServiceRegistered(QString::fromUtf8(ZPControlService::kServiceName)).value();
}

// Starts the application in the background, detached from this command's terminal and pipes
// (its log goes to syslog), and waits until it offers its actions.
bool startApplication(const QDBusConnection& bus)
{
    QProcess application;
    application.setProgram(QCoreApplication::applicationFilePath());
    application.setStandardInputFile(QProcess::nullDevice());
    application.setStandardOutputFile(QProcess::nullDevice());
    application.setStandardErrorFile(QProcess::nullDevice());
    if (!application.startDetached()) {
        printError(QStringLiteral("could not start %1").arg(application.program()));
        return false;
    }
    QDeadlineTimer deadline(kStartTimeoutMilliseconds);
    while (!deadline.hasExpired()) {
        if (serviceRunning(bus))
            return true;
        QThread::msleep(50);
    }
    printError(QStringLiteral("Vemo did not start within %1 seconds").arg(kStartTimeoutMilliseconds / 1000));
    return false;
}

} // namespace

bool wantsCommand(const QStringList& arguments)
{
    if (arguments.isEmpty())
        return false;
    const QString& first = arguments.first();
    return !first.startsWith(QLatin1Char('-')) || first == QLatin1String("-h") || first == QLatin1String("--help");
}

int run(const QStringList& arguments)
{
    if (arguments.size() == 1 && (arguments[0] == QLatin1String("-h") || arguments[0] == QLatin1String("--help"))) {
        printUsage(stdout);
        return 0;
    }
    const Command* command = nullptr;
    for (const Command& candidate : kCommands) {
        if (arguments.size() == 1 && arguments[0] == QLatin1String(candidate.word))
            command = &candidate;
    }
    if (!command) {
        printUsage(stderr);
        return kExitUsage;
    }

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        printError(QStringLiteral("no session bus: %1").arg(bus.lastError().message()));
        return 1;
    }
    if (!serviceRunning(bus)) {
        if (!command->startsApplication)
            return 0; // nothing to quit
        if (!startApplication(bus))
            return 1;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromUtf8(ZPControlService::kServiceName),
        QString::fromUtf8(ZPControlService::kObjectPath), QString::fromUtf8(ZPControlService::kInterfaceName),
        QString::fromUtf8(command->method));
    QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMilliseconds);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        printError(reply.errorMessage());
        return 1;
    }
    return 0;
}

} // namespace ZPCommandLine

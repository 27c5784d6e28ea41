/*
 * Implements the `vemo` command-line client. run handles help, and `history`, which reads the
 * history file locally. Every other word from kCommands becomes one blocking D-Bus method call on
 * the running instance's control service. When that service is absent and the command allows it,
 * startApplication spawns this same executable detached. It then waits on a pipe until the child
 * either closes it after starting or writes why it could not. Exit status is 0 on success, 1 on
 * failure and kExitUsage for bad arguments.
 */
#include "ZPCommandLine.h"

#include "ZPControlService.h"
#include "ZPHistory.h"
#include "ZPStartup.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace ZPCommandLine {
namespace {

// word is what the user types, method the control-interface method it calls, and startsApplication
// whether a missing instance is launched first.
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
    {"delete-last", "DeleteLast", true},
};

// The usage exit status, as in sysexits.h.
constexpr int kExitUsage = 64;
constexpr int kStartTimeoutMilliseconds = 10000;
constexpr int kCallTimeoutMilliseconds = 5000;

void printUsage(std::FILE* stream)
{
    std::fputs("usage: vemo [capture | link | setup | quit | delete-last]\n"
               "       vemo history [--json] [-n N]\n"
               "Without a command, starts Vemo in the tray. With one, asks the running Vemo to\n"
               "  capture  select a screen region and copy the picture's public link\n"
               "  link     copy the last link again\n"
               "  setup    open the setup window\n"
               "  quit     quit\n"
               "  delete-last  move the newest capture to the trash and forget its link\n"
               "capture, link, setup and delete-last start Vemo first when it is not running.\n"
               "history prints the links Vemo created, the newest last (the last N with -n N),\n"
               "  one \"time  link  file\" a line, or as JSON with --json.\n",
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

// Starts the application in the background, in a session of its own and detached from this
// command's terminal and pipes (its log goes to syslog), and waits until it offers its actions or
// says why it cannot start.
bool startApplication(const QDBusConnection& bus)
{
    int report[2];
    // Both ends close on exec; only the write end is reopened to the child just below.
    if (::pipe2(report, O_CLOEXEC) != 0) {
        printError(QStringLiteral("could not start Vemo: %1").arg(QString::fromUtf8(std::strerror(errno))));
        return false;
    }
    // The write end goes to the application alone, which closes it once it runs.
    ::fcntl(report[1], F_SETFD, 0);
    // The child learns which descriptor to report on from the environment, for instance the
    // variable set to "5".
    std::string variable = std::string(ZPStartup::kReportVariable) + "=" + std::to_string(report[1]);
    std::vector<char*> environment;
    // Any inherited copy of the variable is dropped, so the child sees exactly one.
    for (char** entry = environ; *entry; ++entry) {
        if (!std::string_view(*entry).starts_with(std::string(ZPStartup::kReportVariable) + "="))
            environment.push_back(*entry);
    }
    environment.push_back(variable.data());
    environment.push_back(nullptr);

    std::string program = QCoreApplication::applicationFilePath().toStdString();
    char* argv[] = {program.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard input, output and error all go to /dev/null.
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A new session, so the application is not tied to this terminal.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environment.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(report[1]);
    // On failure the read end is closed too, so no descriptor leaks.
    if (spawned != 0) {
        ::close(report[0]);
        printError(QStringLiteral("could not start %1: %2")
                       .arg(QString::fromStdString(program), QString::fromUtf8(std::strerror(spawned))));
        return false;
    }

    // Whatever the application says before it closes its end is why it did not start.
    std::string reason;
    // With this process's write end closed, read returns end of file once the child closes its
    // copy or exits.
    bool ended = false;
    QDeadlineTimer deadline(kStartTimeoutMilliseconds);
    while (!ended && !deadline.hasExpired()) {
        pollfd readable {report[0], POLLIN, 0};
        // A timeout or an interrupted poll returns 0 or less, and the loop rechecks the deadline.
        if (::poll(&readable, 1, static_cast<int>(deadline.remainingTime())) <= 0)
            continue;
        char buffer[512];
        ssize_t got = ::read(report[0], buffer, sizeof buffer);
        // Data is collected; end of file or any error other than EINTR ends the wait.
        if (got > 0)
            reason.append(buffer, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR)
            ended = true;
    }
    ::close(report[0]);
    // The child may still be running after the 10-second deadline; only the message reports it.
    if (!ended) {
        printError(QStringLiteral("Vemo did not start within %1 seconds").arg(kStartTimeoutMilliseconds / 1000));
        return false;
    }
    // A registered service wins over anything the child wrote.
    if (serviceRunning(bus))
        return true;
    if (!reason.empty()) {
        printError(QString::fromStdString(reason));
        return false;
    }
    int status = 0;
    // WNOHANG only checks whether the child already exited, and reaps it if so.
    if (::waitpid(pid, &status, WNOHANG) == pid)
        printError(QStringLiteral("Vemo ended during start-up"));
    else
        printError(QStringLiteral("Vemo started but does not offer its actions on this session bus"));
    return false;
}

// `vemo history [--json] [-n N]`: reads the history file itself, so it needs no running Vemo.
int printHistory(const QStringList& options)
{
    bool json = false;
    // Without -n, up to the history's own limit is shown.
    qsizetype count = ZPHistory::kLimit;
    for (qsizetype i = 0; i < options.size(); ++i) {
        if (options[i] == QLatin1String("--json")) {
            json = true;
        } else if (options[i] == QLatin1String("-n") && i + 1 < options.size()) {
            bool number = false;
            // A trailing -n with no value falls to the usage branch instead.
            count = options[++i].toLongLong(&number);
            if (!number || count < 0) {
                printError(QStringLiteral("-n needs a count of 0 or more, not \"%1\"").arg(options[i]));
                return kExitUsage;
            }
        } else {
            printUsage(stderr);
            return kExitUsage;
        }
    }
    ZPHistory history;
    const std::vector<ZPHistory::Entry>& all = history.entries();
    // Keeps the last min(count, size) entries. With 10 entries, -n 3 shows the last 3, -n 0 shows
    // none, and -n 50 shows all 10.
    std::vector<ZPHistory::Entry> shown(all.end() - std::min<std::ptrdiff_t>(count, std::ssize(all)), all.end());
    if (json) {
        std::fputs(ZPHistory::toJson(shown).constData(), stdout);
        return 0;
    }
    for (const ZPHistory::Entry& entry : shown) {
        // Times are printed in local time as ISO dates.
        std::printf("%s  %s  %s\n", qPrintable(entry.time.toLocalTime().toString(Qt::ISODate)), qPrintable(entry.link),
            qPrintable(entry.file));
    }
    return 0;
}

} // namespace

// Any first argument not starting with '-' counts as a command, as do -h and --help; other options
// go to the application.
bool wantsCommand(const QStringList& arguments)
{
    if (arguments.isEmpty())
        return false;
    const QString& first = arguments.first();
    return !first.startsWith(QLatin1Char('-')) || first == QLatin1String("-h") || first == QLatin1String("--help");
}

int run(const QStringList& arguments)
{
    // Help is only recognized as the sole argument.
    if (arguments.size() == 1 && (arguments[0] == QLatin1String("-h") || arguments[0] == QLatin1String("--help"))) {
        printUsage(stdout);
        return 0;
    }
    if (!arguments.isEmpty() && arguments[0] == QLatin1String("history"))
        return printHistory(arguments.mid(1));
    const Command* command = nullptr;
    for (const Command& candidate : kCommands) {
        // Exactly one argument is accepted, so "capture now" ends in usage.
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
        // Quit with no instance running succeeds without starting one.
        if (!command->startsApplication)
            return 0; // nothing to quit
        if (!startApplication(bus))
            return 1;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromUtf8(ZPControlService::kServiceName),
        QString::fromUtf8(ZPControlService::kObjectPath), QString::fromUtf8(ZPControlService::kInterfaceName),
        QString::fromUtf8(command->method));
    // Blocks up to 5 seconds. An error reply, such as a refused capture, prints its message and
    // exits with 1.
    QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMilliseconds);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        printError(reply.errorMessage());
        return 1;
    }
    return 0;
}

} // namespace ZPCommandLine

#include "ZPScreenCaptureTool.h"

#include "VemoBundle.h"
#include "ZPPortalScreenshot.h"
#include "vemo/platform/Files.h"
#include "vemo/platform/Process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kToolName = "vemo-screencapture";

// The child to pass termination signals on to, so that an interrupted tool never leaves a
// capture program behind holding the pointer grab.
volatile sig_atomic_t runningChild = 0;

void forwardSignal(int signal)
{
    if (pid_t child = runningChild; child > 0)
        ::kill(child, signal);
}

void installSignalForwarding()
{
    struct sigaction action = {};
    action.sa_handler = forwardSignal;
    ::sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

bool isExecutableFile(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The path made absolute against the working directory (kept as it is when that is unknown).
std::string absolutePath(const std::string& path)
{
    std::error_code error;
    auto directory = std::filesystem::current_path(error);
    return error ? path : vemo::appendingPathComponent(directory.string(), path);
}

void printUsage(std::ostream& out)
{
    out << "usage: " << kToolName << " -i PATH\n"
        << "Lets you select a screen region and writes it to PATH as a PNG.\n"
        << "Exit status: 0 captured, 1 cancelled, 2 no region-capture program installed, 3 failed.\n";
}

// What a capture program prints on standard error, kept in a memory file so that it can be read
// once the program has ended however much it wrote, and then passed on.
class CapturedMessages {
public:
    CapturedMessages()
        : fd_(::memfd_create("vemo-screencapture-messages", MFD_CLOEXEC))
    {
    }
    ~CapturedMessages()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    CapturedMessages(const CapturedMessages&) = delete;
    CapturedMessages& operator=(const CapturedMessages&) = delete;

    // Starts the command with its standard error going to the memory file (to ours when there
    // is no memory file).
    vemo::Result<vemo::Process> launch(const ZPScreenCaptureTool::Command& command)
    {
        int saved = fd_ >= 0 ? ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0) : -1;
        if (saved >= 0)
            ::dup2(fd_, STDERR_FILENO);
        auto process = vemo::Process::launch(command.executable, command.arguments);
        if (saved >= 0) {
            ::dup2(saved, STDERR_FILENO);
            ::close(saved);
        }
        return process;
    }

    std::string text() const
    {
        std::string text;
        char buffer[4096];
        for (off_t offset = 0; fd_ >= 0;) {
            ssize_t n = ::pread(fd_, buffer, sizeof buffer, offset);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            text.append(buffer, static_cast<std::size_t>(n));
            offset += n;
        }
        return text;
    }

private:
    int fd_;
};

// The last line with something on it, without blanks around it or the program's own prefix
// ("scrot: ").
std::string lastMessage(std::string_view printed, const std::string& program)
{
    constexpr std::string_view blanks = " \t\r\n";
    std::size_t end = printed.find_last_not_of(blanks);
    if (end == std::string_view::npos)
        return {};
    std::size_t start = printed.rfind('\n', end);
    std::string_view line = printed.substr(start == std::string_view::npos ? 0 : start + 1);
    line = line.substr(0, line.find_last_not_of(blanks) + 1);
    line.remove_prefix(std::min(line.size(), line.find_first_not_of(blanks)));
    if (std::string prefix = program + ": "; line.starts_with(prefix))
        line.remove_prefix(prefix.size());
    return std::string(line);
}

std::string failureReason(
    const ZPScreenCaptureTool::Command& command, const vemo::Result<vemo::ExitStatus>& status, std::string_view printed)
{
    if (!status)
        return command.program + " could not be waited for: " + status.error().localizedDescription();
    if (status->reason == vemo::ExitStatus::Reason::Signaled)
        return command.program + " was ended by signal " + std::to_string(status->code);
    if (std::string message = lastMessage(printed, command.program); !message.empty())
        return command.program + " failed: " + message;
    if (status->code == 0)
        return command.program + " wrote no picture";
    return command.program + " failed (exit status " + std::to_string(status->code) + ")";
}

} // namespace

bool ZPScreenCaptureTool::Command::isCancel(int exitCode, bool fileLeft, std::string_view printed) const
{
    if (fileLeft || std::find(cancelStatuses.begin(), cancelStatuses.end(), exitCode) == cancelStatuses.end())
        return false;
    const bool silent = printed.find_first_not_of(" \t\r\n") == std::string_view::npos;
    return silent || (!cancelMessage.empty() && printed.find(cancelMessage) != std::string_view::npos);
}

bool captureFileWritten(const std::string& path)
{
    auto attributes = vemo::attributesOfItem(path);
    return attributes && attributes->type == vemo::FileType::Regular && attributes->size > 0;
}

std::optional<std::string> findExecutable(const std::string& name, const std::string& searchPath)
{
    std::string_view rest(searchPath);
    while (true) {
        auto colon = rest.find(':');
        std::string_view directory = rest.substr(0, colon);
        std::string candidate = directory.empty() ? name : vemo::appendingPathComponent(directory, name);
        if (isExecutableFile(candidate)) {
            if (candidate.front() != '/')
                candidate = absolutePath(candidate);
            return candidate;
        }
        if (colon == std::string_view::npos)
            return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

ZPScreenCaptureTool::Environment ZPScreenCaptureTool::Environment::current()
{
    auto variable = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    };
    return {variable("PATH"), !variable("DISPLAY").empty(), !variable("WAYLAND_DISPLAY").empty()};
}

std::optional<ZPScreenCaptureTool::Command> ZPScreenCaptureTool::chooseCommand(
    const std::string& outputPath, const Environment& environment)
{
    auto find = [&](const char* name) { return findExecutable(name, environment.path); };

    // How each program ends a cancelled selection: gnome-screenshot and spectacle quietly, maim
    // (through slop) with "Selection was cancelled by keystroke or right-click.", scrot with
    // "Key was pressed, aborting shot", slurp with "selection cancelled"; all but the first two
    // with status 1, the status they also use for failures.
    if (auto gnome = find("gnome-screenshot"))
        return Command {"gnome-screenshot", *gnome, {"--area", "--file", outputPath}, {0, 1}, ""};
    if (auto spectacle = find("spectacle"))
        return Command {
            "spectacle", *spectacle, {"--region", "--background", "--nonotify", "--output", outputPath}, {0, 1}, ""};
    if (environment.x11) {
        if (auto maim = find("maim"))
            return Command {"maim", *maim, {"--select", "--format", "png", outputPath}, {1}, "cancelled"};
        if (auto scrot = find("scrot"))
            return Command {"scrot", *scrot, {"--select", "--overwrite", outputPath}, {1}, "aborting"};
    }
    if (environment.wayland) {
        auto grim = find("grim");
        auto slurp = find("slurp");
        if (grim && slurp) {
            // slurp prints the selected geometry and fails when cancelled; the paths travel as
            // arguments, never as part of the script.
            return Command {"grim", "/bin/sh",
                {"-c", "geometry=$(\"$1\") && exec \"$2\" -g \"$geometry\" \"$3\"", "sh", *slurp, *grim, outputPath},
                {1}, "selection cancelled"};
        }
    }
    return std::nullopt;
}

std::optional<int> ZPScreenCaptureTool::captureThroughPortal(const std::string& outputPath)
{
    // The user may take a while over the portal's dialog; the application ends an overlong
    // capture itself.
    auto result = ZPPortalScreenshot::capture(outputPath, std::chrono::minutes(30));
    switch (result.outcome) {
    case ZPPortalScreenshot::Outcome::Captured:
        return kExitCaptured;
    case ZPPortalScreenshot::Outcome::Cancelled:
        return kExitCancelled;
    case ZPPortalScreenshot::Outcome::Failed:
        std::cerr << kToolName << ": the desktop portal failed: " << result.message << "\n";
        return kExitFailed;
    case ZPPortalScreenshot::Outcome::Unavailable:
        break;
    }
    return std::nullopt;
}

int ZPScreenCaptureTool::run(const std::vector<std::string>& arguments)
{
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        printUsage(std::cout);
        return std::cout.flush() ? kExitCaptured : kExitFailed;
    }
    if (arguments.size() == 1 && arguments[0] == "--version") {
        std::cout << vemoVersionLine(kToolName) << "\n";
        return std::cout.flush() ? kExitCaptured : kExitFailed;
    }
    if (arguments.size() != 2 || arguments[0] != "-i" || arguments[1].empty()) {
        printUsage(std::cerr);
        return kExitUsage;
    }
    std::string output = arguments[1];
    // A relative path could be taken for an option by the capture program.
    if (output.front() != '/')
        output = absolutePath(output);

    // On Wayland the desktop's portal asks for the region: programs cannot grab the screen there.
    // Elsewhere it is the fallback when no region-capture program is installed.
    const Environment environment = Environment::current();
    if (environment.wayland) {
        if (auto status = captureThroughPortal(output))
            return *status;
    }
    auto command = chooseCommand(output, environment);
    if (!command) {
        if (!environment.wayland) {
            if (auto status = captureThroughPortal(output))
                return *status;
        }
        std::cerr << kToolName << ": no region-capture program found; install one of " << kPackageSuggestion << "\n";
        return kExitNoProgram;
    }

    const bool existedBefore = vemo::attributesOfItem(output).ok();
    installSignalForwarding();
    CapturedMessages messages;
    auto process = messages.launch(*command);
    if (!process) {
        std::cerr << kToolName << ": " << command->program
                  << " could not be started: " << process.error().localizedDescription() << "\n";
        return kExitFailed;
    }
    runningChild = process->pid();
    auto status = process->waitUntilExit();
    runningChild = 0;
    const std::string printed = messages.text();
    std::cerr << printed << std::flush;

    if (status && status->succeeded() && captureFileWritten(output))
        return kExitCaptured;
    // A program that failed or was cancelled may still have left an empty or partial file.
    const bool fileLeft = !existedBefore && vemo::attributesOfItem(output).ok();
    if (fileLeft)
        (void)vemo::removeItem(output);
    if (status && status->reason == vemo::ExitStatus::Reason::Exited
        && command->isCancel(status->code, fileLeft, printed))
        return kExitCancelled;
    std::cerr << kToolName << ": " << failureReason(*command, status, printed) << "\n";
    return kExitFailed;
}

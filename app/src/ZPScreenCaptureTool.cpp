#include "ZPScreenCaptureTool.h"

#include "vemo/platform/Files.h"
#include "vemo/platform/Process.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string_view>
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

bool hasContent(const std::string& path)
{
    auto attributes = vemo::attributesOfItem(path);
    return attributes && attributes->type == vemo::FileType::Regular && attributes->size > 0;
}

int usage()
{
    std::cerr << "usage: " << kToolName << " -i PATH\n"
              << "Lets you select a screen region and writes it to PATH as a PNG.\n"
              << "Exit status: 0 captured, 1 cancelled, 2 no region-capture program installed.\n";
    return ZPScreenCaptureTool::kExitUsage;
}

} // namespace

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

    if (auto gnome = find("gnome-screenshot"))
        return Command {"gnome-screenshot", *gnome, {"--area", "--file", outputPath}};
    if (auto spectacle = find("spectacle"))
        return Command {"spectacle", *spectacle, {"--region", "--background", "--nonotify", "--output", outputPath}};
    if (environment.x11) {
        if (auto maim = find("maim"))
            return Command {"maim", *maim, {"--select", "--format", "png", outputPath}};
        if (auto scrot = find("scrot"))
            return Command {"scrot", *scrot, {"--select", "--overwrite", outputPath}};
    }
    if (environment.wayland) {
        auto grim = find("grim");
        auto slurp = find("slurp");
        if (grim && slurp) {
            // slurp prints the selected geometry and fails when cancelled; the paths travel as
            // arguments, never as part of the script.
            return Command {"grim", "/bin/sh",
                {"-c", "geometry=$(\"$1\") && exec \"$2\" -g \"$geometry\" \"$3\"", "sh", *slurp, *grim, outputPath}};
        }
    }
    return std::nullopt;
}

int ZPScreenCaptureTool::run(const std::vector<std::string>& arguments)
{
    if (arguments.size() != 2 || arguments[0] != "-i" || arguments[1].empty())
        return usage();
    std::string output = arguments[1];
    // A relative path could be taken for an option by the capture program.
    if (output.front() != '/')
        output = absolutePath(output);

    auto command = chooseCommand(output, Environment::current());
    if (!command) {
        std::cerr << kToolName << ": no region-capture program found; install one of " << kPackageSuggestion << "\n";
        return kExitNoProgram;
    }

    const bool existedBefore = vemo::attributesOfItem(output).ok();
    installSignalForwarding();
    auto process = vemo::Process::launch(command->executable, command->arguments);
    if (!process) {
        std::cerr << kToolName << ": " << process.error().localizedDescription() << "\n";
        return kExitCancelled;
    }
    runningChild = process->pid();
    auto status = process->waitUntilExit();
    runningChild = 0;

    if (status && status->succeeded() && hasContent(output))
        return kExitCaptured;
    // A program that failed or was cancelled may still have left an empty or partial file.
    if (!existedBefore && vemo::attributesOfItem(output).ok())
        (void)vemo::removeItem(output);
    if (status && status->succeeded())
        std::cerr << kToolName << ": " << command->program << " wrote no picture\n";
    return kExitCancelled;
}

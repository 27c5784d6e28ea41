#pragma once

// Running a command-line tool from a test: exactly the given arguments (no shell in between, so
// values may hold "&", "!" and blanks), standard output and error captured, exit status kept.

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace vemo::testing {

struct ToolRun {
    int status = -1; // the exit status; -1 when the tool did not exit normally
    std::string out;
    std::string err;

    // The text after "label: " on its line of the output.
    std::string field(const std::string& label) const
    {
        std::string prefix = label + ": ";
        for (std::size_t start = 0; start < out.size();) {
            std::size_t end = out.find('\n', start);
            std::string line = out.substr(start, end - start);
            if (line.starts_with(prefix))
                return line.substr(prefix.size());
            start = end == std::string::npos ? out.size() : end + 1;
        }
        return "<no " + label + ">";
    }
};

inline std::string readAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a tool reads: `feed` gets the writing end of a pipe that is the tool's standard input, once
// the tool has started, and may write to it (and wait for whatever it likes first); the pipe is
// closed when it returns.
using ToolInput = std::function<void(int fd)>;
// The same, also given the tool's process id (to signal it).
using ToolControl = std::function<void(int fd, pid_t tool)>;

// Runs `tool` with the arguments. Standard output goes to `stdoutPath` when given (then `out`
// stays empty), else it is captured. Standard input is the test's own unless `feed` is given.
inline ToolRun runTool(const std::string& tool, const std::vector<std::string>& arguments,
    std::optional<std::string> stdoutPath, ToolControl feed)
{
    static const std::filesystem::path dir
        = std::filesystem::temp_directory_path() / ("vemo-tool-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string out = (dir / "stdout").string(), err = (dir / "stderr").string();

    std::vector<std::string> argvStrings {tool};
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argvStrings)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int input[2] = {-1, -1};
    if (feed && ::pipe2(input, O_CLOEXEC) != 0)
        return ToolRun();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (feed)
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.value_or(out).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (feed) {
        ::close(input[0]);
        if (spawned == 0)
            feed(input[1], pid);
        ::close(input[1]);
    }
    ToolRun run;
    if (spawned != 0)
        return run;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (!stdoutPath)
        run.out = readAll(out);
    run.err = readAll(err);
    return run;
}

inline ToolRun runTool(const std::string& tool, const std::vector<std::string>& arguments,
    std::optional<std::string> stdoutPath = {}, ToolInput feed = {})
{
    ToolControl control;
    if (feed)
        control = [&feed](int fd, pid_t) { feed(fd); };
    return runTool(tool, arguments, std::move(stdoutPath), std::move(control));
}

} // namespace vemo::testing

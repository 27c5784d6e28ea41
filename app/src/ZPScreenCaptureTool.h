#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// vemo-screencapture: "-i PATH" lets the user select a screen region with the first region-capture
// program installed and has it write the picture to PATH as a PNG. The exit status says how it
// went, so the application can tell a cancelled selection from a failure or a missing program.
// The program's messages are passed on to standard error; a failure ends with one line of our
// own, "vemo-screencapture: PROGRAM failed: ...", that says why.
class ZPScreenCaptureTool {
public:
    static constexpr int kExitCaptured = 0; // the picture is in the file
    static constexpr int kExitCancelled = 1; // the user cancelled the selection: no file
    static constexpr int kExitNoProgram = 2; // no region-capture program is installed
    static constexpr int kExitFailed = 3; // the program failed (could not save, crashed, ...): no file
    static constexpr int kExitUsage = 64; // wrong arguments

    // The Debian packages that provide a program the tool can use.
    static constexpr const char* kPackageSuggestion = "gnome-screenshot, kde-spectacle, maim, scrot, or grim and slurp";

    // What the tool looks at to choose a program.
    struct Environment {
        std::string path; // $PATH
        bool x11 = false; // $DISPLAY is set
        bool wayland = false; // $WAYLAND_DISPLAY is set

        static Environment current();
    };

    // A command line, the executable given by its absolute path, and how the program says that
    // the user cancelled: one of its cancel statuses, no file, and either silence or its cancel
    // message among what it printed. Any other ending without a picture is a failure.
    struct Command {
        std::string program; // the capture program's name, for messages
        std::string executable;
        std::vector<std::string> arguments;
        std::vector<int> cancelStatuses;
        std::string cancelMessage; // empty: the program says nothing when cancelled

        friend bool operator==(const Command&, const Command&) = default;

        bool isCancel(int exitCode, bool fileLeft, std::string_view printed) const;
    };

    // The command that captures a region into `outputPath` with the first program found, in this
    // order: gnome-screenshot, spectacle, maim (X11), scrot (X11), grim with slurp (Wayland).
    // Programs that cannot work in the session (an X11 tool without $DISPLAY) are passed over.
    static std::optional<Command> chooseCommand(const std::string& outputPath, const Environment& environment);

    // The whole program: parses the arguments, runs the chosen command and returns the exit status.
    // The order of choices: on a Wayland session, the desktop portal's interactive screenshot
    // (org.freedesktop.portal.Screenshot) when the session bus has one; then the first program of
    // chooseCommand; when none is installed, the portal again (outside Wayland).
    static int run(const std::vector<std::string>& arguments);

    // An interactive screenshot through the desktop portal into `outputPath`: the exit status, or
    // nothing when no portal answers.
    static std::optional<int> captureThroughPortal(const std::string& outputPath);
};

// Whether a capture left a picture at `path`: a regular file with content (not a directory, not
// an empty file).
bool captureFileWritten(const std::string& path);

// The absolute path of `name` in the colon-separated directory list `searchPath` (an empty entry
// means the current directory, as for the shell); nothing when no entry has an executable file
// of that name.
std::optional<std::string> findExecutable(const std::string& name, const std::string& searchPath);

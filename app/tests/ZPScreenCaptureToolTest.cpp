/*
 * Tests how a region-capture program is picked for the session and how the command-line capture
 * tool reports the result. Each test installs shell scripts in a fresh bin folder inside a
 * temporary directory, so it controls which programs exist and how they behave. chooseCommand and
 * findExecutable are called in-process with that folder as the search path, while runTool starts
 * the built tool with PATH set to it alone. A script can write its arguments to the file named by
 * RECORD, and recorded() reads them back to show what the program was given.
 */
#include "ZPScreenCaptureTool.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <optional>
#include <string>
#include <vector>

namespace {

using Command = ZPScreenCaptureTool::Command;

class ZPScreenCaptureToolTest : public ::testing::Test {
protected:
    // Every path below lives in the temporary directory, so the test stops here if it could not be
    // made.
    void SetUp() override { ASSERT_TRUE(scratch_.isValid()); }

    QString dir() const { return scratch_.path(); }
    // Returned as a standard string because chooseCommand and findExecutable take standard
    // strings.
    std::string bin() const { return (dir() + QStringLiteral("/bin")).toStdString(); }

    // A fresh directory of programs with these names, each a script with `body`.
    void install(const std::vector<std::string>& programs, const QString& body = QStringLiteral("exit 0"))
    {
        // Clearing first means only the named programs exist; a script left by an earlier table
        // row would otherwise still be found. The folder is then made again, since
        // removeRecursively deleted it.
        QDir(dir() + QStringLiteral("/bin")).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dir() + QStringLiteral("/bin")));
        for (const std::string& program : programs)
            writeScript(QString::fromStdString(bin() + "/" + program), body);
    }

    // exitCode is -1 when the process did not end normally, for instance when it was killed by a
    // signal; errors and output are standard error and standard output decoded as UTF-8.
    struct Run {
        int exitCode;
        QString errors;
        QString output;
    };

    // Runs the built tool with only our programs on $PATH (and the shell's, for the scripts).
    Run runTool(const QStringList& arguments, const QString& display = QStringLiteral(":1"))
    {
        QProcess tool;
        // The rest of the system environment is kept. PATH is replaced, DISPLAY is set and
        // WAYLAND_DISPLAY is dropped, so the session looks like X11 alone; the rows that expect
        // scrot depend on this.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PATH"), QString::fromStdString(bin()));
        environment.insert(QStringLiteral("DISPLAY"), display);
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.insert(QStringLiteral("RECORD"), dir() + QStringLiteral("/record"));
        tool.setProcessEnvironment(environment);
        // A relative output path such as shot.png resolves against this folder, which gives
        // dir()/shot.png in the exit-status test.
        tool.setWorkingDirectory(dir());
        tool.start(QStringLiteral(VEMO_SCREENCAPTURE_PATH), arguments);
        // After ten seconds a hung tool fails this expectation, and the exit code is then read
        // from a process that is still running.
        EXPECT_TRUE(tool.waitForFinished(10000));
        return {tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1,
            QString::fromUtf8(tool.readAllStandardError()), QString::fromUtf8(tool.readAllStandardOutput())};
    }

    // Gives an empty string when no script wrote the record file.
    QString recorded() const
    {
        QFile file(dir() + QStringLiteral("/record"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir scratch_;
};

// Each row lists the installed scripts, the X11 and Wayland flags, and the expected program and
// arguments. Taking away the program chosen in one row shows the next choice: gnome-screenshot,
// then spectacle, maim and scrot. grim needs slurp and a Wayland session. When both sessions are
// present, scrot is chosen before grim, and an empty folder chooses nothing.
TEST_F(ZPScreenCaptureToolTest, ChoosesTheFirstProgramThatWorksInTheSession)
{
    struct Row {
        std::vector<std::string> installed;
        bool x11;
        bool wayland;
        std::optional<std::string> program;
        std::vector<std::string> arguments;
    };
    const std::string out = "/shots/a.png";
    const std::vector<Row> rows = {
        {{"scrot", "maim", "spectacle", "gnome-screenshot"}, true, false, "gnome-screenshot",
            {"--area", "--file", out}},
        {{"scrot", "maim", "spectacle"}, true, false, "spectacle",
            {"--region", "--background", "--nonotify", "--output", out}},
        {{"scrot", "maim"}, true, false, "maim", {"--select", "--format", "png", out}},
        {{"scrot"}, true, false, "scrot", {"--select", "--overwrite", out}},
        // X11 programs are no use without an X server, Wayland ones without a compositor.
        {{"scrot", "maim"}, false, true, std::nullopt, {}},
        {{"grim", "slurp"}, true, false, std::nullopt, {}},
        {{"grim"}, false, true, std::nullopt, {}},
        {{"grim", "slurp", "scrot"}, true, true, "scrot", {"--select", "--overwrite", out}},
        {{}, true, true, std::nullopt, {}},
    };
    for (const Row& row : rows) {
        // Names the installed set in any failure, so the failing row can be found.
        SCOPED_TRACE(::testing::PrintToString(row.installed));
        install(row.installed);
        // The session is given positionally as search path, X11 flag and Wayland flag, in the same
        // order as the Row fields.
        auto command = ZPScreenCaptureTool::chooseCommand(out, {bin(), row.x11, row.wayland});
        // An ASSERT ends the whole test, not only this row, because row.program could not be
        // dereferenced after a mismatch.
        ASSERT_EQ(command.has_value(), row.program.has_value());
        if (!command)
            continue;
        EXPECT_EQ(command->program, *row.program);
        // The executable is the full path in the search folder, not just the program's name.
        EXPECT_EQ(command->executable, bin() + "/" + *row.program);
        EXPECT_EQ(command->arguments, row.arguments);
    }
}

// slurp prints a region and grim records its arguments. Run as given, the command must pass that
// region to grim after -g and deliver the output path unchanged, even though it contains an
// apostrophe, double quotes and a space.
TEST_F(ZPScreenCaptureToolTest, GrimGetsTheRegionThatSlurpPrints)
{
    install({"grim", "slurp"});
    writeScript(QString::fromStdString(bin() + "/slurp"), QStringLiteral("echo '10,20 30x40'"));
    writeScript(QString::fromStdString(bin() + "/grim"), QStringLiteral("printf '%s|' \"$@\" > \"$RECORD\""));
    auto command = ZPScreenCaptureTool::chooseCommand("/shots/it's a \"shot\".png", {bin(), false, true});
    ASSERT_TRUE(command);
    ASSERT_EQ(command->program, "grim");

    QProcess shell;
    // Only RECORD is added here, so grim's script knows where to write.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("RECORD"), dir() + QStringLiteral("/record"));
    shell.setProcessEnvironment(environment);
    QStringList arguments;
    for (const std::string& argument : command->arguments)
        arguments << QString::fromStdString(argument);
    shell.start(QString::fromStdString(command->executable), arguments);
    ASSERT_TRUE(shell.waitForFinished(10000));
    EXPECT_EQ(shell.exitCode(), 0);
    EXPECT_EQ(recorded(), QStringLiteral("-g|10,20 30x40|/shots/it's a \"shot\".png|"));
}

// Three entries are laid out: in tool-dir, scrot is a folder; in bin, maim is a plain file without
// execute permission; and in other, maim is a runnable script.
TEST_F(ZPScreenCaptureToolTest, FindExecutableSkipsWhatCannotRun)
{
    install({});
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(bin() + "/tool-dir/scrot")));
    QFile plain(QString::fromStdString(bin() + "/maim"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    ASSERT_TRUE(QDir().mkpath(dir() + QStringLiteral("/other")));
    writeScript(dir() + QStringLiteral("/other/maim"), QStringLiteral("exit 0"));

    // The unusable entries come first in the search order, so the results prove that they are
    // passed over and not merely left unreached.
    const std::string path = bin() + "/tool-dir:" + bin() + ":" + dir().toStdString() + "/other";
    EXPECT_EQ(findExecutable("scrot", path), std::nullopt);
    EXPECT_EQ(findExecutable("maim", path), dir().toStdString() + "/other/maim");
}

// The exit status tells the application what happened: a cancel only when the program ended as
// it does when the user cancels; anything else without a picture is a failure, with the
// program's own message. No file is left behind either way.
TEST_F(ZPScreenCaptureToolTest, ExitStatusTellsCapturedCancelledFailedAndMissing)
{
    // The rows give exit code 0 for a picture, 1 for a cancel, 2 when no program exists and 3 for
    // any failure. The scripts use $3 because scrot gets --select, --overwrite and then the path.
    // On a failure, the program's last error line is repeated after "failed:" without its "name: "
    // prefix; when there is no error text, the exit status is given. Lines from cancelling
    // programs pass through with nothing added.
    struct Row {
        const char* name;
        std::vector<std::string> installed;
        const char* body;
        int exitCode;
        bool fileLeft;
        std::string message;
    };
    const QString shot = dir() + QStringLiteral("/shot.png");
    // Built from the absolute path because the script echoes $3, which the tool has already made
    // absolute.
    const std::string readOnly = "scrot: Saving to file " + shot.toStdString() + " failed: Read-only file system\n";
    const Row rows[] = {
        {"captured", {"scrot"}, "printf '%s|' \"$@\" > \"$RECORD\"; printf '\\211PNG' > \"$3\"", 0, true, ""},
        {"cancelled quietly", {"scrot"}, "exit 1", 1, false, ""},
        {"cancelled as scrot says it", {"scrot"},
            "echo 'scrot: Key was pressed, aborting shot' >&2; "
            "echo 'scrot: no image grabbed: Resource temporarily unavailable' >&2; exit 1",
            1, false,
            "scrot: Key was pressed, aborting shot\nscrot: no image grabbed: Resource temporarily unavailable\n"},
        {"cancelled as maim says it", {"maim"},
            "echo 'Selection was cancelled by keystroke or right-click.' >&2; exit 1", 1, false,
            "Selection was cancelled by keystroke or right-click.\n"},
        {"gnome-screenshot cancelled", {"gnome-screenshot"}, "exit 0", 1, false, ""},
        {"could not save", {"scrot"}, "echo \"scrot: Saving to file $3 failed: Read-only file system\" >&2; exit 1", 3,
            false,
            readOnly + "vemo-screencapture: scrot failed: Saving to file " + shot.toStdString()
                + " failed: Read-only file system\n"},
        {"failed after a partial file", {"scrot"}, "printf x > \"$3\"; exit 1", 3, false,
            "vemo-screencapture: scrot failed (exit status 1)\n"},
        {"other failure", {"maim"}, "echo 'maim: Failed to open display' >&2; exit 1", 3, false,
            "maim: Failed to open display\nvemo-screencapture: maim failed: Failed to open display\n"},
        {"crashed", {"scrot"}, "kill -9 $$", 3, false, "vemo-screencapture: scrot was ended by signal 9\n"},
        {"no file written", {"scrot"}, "exit 0", 3, false, "vemo-screencapture: scrot wrote no picture\n"},
        {"empty file", {"scrot"}, ": > \"$3\"", 3, false, "vemo-screencapture: scrot wrote no picture\n"},
        {"no program", {}, "", 2, false,
            "vemo-screencapture: no region-capture program found; install one of gnome-screenshot, kde-spectacle, "
            "maim, scrot, or grim and slurp\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Removed before each row, so fileLeft reflects only this row.
        QFile::remove(shot);
        install(row.installed, QString::fromUtf8(row.body));

        // shot.png is relative on purpose; the last check below shows that it reaches the program
        // as an absolute path.
        Run run = runTool({QStringLiteral("-i"), QStringLiteral("shot.png")});

        EXPECT_EQ(run.exitCode, row.exitCode);
        EXPECT_EQ(QFile::exists(shot), row.fileLeft);
        EXPECT_EQ(run.errors.toStdString(), row.message);
    }
    // The relative path reached the program made absolute, so it cannot pass for an option.
    EXPECT_EQ(recorded(), QStringLiteral("--select|--overwrite|%1|").arg(shot));
}

// Each case is invalid: no arguments, -i without a path, an unknown option, an extra path and an
// empty path. scrot is installed so that a "no program" status of 2 cannot stand in for the usage
// status.
TEST_F(ZPScreenCaptureToolTest, WrongArgumentsAreAUsageError)
{
    install({"scrot"});
    for (const QStringList& arguments : {QStringList {}, QStringList {"-i"}, QStringList {"-x", "a.png"},
             QStringList {"-i", "a.png", "b.png"}, QStringList {"-i", ""}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        Run run = runTool(arguments);
        EXPECT_EQ(run.exitCode, ZPScreenCaptureTool::kExitUsage);
        EXPECT_TRUE(run.errors.startsWith(QStringLiteral("usage: vemo-screencapture -i PATH\n")));
    }
}

TEST_F(ZPScreenCaptureToolTest, HelpAndVersionGoToStandardOutput)
{
    // --help exits 0 and writes nothing to standard error.
    Run help = runTool({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.output.startsWith(QStringLiteral("usage: vemo-screencapture -i PATH\n")));
    EXPECT_EQ(help.errors, QString());
    // The same text as for wrong arguments, where it goes to standard error.
    EXPECT_EQ(help.output, runTool({}).errors);

    // --version follows the same rules as --help: exit 0, text on standard output only.
    Run version = runTool({QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.output.startsWith(QStringLiteral("vemo-screencapture ")));
    EXPECT_EQ(version.errors, QString());
}

} // namespace

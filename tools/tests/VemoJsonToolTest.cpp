// Runs the vemo-json binary on inputs given through a file or standard input and checks its exit
// status, standard output and standard error.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Outcome of one run: `status` is the exit code, or -1 when the tool did not exit normally (for
// example, killed by a signal). `out` stays empty when standard output went to a named file.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Each test gets a scratch directory named after the process id. SetUp creates it and TearDown
// deletes it with everything in it, so tests in one process reuse the name one after another
// without seeing each other's files.
class VemoJsonTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() / ("vemo-json-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Writes bytes as given, including NUL, and replaces any file of that name. The unnamed
    // ofstream is flushed and closed at the end of its statement, so the file is complete before
    // the path is returned.
    std::filesystem::path write(const std::string& name, const std::string& content)
    {
        std::filesystem::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // Reads a whole file as raw bytes. A file that cannot be opened reads as an empty string.
    static std::string read(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The tool with `arguments` (already quoted for the shell) and `input` on standard input, a
    // regular file unless `piped`; standard output goes to `output` when one is named.
    Outcome run(
        const std::string& arguments, const std::string& input = "", const std::string& output = "", bool piped = false)
    {
        // Standard input always comes from a file, even for empty input, so the tool never waits
        // on a terminal. Each run overwrites the previous "stdin" file.
        std::filesystem::path in = write("stdin", input);
        std::filesystem::path out = output.empty() ? dir_ / "stdout" : std::filesystem::path(output);
        std::filesystem::path err = dir_ / "stderr";
        std::string tool = std::string("'") + VEMO_JSON_TOOL + "' " + arguments;
        // With `piped`, cat feeds the tool through a pipe; otherwise the shell redirect hands it
        // the regular file. This lets one test cover both ways of reading.
        std::string command = (piped ? "cat '" + in.string() + "' | " + tool : tool + " < '" + in.string() + "'")
            + " > '" + out.string() + "' 2> '" + err.string() + "'";
        // std::system returns a wait status, so WIFEXITED/WEXITSTATUS below turn it into an exit
        // code.
        int status = std::system(command.c_str());
        // When `output` is named (for example /dev/full), nothing is read back from it.
        return Outcome {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output.empty() ? read(out) : "", read(err)};
    }

    std::filesystem::path dir_;
};

TEST_F(VemoJsonTool, WritesTheDocumentBackCompactOrPretty)
{
    const std::string document = "{\"b\": [1, 2.50, \"\\u00e9\"], \"a\": null}";
    Outcome compact = run("", document);
    EXPECT_EQ(compact.status, 0);
    EXPECT_EQ(compact.out, "{\"b\":[1,2.50,\"\xC3\xA9\"],\"a\":null}\n");
    EXPECT_EQ(compact.err, "");

    // "-" names standard input explicitly and must act like no file argument.
    Outcome pretty = run("--pretty --sort-keys -", document);
    EXPECT_EQ(pretty.status, 0);
    EXPECT_EQ(pretty.out, "{\n  \"a\" : null,\n  \"b\" : [\n    1,\n    2.50,\n    \"\xC3\xA9\"\n  ]\n}\n");

    std::filesystem::path file = write("doc.json", document);
    Outcome fromFile = run("--sort-keys '" + file.string() + "'");
    EXPECT_EQ(fromFile.status, 0);
    EXPECT_EQ(fromFile.out, "{\"a\":null,\"b\":[1,2.50,\"\xC3\xA9\"]}\n");

    // Input ends at the first NUL byte, and the user hears what was left unread.
    Outcome nul = run("", std::string("[1]\0garbage", 11));
    EXPECT_EQ(nul.status, 0);
    EXPECT_EQ(nul.out, "[1]\n");
    EXPECT_EQ(nul.err, "vemo-json: <stdin>:1:4: the input ends at this NUL byte; the 7 bytes after it were not read\n");
    // A NUL as the very last byte leaves nothing unread, so nothing is printed on standard error.
    EXPECT_EQ(run("", std::string("[1]\0", 4)).err, "");
}

TEST_F(VemoJsonTool, ScalarsNeedFragment)
{
    // The column is 2 because the scalar 7 follows one leading space.
    Outcome scalar = run("", " 7 ");
    EXPECT_EQ(scalar.status, 1);
    EXPECT_EQ(scalar.out, "");
    EXPECT_EQ(scalar.err, "vemo-json: <stdin>:1:2: not valid JSON\norg.vemo.json 4 Valid fragment, but not JSON\n");
    Outcome fragment = run("--fragment", " 7 ");
    EXPECT_EQ(fragment.status, 0);
    EXPECT_EQ(fragment.out, "7\n");
}

// Where the document went wrong (the column counts characters), then the trace as the library
// gives it.
TEST_F(VemoJsonTool, FailuresSayWhereAndPrintTheTraceInnermostFirst)
{
    struct Row {
        std::string arguments;
        std::string input;
        std::string err;
    };
    for (const Row& row : {
             // The column points at the offending character: the ']' after the comma, the 'x', the
             // inner '[' once the depth limit of 1 is passed, and the NUL in the last row. That
             // last row prints both the parse trace and the unread-bytes note.
             Row {"", "[1,]",
                 "vemo-json: <stdin>:1:4: not valid JSON\norg.vemo.json 9 Trailing comma disallowed in array\n"},
             Row {"", "{\"a\":[x]}",
                 "vemo-json: <stdin>:1:7: not valid JSON\n"
                 "org.vemo.json 3 Unrecognised leading character\n"
                 "org.vemo.json 3 Expected value while parsing array\n"
                 "org.vemo.json 3 Object value expected for key: a\n"},
             Row {"", "", "vemo-json: <stdin>:1:1: not valid JSON\norg.vemo.json 11 Unexpected end of string\n"},
             Row {"", "[1,\n  \"\xC3\xA9\xC3\xA9\", x]",
                 "vemo-json: <stdin>:2:9: not valid JSON\n"
                 "org.vemo.json 3 Unrecognised leading character\n"
                 "org.vemo.json 3 Expected value while parsing array\n"},
             Row {"--max-depth 1", "[[1]]",
                 "vemo-json: <stdin>:1:2: not valid JSON\n"
                 "org.vemo.json 7 Nested too deep\norg.vemo.json 3 Expected value while parsing array\n"},
             Row {"--max-depth=1", "{\"a\\nb\":[]}",
                 "vemo-json: <stdin>:1:9: not valid JSON\n"
                 "org.vemo.json 7 Nested too deep\norg.vemo.json 3 Object value expected for key: a\\nb\n"},
             Row {"", std::string("[1,\0 2]", 7),
                 "vemo-json: <stdin>:1:4: not valid JSON\n"
                 "org.vemo.json 11 End of input while parsing array\n"
                 "vemo-json: <stdin>:1:4: the input ends at this NUL byte; the 3 bytes after it were not read\n"},
         }) {
        Outcome result = run(row.arguments, row.input);
        EXPECT_EQ(result.status, 1) << row.input;
        EXPECT_EQ(result.out, "") << row.input;
        EXPECT_EQ(result.err, row.err) << row.input;
    }
    // Read from a named file, locations carry that path instead of <stdin>. In `  "a": tru` the
    // 't' sits at column 8.
    std::filesystem::path file = write("doc.json", "{\n  \"a\": tru\n}");
    EXPECT_EQ(run("'" + file.string() + "'").err,
        "vemo-json: " + file.string() + ":2:8: not valid JSON\norg.vemo.json 3 Expected 'true'\n"
            + "org.vemo.json 3 Object value expected for key: a\n");
}

TEST_F(VemoJsonTool, DeepDocumentsWithoutALimit)
{
    // 100000 nested arrays. With --max-depth 0 there is no limit, so the output equals the input
    // plus a newline.
    std::string deep = std::string(100000, '[') + std::string(100000, ']');
    Outcome unlimited = run("--max-depth 0", deep);
    EXPECT_EQ(unlimited.status, 0);
    EXPECT_EQ(unlimited.out, deep + "\n");
    Outcome limited = run("", deep);
    EXPECT_EQ(limited.status, 1);
    // The innermost records and a count of the rest, unless the whole trace is asked for.
    std::string expected = "vemo-json: <stdin>:1:513: not valid JSON\norg.vemo.json 7 Nested too deep\n";
    for (int i = 0; i < 9; ++i)
        expected += "org.vemo.json 3 Expected value while parsing array\n";
    EXPECT_EQ(limited.err, expected + "... and 503 more records (--full-trace shows them all)\n");
    Outcome full = run("--full-trace", deep);
    EXPECT_EQ(full.status, 1);
    // One header line plus all 513 records, each ending in a newline.
    EXPECT_EQ(std::count(full.err.begin(), full.err.end(), '\n'), 1 + 513);
    EXPECT_TRUE(full.err.starts_with(expected));
    EXPECT_EQ(full.err.find("more records"), std::string::npos);
}

// The text is written in pieces as it is made: documents many pieces long come out whole, read
// from a file (which the tool maps) or from a pipe.
TEST_F(VemoJsonTool, LargeDocumentsComeOutWhole)
{
    // 40000 rows, each name holding a \n escape that must stay escaped in the compact output.
    std::string spaced = "[", compact = "[";
    for (int i = 0; i < 40000; ++i) {
        std::string separator = i == 0 ? "" : ",";
        std::string member = "\"row\\n" + std::to_string(i) + "\"";
        spaced += separator + "\n  {\"id\" : " + std::to_string(i) + ", \"name\" : " + member + "}";
        compact += separator + "{\"id\":" + std::to_string(i) + ",\"name\":" + member + "}";
    }
    spaced += "\n]";
    compact += "]\n";
    for (bool piped : {false, true}) {
        Outcome result = run("", spaced, "", piped);
        EXPECT_EQ(result.status, 0) << piped;
        // The size check reports the lengths on mismatch. EXPECT_TRUE on == keeps a failure from
        // printing both multi-megabyte strings.
        EXPECT_EQ(result.out.size(), compact.size()) << piped;
        EXPECT_TRUE(result.out == compact) << piped;
        EXPECT_EQ(result.err, "") << piped;
    }
}

TEST_F(VemoJsonTool, UnreadableInputFails)
{
    std::filesystem::path missing = dir_ / "missing.json";
    Outcome result = run("'" + missing.string() + "'");
    EXPECT_EQ(result.status, 1);
    // The text after the path is the system's error message for the failed open.
    EXPECT_EQ(result.err, "vemo-json: " + missing.string() + ": No such file or directory\n");
    Outcome directory = run("'" + dir_.string() + "'");
    EXPECT_EQ(directory.status, 1);
    EXPECT_EQ(directory.err, "vemo-json: " + dir_.string() + ": Is a directory\n");
}

TEST_F(VemoJsonTool, OutputThatCannotBeWrittenFails)
{
    // Every write to /dev/full fails with "No space left on device", and even --help must report
    // that and exit 1.
    for (const char* arguments : {"", "--pretty", "--help"}) {
        Outcome result = run(arguments, "[1, 2]", "/dev/full");
        EXPECT_EQ(result.status, 1) << arguments;
        EXPECT_EQ(result.err, "vemo-json: cannot write the output: No space left on device\n") << arguments;
    }
}

TEST_F(VemoJsonTool, UsageErrorsExitWithTwo)
{
    // Printed after every usage error on standard error, and on standard output for --help.
    const std::string usage
        = "usage: vemo-json [--fragment] [--max-depth N] [--sort-keys] [--pretty] [--full-trace] [FILE|-]\n";
    struct Row {
        std::string arguments;
        std::string problem;
    };
    for (const Row& row : {
             Row {"--frobnicate", "unknown option '--frobnicate'"},
             Row {"--max-depth", "--max-depth needs a number"},
             Row {"--max-depth x", "--max-depth needs a number from 0 (no limit) up, not 'x'"},
             Row {"--max-depth -1", "--max-depth needs a number from 0 (no limit) up, not '-1'"},
             Row {"a.json b.json", "only one input file, please"},
         }) {
        Outcome result = run(row.arguments, "[]");
        // Usage errors exit 2 and write nothing to standard output.
        EXPECT_EQ(result.status, 2) << row.arguments;
        EXPECT_EQ(result.out, "") << row.arguments;
        EXPECT_EQ(result.err, "vemo-json: " + row.problem + "\n" + usage) << row.arguments;
    }
    Outcome help = run("--help");
    // --help goes to standard output and exits 0.
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, usage);
}

} // namespace

// vemo-json: reads a JSON document, checks it and writes it back, compact or indented, much as
// `jq .` does. On failure standard error names the file, line and column where the document went
// wrong ("FILE:LINE:COLUMN", the column counted in characters), then the error trace, one record
// per line ("domain code message"), innermost cause first; a deep trace is cut to its innermost
// records and a count of the rest unless --full-trace is given. The input ends at the first NUL
// byte; what follows it is not read, and standard error says so.
//
// Exit status: 0 written, 1 the document (or reading or writing it) failed, 2 wrong usage.

#include "VemoBundle.h"
#include "vemo/json/DBJsonParser.h"
#include "vemo/json/DBJsonWriter.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kUsage
    = "usage: vemo-json [--fragment] [--max-depth N] [--sort-keys] [--pretty] [--full-trace] [FILE|-]\n";
// How many records of a trace are shown without --full-trace.
constexpr std::size_t kShortTraceRecords = 10;

struct Options {
    bool fragment = false;
    bool sortKeys = false;
    bool pretty = false;
    bool fullTrace = false;
    unsigned maxDepth = vemo::DBJsonBase::kDefaultMaxDepth;
    std::string file = "-";
};

// False, with errno set, when the text could not all be written.
bool writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Writes to standard output; a failure (a full disk, a closed pipe) is the run's failure.
int writeOutput(std::string_view text)
{
    if (writeAll(STDOUT_FILENO, text))
        return 0;
    writeAll(STDERR_FILENO, std::string("vemo-json: cannot write the output: ") + std::strerror(errno) + "\n");
    return 1;
}

int usageError(const std::string& problem)
{
    writeAll(STDERR_FILENO, "vemo-json: " + problem + "\n" + kUsage);
    return 2;
}

// Nothing when the arguments are fine; otherwise the exit status to end with.
std::optional<int> parseArguments(int argc, char** argv, Options& options)
{
    bool haveFile = false;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
            if (argument == "--") {
                optionsEnded = true;
                continue;
            }
            if (argument == "-h" || argument == "--help")
                return writeOutput(kUsage);
            if (argument == "--version")
                return writeOutput(vemoVersionLine("vemo-json") + "\n");
            if (argument == "--fragment") {
                options.fragment = true;
            } else if (argument == "--sort-keys") {
                options.sortKeys = true;
            } else if (argument == "--pretty") {
                options.pretty = true;
            } else if (argument == "--full-trace") {
                options.fullTrace = true;
            } else if (argument == "--max-depth" || argument.starts_with("--max-depth=")) {
                std::string_view number;
                if (argument == "--max-depth") {
                    if (i + 1 == argc)
                        return usageError("--max-depth needs a number");
                    number = argv[++i];
                } else {
                    number = argument.substr(std::strlen("--max-depth="));
                }
                auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), options.maxDepth);
                if (error != std::errc() || end != number.data() + number.size() || number.empty())
                    return usageError(
                        "--max-depth needs a number from 0 (no limit) up, not '" + std::string(number) + "'");
            } else {
                return usageError("unknown option '" + std::string(argument) + "'");
            }
            continue;
        }
        if (haveFile)
            return usageError("only one input file, please");
        options.file = argument;
        haveFile = true;
    }
    return std::nullopt;
}

// The whole input: mapped when it is a regular file, read in large pieces otherwise.
class Input {
public:
    ~Input() { release(); }

    // Empty on success; otherwise what went wrong.
    std::string open(const std::string& file)
    {
        bool standardInput = file == "-";
        int fd = standardInput ? STDIN_FILENO : ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return std::strerror(errno);
        std::string problem = load(fd);
        if (!standardInput)
            ::close(fd);
        return problem;
    }

    std::string_view text() const
    {
        return mapped_ ? std::string_view(static_cast<const char*>(mapped_), size_) : std::string_view(buffer_);
    }

    // Gives the memory of the input back; text() is empty afterwards.
    void release()
    {
        if (mapped_)
            ::munmap(mapped_, size_);
        mapped_ = nullptr;
        size_ = 0;
        std::string().swap(buffer_);
    }

private:
    std::string load(int fd)
    {
        struct stat info { };
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
            size_ = static_cast<std::size_t>(info.st_size);
            void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
            if (mapped != MAP_FAILED) {
                mapped_ = mapped;
                ::madvise(mapped_, size_, MADV_SEQUENTIAL);
                return {};
            }
        }
        std::size_t used = 0;
        buffer_.resize(std::size_t {1} << 16);
        for (;;) {
            if (used == buffer_.size())
                buffer_.resize(buffer_.size() * 2);
            ssize_t got = ::read(fd, buffer_.data() + used, buffer_.size() - used);
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                return std::strerror(errno);
            }
            if (got == 0)
                break;
            used += static_cast<std::size_t>(got);
        }
        buffer_.resize(used);
        return {};
    }

    void* mapped_ = nullptr;
    std::size_t size_ = 0;
    std::string buffer_;
};

// "NAME:LINE:COLUMN" of a byte offset into the text, both from 1; the column counts characters
// (UTF-8 sequences), not bytes.
std::string positionIn(std::string_view text, std::size_t offset, const std::string& name)
{
    std::string_view before = text.substr(0, std::min(offset, text.size()));
    const auto line = 1 + std::count(before.begin(), before.end(), '\n');
    const std::size_t newline = before.rfind('\n');
    std::string_view lineStart = before.substr(newline == std::string_view::npos ? 0 : newline + 1);
    const auto column
        = 1 + std::count_if(lineStart.begin(), lineStart.end(), [](char c) { return (c & 0xC0) != 0x80; });
    return name + ":" + std::to_string(line) + ":" + std::to_string(column);
}

// The trace after a line that says what failed where, cut to its innermost records unless the
// whole of it is asked for.
int reportTrace(const vemo::DBJsonBase& component, const std::string& what, bool fullTrace)
{
    std::string lines = "vemo-json: " + what + "\n";
    if (const auto& trace = component.errorTrace()) {
        const std::size_t shown = fullTrace ? trace->size() : std::min(trace->size(), kShortTraceRecords);
        for (std::size_t i = 0; i < shown; ++i) {
            lines += vemo::DBJsonDescribeRecord((*trace)[i]);
            lines += '\n';
        }
        if (shown < trace->size())
            lines
                += "... and " + std::to_string(trace->size() - shown) + " more records (--full-trace shows them all)\n";
    }
    writeAll(STDERR_FILENO, lines);
    return 1;
}

// The parser takes the first NUL byte for the end of the input: say what that left unread.
void reportIgnoredAfterNul(std::string_view text, const std::string& name)
{
    const std::size_t nul = text.find('\0');
    if (nul == std::string_view::npos || nul + 1 == text.size())
        return;
    writeAll(STDERR_FILENO,
        "vemo-json: " + positionIn(text, nul, name) + ": the input ends at this NUL byte; the "
            + std::to_string(text.size() - nul - 1) + " bytes after it were not read\n");
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (std::optional<int> status = parseArguments(argc, argv, options))
        return *status;

    Input input;
    if (std::string problem = input.open(options.file); !problem.empty()) {
        writeAll(STDERR_FILENO,
            "vemo-json: " + (options.file == "-" ? std::string("standard input") : options.file) + ": " + problem
                + "\n");
        return 1;
    }

    const std::string name = options.file == "-" ? "<stdin>" : options.file;
    vemo::DBJsonParser parser;
    parser.setMaxDepth(options.maxDepth);
    std::optional<vemo::DBJsonValue> value
        = options.fragment ? parser.fragmentWithString(input.text()) : parser.objectWithString(input.text());
    if (!value) {
        reportTrace(parser, positionIn(input.text(), parser.errorOffset().value_or(0), name) + ": not valid JSON",
            options.fullTrace);
        reportIgnoredAfterNul(input.text(), name);
        return 1;
    }
    reportIgnoredAfterNul(input.text(), name);
    // The tree holds copies of all it needs: with the input gone, the largest documents need
    // room for little more than their tree.
    input.release();

    // The text is written as it is made rather than held whole beside the tree. Every value the
    // parser made can be written with the same depth limit, so the writer does not fail after
    // output began.
    vemo::DBJsonWriter writer;
    writer.setMaxDepth(options.maxDepth);
    writer.setSortKeys(options.sortKeys);
    writer.setHumanReadable(options.pretty);
    int status = 0;
    auto write = [&status](std::string_view piece) {
        if (status == 0)
            status = writeOutput(piece);
    };
    if (!writer.writeFragment(*value, write))
        return reportTrace(writer, name + ": cannot be written back as JSON", options.fullTrace);
    write("\n");
    if (status != 0)
        return status;

    // Freeing a large tree only costs time when the process ends right after; keeping it
    // reachable from here keeps leak checkers quiet.
    static vemo::DBJsonValue* document = new vemo::DBJsonValue(std::move(*value));
    (void)document;
    return 0;
}

// vemo-json: reads a JSON document, checks it and writes it back, compact or indented, much as
// `jq .` does. On failure the error trace goes to standard error, one record per line
// ("domain code message"), innermost cause first.
//
// Exit status: 0 written, 1 the document (or reading or writing it) failed, 2 wrong usage.

#include "vemo/json/DBJsonParser.h"
#include "vemo/json/DBJsonWriter.h"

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

constexpr const char* kUsage = "usage: vemo-json [--fragment] [--max-depth N] [--sort-keys] [--pretty] [FILE|-]\n";

struct Options {
    bool fragment = false;
    bool sortKeys = false;
    bool pretty = false;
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
            if (argument == "--fragment") {
                options.fragment = true;
            } else if (argument == "--sort-keys") {
                options.sortKeys = true;
            } else if (argument == "--pretty") {
                options.pretty = true;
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
    ~Input()
    {
        if (mapped_)
            ::munmap(mapped_, size_);
    }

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

int reportTrace(const vemo::DBJsonBase& component)
{
    std::string lines;
    if (component.errorTrace()) {
        for (const vemo::Error& record : *component.errorTrace()) {
            lines += vemo::DBJsonDescribeRecord(record);
            lines += '\n';
        }
    }
    writeAll(STDERR_FILENO, lines);
    return 1;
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

    vemo::DBJsonParser parser;
    parser.setMaxDepth(options.maxDepth);
    std::optional<vemo::DBJsonValue> value
        = options.fragment ? parser.fragmentWithString(input.text()) : parser.objectWithString(input.text());
    if (!value)
        return reportTrace(parser);

    vemo::DBJsonWriter writer;
    writer.setMaxDepth(options.maxDepth);
    writer.setSortKeys(options.sortKeys);
    writer.setHumanReadable(options.pretty);
    std::optional<std::string> output = writer.stringWithFragment(*value);
    if (!output)
        return reportTrace(writer);
    *output += '\n';
    if (int status = writeOutput(*output); status != 0)
        return status;

    // Freeing a large tree only costs time when the process ends right after; keeping it
    // reachable from here keeps leak checkers quiet.
    static vemo::DBJsonValue* document = new vemo::DBJsonValue(std::move(*value));
    (void)document;
    return 0;
}

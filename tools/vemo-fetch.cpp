// vemo-fetch: a small curl-like front end of vemo::net's URL connection.
//
//     vemo-fetch [-X METHOD] [-H 'Name: value']... [--data-file FILE] [-o FILE] [-i]
//                [--anchors PEMFILE] [--timeout SECONDS] [--progress] URL
//
// The body goes to standard output, or with -o to a temporary file beside FILE that is renamed
// over it once the exchange has completed. -i writes the status line and header fields first.
// --anchors trusts exactly the certificates of the PEM file (pinning) instead of the system's
// roots. --timeout is the idle timeout: the transfer fails when no byte moves for that long.
// --progress (or standard error being a terminal, once a transfer runs longer than a second)
// draws a progress bar with the rate on standard error.
//
// Exit status: 0 when the exchange completed (whatever its HTTP status), 1 on a transport failure
// (its code and description on standard error), 2 on a usage error, 3 on a local file error.

#include "Interruption.h"
#include "VemoBundle.h"
#include "vemo/core/RunLoop.h"
#include "vemo/core/URL.h"
#include "vemo/platform/PosixError.h"
#include "vemo/platform/URLConnection.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace vemo;
using Clock = std::chrono::steady_clock;

constexpr int kCompleted = 0;
constexpr int kTransportFailure = 1;
constexpr int kUsageError = 2;
constexpr int kFileError = 3;

constexpr std::string_view kUsage
    = "usage: vemo-fetch [-X METHOD] [-H 'Name: value']... [--data-file FILE] [-o FILE] [-i]\n"
      "                  [--anchors PEMFILE] [--timeout SECONDS] [--progress] URL\n";

struct Options {
    std::optional<std::string> method;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> dataFile;
    std::optional<std::string> output;
    bool includeHead = false;
    std::optional<std::string> anchors;
    std::optional<double> timeout;
    bool progress = false;
    std::string url;
};

int usage(const std::string& problem)
{
    std::cerr << "vemo-fetch: " << problem << "\n" << kUsage;
    return kUsageError;
}

// Parses the command line; nothing (after a message) when it is not one.
std::optional<Options> parse(int argc, char** argv)
{
    Options options;
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= arguments.size()) {
                usage(std::string(argument) + " needs a value");
                return std::nullopt;
            }
            return std::string(arguments[++i]);
        };
        if (argument == "-X") {
            if (!(options.method = value()))
                return std::nullopt;
        } else if (argument == "-H") {
            auto header = value();
            if (!header)
                return std::nullopt;
            std::size_t colon = header->find(':');
            if (colon == 0 || colon == std::string::npos) {
                usage("a header is 'Name: value': " + *header);
                return std::nullopt;
            }
            std::string field = header->substr(colon + 1);
            field.erase(0, field.find_first_not_of(" \t"));
            options.headers.emplace_back(header->substr(0, colon), field);
        } else if (argument == "--data-file") {
            if (!(options.dataFile = value()))
                return std::nullopt;
        } else if (argument == "-o") {
            if (!(options.output = value()))
                return std::nullopt;
        } else if (argument == "-i") {
            options.includeHead = true;
        } else if (argument == "--anchors") {
            if (!(options.anchors = value()))
                return std::nullopt;
        } else if (argument == "--timeout") {
            auto text = value();
            if (!text)
                return std::nullopt;
            char* end = nullptr;
            double seconds = std::strtod(text->c_str(), &end);
            if (end == text->c_str() || *end != '\0' || !(seconds > 0)) {
                usage("--timeout takes a positive number of seconds: " + *text);
                return std::nullopt;
            }
            options.timeout = seconds;
        } else if (argument == "--progress") {
            options.progress = true;
        } else if (argument == "-h" || argument == "--help") {
            std::cout << kUsage;
            std::exit(kCompleted);
        } else if (argument == "--version") {
            std::cout << vemoVersionLine("vemo-fetch") << "\n";
            std::exit(std::cout.flush() ? kCompleted : kTransportFailure);
        } else if (argument.starts_with("-") && argument.size() > 1) {
            usage("unknown option " + std::string(argument));
            return std::nullopt;
        } else if (options.url.empty()) {
            options.url = argument;
        } else {
            usage("only one URL, please");
            return std::nullopt;
        }
    }
    if (options.url.empty()) {
        usage("no URL given");
        return std::nullopt;
    }
    return options;
}

// Where the body goes: standard output, or a temporary file renamed over the destination at the
// end. Every write is checked, so a full disk or a closed pipe is a failure, never a success.
class Sink {
public:
    static std::optional<Sink> open(const std::optional<std::string>& destination, Error& error)
    {
        Sink sink;
        if (!destination) {
            sink.fd_ = STDOUT_FILENO;
            return sink;
        }
        sink.destination_ = *destination;
        std::string pattern = *destination + ".vemo-fetch-XXXXXX";
        int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) {
            error = posixError(errno, *destination);
            return std::nullopt;
        }
        sink.fd_ = fd;
        sink.temporary_ = pattern;
        return sink;
    }

    bool write(std::string_view bytes)
    {
        while (!bytes.empty()) {
            ssize_t written = ::write(fd_, bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                error_ = posixError(written < 0 ? errno : EIO, destination_.empty() ? "standard output" : destination_);
                return false;
            }
            bytes.remove_prefix(std::size_t(written));
        }
        return true;
    }

    // Closes the output; on success the temporary file takes the destination's place.
    bool finish(bool keep)
    {
        if (temporary_.empty()) {
            // A delayed write error (NFS, a full disk) shows only at close.
            if (::close(fd_) != 0 && errno != EINTR) {
                error_ = posixError(errno, "standard output");
                return false;
            }
            return true;
        }
        bool closed = ::close(fd_) == 0;
        if (!closed && !error_)
            error_ = posixError(errno, destination_);
        if (!keep || !closed) {
            ::unlink(temporary_.c_str());
            return false;
        }
        // The new file gets the permissions a file made by open() would.
        mode_t mask = ::umask(0);
        ::umask(mask);
        ::chmod(temporary_.c_str(), 0666 & ~mask);
        if (::rename(temporary_.c_str(), destination_.c_str()) != 0) {
            error_ = posixError(errno, temporary_, destination_);
            ::unlink(temporary_.c_str());
            return false;
        }
        return true;
    }

    const std::optional<Error>& error() const { return error_; }

private:
    int fd_ = -1;
    std::string destination_;
    std::string temporary_;
    std::optional<Error> error_;
};

std::string humanBytes(double bytes)
{
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

// A one-line progress bar on standard error, redrawn at most five times a second.
class ProgressBar {
public:
    ProgressBar(bool forced)
        : forced_(forced)
        , terminal_(::isatty(STDERR_FILENO) == 1)
        , start_(Clock::now())
    {
    }

    void update(const char* direction, std::int64_t done, std::int64_t total, bool final = false)
    {
        auto now = Clock::now();
        bool visible = forced_ || (terminal_ && now - start_ > std::chrono::seconds(1));
        if (!visible || (!final && now - lastDraw_ < std::chrono::milliseconds(200)))
            return;
        lastDraw_ = now;
        double seconds = std::chrono::duration<double>(now - start_).count();
        double rate = seconds > 0 ? double(done) / seconds : 0;
        std::string line = std::string(direction) + " ";
        if (total > 0) {
            constexpr int kWidth = 30;
            int filled = int(double(kWidth) * double(done) / double(total));
            filled = std::min(std::max(filled, 0), kWidth);
            line += "[" + std::string(std::size_t(filled), '#') + std::string(std::size_t(kWidth - filled), ' ') + "] ";
            char percent[16];
            std::snprintf(percent, sizeof percent, "%3d%% ", int(100.0 * double(done) / double(total)));
            line += percent + humanBytes(double(done)) + " / " + humanBytes(double(total));
        } else {
            line += humanBytes(double(done));
        }
        line += "  " + humanBytes(rate) + "/s";
        std::fprintf(stderr, "\r%-78s", line.c_str());
        drawn_ = true;
        if (final)
            finish();
    }

    void finish()
    {
        if (drawn_)
            std::fputc('\n', stderr);
        drawn_ = false;
    }

private:
    bool forced_;
    bool terminal_;
    Clock::time_point start_;
    Clock::time_point lastDraw_ {};
    bool drawn_ = false;
};

std::string statusLine(const HTTPURLResponse& response)
{
    return "HTTP " + std::to_string(response.statusCode) + "\r\n";
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN); // a closed pipe shows up as a write error instead
    blockInterruptions();
    auto options = parse(argc, argv);
    if (!options)
        return kUsageError;

    auto url = URL::parse(options->url);
    if (!url || !url->isAbsolute() || !url->hasAuthority())
        return usage("not an absolute URL: " + options->url);

    URLRequest request(*url, options->method.value_or(options->dataFile ? "POST" : "GET"));
    for (const auto& [name, value] : options->headers)
        request.headerFields.emplace_back(name, value);
    if (options->timeout)
        request.timeoutInterval = *options->timeout;
    if (options->dataFile) {
        // Checked here so that an unreadable file is a local error, not a transport failure.
        auto stream = InputStream::fromFile(*options->dataFile);
        if (!stream) {
            std::cerr << "vemo-fetch: " << stream.error().localizedDescription() << "\n";
            return kFileError;
        }
        request.HTTPBodyFilePath = *options->dataFile;
    }

    std::optional<std::vector<Data>> anchors;
    if (options->anchors) {
        auto certificates = certificatesFromPEMFile(*options->anchors);
        if (!certificates) {
            std::cerr << "vemo-fetch: " << certificates.error().localizedDescription() << "\n";
            return kFileError;
        }
        anchors = std::move(*certificates);
    }

    Error openError(kPOSIXErrorDomain, 0);
    auto sink = Sink::open(options->output, openError);
    if (!sink) {
        std::cerr << "vemo-fetch: " << openError.localizedDescription() << "\n";
        return kFileError;
    }

    ProgressBar progress(options->progress);
    std::optional<Error> failure;
    bool localFailure = false;
    bool done = false;
    std::int64_t received = 0;
    std::int64_t expected = -1;

    URLConnectionDelegate delegate;
    if (anchors) {
        delegate.willSendRequestForAuthenticationChallenge
            = [&](URLConnection&, URLAuthenticationChallenge& challenge) {
                  challenge.serverTrust.setAnchorCertificates(*anchors);
                  std::string reason;
                  if (challenge.serverTrust.evaluate(&reason) == TrustResult::Unspecified)
                      return AuthChallengeDisposition::UseCredential;
                  std::cerr << "vemo-fetch: the certificate of " << challenge.host << " is not trusted by "
                            << *options->anchors << ": " << reason << "\n";
                  return AuthChallengeDisposition::CancelChallenge;
              };
    }
    delegate.needNewBodyStream = &URLConnection::reopenBodyFile;
    delegate.didSendBodyData = [&](URLConnection&, std::int64_t, std::int64_t total, std::int64_t totalExpected) {
        progress.update("up  ", total, totalExpected, total == totalExpected);
    };
    delegate.didReceiveResponse = [&](URLConnection& connection, const HTTPURLResponse& response) {
        expected = response.expectedContentLength().value_or(-1);
        if (!options->includeHead)
            return;
        std::string head = statusLine(response);
        for (const auto& [name, value] : response.headerFields)
            head += name + ": " + value + "\r\n";
        head += "\r\n";
        if (!sink->write(head)) {
            localFailure = true;
            connection.cancel();
            done = true;
        }
    };
    delegate.didReceiveData = [&](URLConnection& connection, std::span<const std::uint8_t> data) {
        if (!sink->write(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()))) {
            localFailure = true;
            connection.cancel();
            done = true;
            return;
        }
        received += std::int64_t(data.size());
        progress.update("down", received, expected);
    };
    delegate.didFinishLoading = [&](URLConnection&) {
        progress.update("down", received, expected, true);
        done = true;
    };
    delegate.didFailWithError = [&](URLConnection&, const Error& error) {
        progress.finish();
        failure = error;
        done = true;
    };

    auto connection = URLConnection::start(std::move(request), std::move(delegate));
    // Interrupted, the transfer stops and the temporary file beside the destination goes.
    int interruptedBy = 0;
    Subscription interruption = onInterruption([&](int signal) {
        connection->cancel();
        progress.finish();
        interruptedBy = signal;
        done = true;
    });
    RunLoop::current().runUntil([&] { return done; }, EventLoop::Duration::max());
    if (interruptedBy) {
        sink->finish(false);
        std::cerr << "vemo-fetch: interrupted\n";
        return 128 + interruptedBy;
    }

    bool kept = sink->finish(!failure && !localFailure);
    if (localFailure || (!failure && !kept)) {
        std::cerr << "vemo-fetch: " << (sink->error() ? sink->error()->localizedDescription() : "cannot write") << "\n";
        return kFileError;
    }
    if (failure) {
        std::cerr << "vemo-fetch: error " << failure->code() << ": " << failure->localizedDescription() << "\n";
        return kTransportFailure;
    }
    return kCompleted;
}

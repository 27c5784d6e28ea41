// The URL connection against a real HTTP(S) server on loopback (testing/http_test_server.py):
// delegate events and their order, cancellation, redirects, streamed uploads and rewinds, idle
// timeouts, transport failures, server trust and the synchronous send.

#include "vemo/platform/URLConnection.h"

#include "TestSupport.h"
#include "vemo/core/RunLoop.h"
#include "vemo/platform/Files.h"
#include "vemo/testing/TestHTTPServer.h"
#include "vemo/testing/ToolRun.h"
#include "vemo/testing/URLConnectionRecorder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

using namespace vemo;
using namespace std::chrono_literals;
using vemo::testing::ScopedEnvironment;
using vemo::testing::ScratchDirectory;
using vemo::testing::URLConnectionRecorder;
using Events = std::vector<std::string>;

namespace {

// The fixture runs over the suite's test server. Its helpers build requests on named listeners,
// run the thread's loop until a recorder sees the end of an exchange, and run the loop for a fixed
// time.
class URLConnectionTest : public vemo::testing::TestHTTPServerSuite {
protected:
    static URLRequest request(const std::string& path, const std::string& listener = "http")
    {
        // The URL comes from the server itself, so it is dereferenced without a check.
        return URLRequest(*URL::parse(server().url(path, listener)));
    }

    // Runs the thread's loop until the recorder has seen the end of the exchange.
    static bool runUntilDone(const URLConnectionRecorder& recorder, EventLoop::Duration timeout = 60s)
    {
        // Returns false if the timeout passes before recorder.done is set.
        return RunLoop::current().runUntil([&] { return recorder.done; }, timeout);
    }
    // The predicate never holds, so the loop runs for the whole duration.
    static void runFor(EventLoop::Duration duration)
    {
        (void)RunLoop::current().runUntil([] { return false; }, duration);
    }

    // Starts the request with the recorder's delegate and waits for its end.
    static void exchange(URLRequest request, URLConnectionRecorder& recorder)
    {
        // The connection is held in a local until the end. The ASSERT inside this void helper
        // returns only from the helper, so the calling test goes on after a timeout.
        auto connection = URLConnection::start(std::move(request), recorder.delegate());
        ASSERT_TRUE(runUntilDone(recorder));
    }
};

// A field of the echo route's JSON answer ("method", "bodyLength", ...), as text.
std::string echoed(const std::string& body, const std::string& field)
{
    std::smatch match;
    // Matches "field": "text" or "field": digits. Group 2 holds a string value and group 3 a
    // number. A missing field gives "<no field>", so a failed comparison prints a readable value.
    std::regex pattern("\"" + field + "\": (\"([^\"]*)\"|([0-9]+))");
    if (!std::regex_search(body, match, pattern))
        return "<no " + field + ">";
    return match[2].matched ? match[2].str() : match[3].str();
}

// The value of a request header the echo route saw.
std::string echoedHeader(const std::string& body, const std::string& name)
{
    std::smatch match;
    // The echo route lists headers as ["Name", "value"] pairs. icase makes the header name match
    // whatever its case.
    if (!std::regex_search(body, match, std::regex("\\[\"" + name + "\", \"([^\"]*)\"\\]", std::regex::icase)))
        return "<no " + name + ">";
    return match[1].str();
}

std::string sha256Hex(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    std::vector<char> buffer(1 << 16);
    // Reads 64 KiB at a time. The gcount test also hashes the last, partial read, for which read
    // reports failure. The result is 64 hex characters.
    while (in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0)
        EVP_DigestUpdate(context, buffer.data(), std::size_t(in.gcount()));
    unsigned char digest[32];
    EVP_DigestFinal_ex(context, digest, nullptr);
    EVP_MD_CTX_free(context);
    std::string hex;
    char two[3];
    for (unsigned char byte : digest) {
        std::snprintf(two, sizeof two, "%02x", byte);
        hex += two;
    }
    return hex;
}

// A file of `size` bytes that are not all alike.
std::string makeFile(const ScratchDirectory& scratch, const std::string& name, std::size_t size)
{
    std::string path = scratch / name;
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 16, '\0');
    // Byte i of the block is (i*7 + i/251) & 0xFF. For example, i = 1 gives 7 and i = 251 gives
    // 1758 & 0xFF = 222. The block repeats every 64 KiB.
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = char((i * 7 + i / 251) & 0xFF);
    // The last write is clipped to size - written, so the file has exactly size bytes.
    for (std::size_t written = 0; written < size; written += block.size())
        out.write(block.data(), std::streamsize(std::min(block.size(), size - written)));
    return path;
}

// The generated body of the server's "large" and "chunked" routes: byte i is i % 251.
bool isPattern(const std::string& body, std::size_t offset = 0)
{
    for (std::size_t i = 0; i < body.size(); ++i) {
        // offset lets a piece from the middle of a body be checked. An empty body counts as a
        // match.
        if (static_cast<unsigned char>(body[i]) != (offset + i) % 251)
            return false;
    }
    return true;
}

Data bytes(std::string_view text)
{
    return Data(text.begin(), text.end());
}

} // namespace

TEST_F(URLConnectionTest, ADownloadTellsResponseDataCacheAndFinishInThatOrder)
{
    URLConnectionRecorder recorder;
    // 5 chunks of 3000 bytes make the 15000 bytes checked below. The expected event order is
    // response, data, cache, finish.
    exchange(request("/chunked?chunks=5&size=3000"), recorder);
    EXPECT_EQ(recorder.events, (Events {"response 200", "data", "cache", "finish"}));
    EXPECT_EQ(recorder.body.size(), 15000u);
    EXPECT_TRUE(isPattern(recorder.body));
    // A chunked reply announces no Content-Length, so no expected length is reported.
    EXPECT_FALSE(recorder.response->expectedContentLength()); // chunked: no length announced
}

TEST_F(URLConnectionTest, AConnectionRunsToItsEndAloneThenLetsItsDelegateGo)
{
    URLConnectionRecorder recorder;
    auto delegate = recorder.delegate();
    auto held = std::make_shared<int>(0); // stands for what a delegate owns
    std::weak_ptr<URLConnection> running;
    // The wrapper captures held, so held's use count shows whether the connection still keeps a
    // copy of its delegate.
    delegate.didReceiveData
        = [&, held, data = delegate.didReceiveData](URLConnection& c, std::span<const std::uint8_t> d) { data(c, d); };
    // Only a weak_ptr is kept, so the connection has to keep itself alive until the end. Afterward
    // it must have freed both itself and its delegate.
    running = URLConnection::start(request("/large?bytes=2000000"), std::move(delegate));
    // Nobody outside holds the connection now.
    ASSERT_TRUE(runUntilDone(recorder));
    EXPECT_EQ(recorder.body.size(), 2000000u);
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_TRUE(running.expired());
}

TEST_F(URLConnectionTest, ExchangesWithOneHostReuseTheirConnection)
{
    for (std::string listener : {"http", "https"}) {
        // The https pass is skipped when the server has no test certificates.
        if (listener == "https" && server().certificatesFolder().empty())
            continue;
        SCOPED_TRACE(listener);
        // SSL_CERT_FILE makes the test CA the default trust store, so the https listener is
        // trusted without a delegate.
        ScopedEnvironment store("SSL_CERT_FILE", server().certificate("ca.pem"));
        std::vector<std::string> ports;
        for (int i = 0; i < 3; ++i) {
            URLConnectionRecorder recorder;
            exchange(request("/echo", listener), recorder);
            // The echo route reports the client's source port. The same port in all three
            // exchanges means one TCP connection was reused.
            ports.push_back(echoed(recorder.body, "clientPort"));
        }
        EXPECT_NE(ports[0], "<no clientPort>");
        EXPECT_EQ(ports[0], ports[1]);
        EXPECT_EQ(ports[1], ports[2]);
    }
}

namespace {

// nginx on a free loopback port with the test certificates, serving the folder and logging the
// protocol and connection number of each request; stopped by its process id.
class Nginx {
public:
    // Writes a configuration that keeps everything in folder: one worker in the foreground, the
    // pid file, the logs and the temporary paths. nginx listens with TLS and HTTP/2 on the chosen
    // loopback port and serves folder as its root. The access log writes the protocol and the
    // connection serial of each request.
    Nginx(const std::string& certificates, const std::string& folder)
        : folder_(folder)
    {
        port_ = freePort();
        std::ofstream(folder + "/nginx.conf")
            << "worker_processes 1; daemon off; pid " << folder << "/nginx.pid; error_log " << folder
            << "/error.log;\nevents {}\nhttp {\n  log_format p '$server_protocol $connection';\n  access_log " << folder
            << "/access.log p;\n  client_body_temp_path " << folder << "; proxy_temp_path " << folder
            << "; fastcgi_temp_path " << folder << "; uwsgi_temp_path " << folder << "; scgi_temp_path " << folder
            << ";\n  server {\n    listen 127.0.0.1:" << port_ << " ssl http2;\n    ssl_certificate " << certificates
            << "/leaf.pem; ssl_certificate_key " << certificates << "/leaf.key;\n    root " << folder << ";\n  }\n}\n";
        // hello.txt is the file the test downloads.
        std::ofstream(folder + "/hello.txt") << "hello";
        std::string conf = folder + "/nginx.conf", log = folder + "/error.log";
        char* argv[] = {const_cast<char*>("nginx"), const_cast<char*>("-c"), conf.data(), const_cast<char*>("-e"),
            log.data(), nullptr};
        // posix_spawnp looks up "nginx" along PATH. A failure leaves pid_ at -1, so running() is
        // false.
        if (::posix_spawnp(&pid_, "nginx", nullptr, nullptr, argv, environ) != 0)
            pid_ = -1;
        // Waits up to 100 × 50 ms = 5 s for the pid file, which is taken as the sign that nginx is
        // ready.
        for (int i = 0; i < 100 && pid_ > 0 && !fileExists(folder + "/nginx.pid"); ++i)
            ::usleep(50000);
    }
    ~Nginx()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status;
            ::waitpid(pid_, &status, 0);
        }
    }
    bool running() const { return pid_ > 0 && fileExists(folder_ + "/nginx.pid"); }
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
    std::string accessLog() const { return vemo::testing::readAll(folder_ + "/access.log"); }

private:
    static int freePort()
    {
        // Binding to port 0 lets the kernel pick a free loopback port. getsockname reads that port
        // back, and the socket is closed so that nginx can bind the port next.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(fd);
        return ntohs(address.sin_port);
    }

    std::string folder_;
    int port_ = 0;
    pid_t pid_ = -1;
};

} // namespace

TEST_F(URLConnectionTest, SpeaksHTTP2WhereTheServerOffersIt)
{
    VEMO_REQUIRE_TEST_CERTS(server());
    if (::system("command -v nginx >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "nginx is not installed (scripts/setup installs nginx-light)";
    ScratchDirectory scratch;
    ::chmod(scratch.path().c_str(), 0777);
    Nginx nginx(server().certificatesFolder(), scratch.path());
    // On failure, nginx's error log is printed.
    ASSERT_TRUE(nginx.running()) << vemo::testing::readAll(scratch / "error.log");
    ScopedEnvironment store("SSL_CERT_FILE", server().certificate("ca.pem"));
    for (int i = 0; i < 2; ++i) {
        URLConnectionRecorder recorder;
        exchange(URLRequest(*URL::parse(nginx.url("/hello.txt"))), recorder);
        ASSERT_FALSE(recorder.error) << recorder.error->toString();
        EXPECT_EQ(recorder.body, "hello");
    }
    // Both requests over HTTP/2, on one connection.
    // nginx logs a request once its response has gone out, so the second line may come late.
    std::string log;
    auto look = RunLoop::current().addTimer(20ms, true, [] {}); // wakes the loop to look again
    (void)RunLoop::current().runUntil(
        [&] {
            log = nginx.accessLog();
            return std::count(log.begin(), log.end(), '\n') >= 2;
        },
        10s);
    std::smatch match;
    // Exactly two log lines, both HTTP/2.0, are required. The captured numbers are connection
    // serials, so equal values mean both requests went over one connection.
    ASSERT_TRUE(std::regex_match(log, match, std::regex("HTTP/2.0 ([0-9]+)\nHTTP/2.0 ([0-9]+)\n"))) << log;
    EXPECT_EQ(match[1], match[2]);
}

TEST_F(URLConnectionTest, AnUploadTellsItsProgressBeforeTheResponse)
{
    URLConnectionRecorder recorder;
    URLRequest post = request("/echo");
    post.HTTPMethod = "POST";
    // The body "hello, server" is 13 bytes, which is the count the progress and the echo must
    // report.
    post.HTTPBody = bytes("hello, server");
    exchange(post, recorder);
    EXPECT_EQ(recorder.events, (Events {"sent", "response 200", "data", "cache", "finish"}));
    ASSERT_FALSE(recorder.sent.empty());
    // Index 1 is the total sent so far and index 2 the total expected, both 13.
    EXPECT_EQ(recorder.sent.back()[1], 13);
    EXPECT_EQ(recorder.sent.back()[2], 13);
    EXPECT_EQ(echoed(recorder.body, "method"), "POST");
    EXPECT_EQ(echoed(recorder.body, "bodyLength"), "13");
}

TEST_F(URLConnectionTest, RepliesOfEveryStatusCompleteWithTheirHeadersAndBody)
{
    struct Row {
        std::string path;
        int status;
        std::string header;
        std::string value;
        std::string body;
    };
    // The rows look up header names in a different case from the one sent, such as "x-test" and
    // "CONTENT-TYPE", so header lookup ignores case. The %20 arrives as a space in the header
    // value. 204 completes with an empty body.
    const Row rows[] = {
        {"/status/200?header=X-Test:one&body=fine", 200, "x-test", "one", "fine"},
        {"/status/418?header=Content-Type:text/plain;%20charset=ISO-8859-1&body=tea", 418, "CONTENT-TYPE",
            "text/plain; charset=ISO-8859-1", "tea"},
        {"/status/500?body=broken", 500, "Content-Length", "6", "broken"},
        {"/unauthorized", 401, "WWW-Authenticate", "OAuth realm=\"test\"", "{\"error\": \"Unauthorized\"}"},
        {"/status/204", 204, "Content-Length", "0", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        URLConnectionRecorder recorder;
        exchange(request(row.path), recorder);
        EXPECT_FALSE(recorder.error);
        ASSERT_TRUE(recorder.response);
        EXPECT_EQ(recorder.response->statusCode, row.status);
        EXPECT_EQ(recorder.response->valueForHTTPHeaderField(row.header), row.value);
        EXPECT_EQ(recorder.body, row.body);
        // The response URL is the URL that was requested, since no redirect takes place.
        EXPECT_EQ(recorder.response->url.absoluteString(), server().url(row.path));
    }
}

TEST_F(URLConnectionTest, ALargeBodyArrivesInChunksAndIsNotGathered)
{
    constexpr std::size_t kSize = 64u << 20;
    std::size_t received = 0;
    std::size_t chunks = 0;
    std::size_t largestChunk = 0;
    bool intact = true;
    bool done = false;
    URLConnectionDelegate delegate;
    // Checks every 4093rd byte against the pattern, using the running count as the offset. This
    // stays cheap on 64 MiB.
    delegate.didReceiveData = [&](URLConnection&, std::span<const std::uint8_t> data) {
        for (std::size_t i = 0; i < data.size(); i += 4093)
            intact = intact && data[i] == (received + i) % 251;
        received += data.size();
        largestChunk = std::max(largestChunk, data.size());
        ++chunks;
    };
    delegate.didFinishLoading = [&](URLConnection&) { done = true; };
    delegate.didFailWithError = [&](URLConnection&, const Error& error) {
        ADD_FAILURE() << error.toString();
        done = true;
    };
    auto connection = URLConnection::start(request("/large?bytes=" + std::to_string(kSize)), delegate);
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return done; }, 120s));
    EXPECT_EQ(received, kSize);
    EXPECT_TRUE(intact);
    // More than 64 pieces, none above 1 MiB, shows that the body was handed over as it arrived and
    // not gathered into one buffer.
    EXPECT_GT(chunks, 64u);
    EXPECT_LE(largestChunk, 1u << 20);
}

TEST_F(URLConnectionTest, TransportFailuresComeAsURLErrors)
{
    struct Row {
        std::string url;
        double timeout;
        std::int64_t code;
        bool responseFirst;
    };
    // In the first three rows a response header arrives before the failure, so responseFirst is
    // true. The stall row uses a 0.5 s timeout to fail quickly. Port 1 refuses the connection, the
    // .invalid domain never resolves, and ftp is not supported.
    const Row rows[] = {
        {server().url("/reset?after=5000"), 60, kURLErrorNetworkConnectionLost, true},
        {server().url("/short?length=1000&send=10"), 60, kURLErrorNetworkConnectionLost, true},
        {server().url("/stall?seconds=30"), 0.5, kURLErrorTimedOut, true},
        {"http://127.0.0.1:1/", 60, kURLErrorCannotConnectToHost, false},
        {"http://nowhere.invalid/", 60, kURLErrorCannotFindHost, false},
        {"ftp://127.0.0.1/file", 60, kURLErrorUnsupportedURL, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        URLConnectionRecorder recorder;
        URLRequest failing(*URL::parse(row.url));
        failing.timeoutInterval = row.timeout;
        exchange(failing, recorder);
        ASSERT_TRUE(recorder.error);
        EXPECT_EQ(recorder.error->domain(), kURLErrorDomain);
        EXPECT_EQ(recorder.error->code(), row.code) << recorder.error->toString();
        EXPECT_FALSE(recorder.error->localizedDescription().empty());
        EXPECT_EQ(recorder.response.has_value(), row.responseFirst);
        // The last event is the failure itself, and no "finish" ever comes.
        EXPECT_EQ(recorder.events.back(), "fail " + std::to_string(row.code));
        EXPECT_EQ(std::count(recorder.events.begin(), recorder.events.end(), "finish"), 0);
    }
}

TEST_F(URLConnectionTest, TheTimeoutIsAnIdleTimeoutThatASlowTransferNeverMeets)
{
    // 20 bytes, one every 100 ms: 2 s in all, twice the timeout, but never idle for a tenth of it
    // (room for a loaded machine's pauses).
    URLConnectionRecorder recorder;
    URLRequest slow = request("/trickle?bytes=20&interval_ms=100");
    // The 1.0 s limit is half the 2 s transfer. The exchange passes only because the limit counts
    // idle time.
    slow.timeoutInterval = 1.0;
    exchange(slow, recorder);
    EXPECT_FALSE(recorder.error) << recorder.error->toString();
    EXPECT_EQ(recorder.body.size(), 20u);
}

TEST_F(URLConnectionTest, ARedirectFollowedGoesOnWithTheIdleLimitOfItsRequest)
{
    struct Row {
        const char* name;
        std::string target; // after one redirect
        double before;
        double after;
        std::optional<std::int64_t> failure;
    };
    const Row rows[] = {
        // 8 bytes, one every 150 ms: longer than the first limit, never idle while it lasts.
        {"limit lifted", "/redirect/1?to=/trickle&bytes=8&interval_ms=150", 0.4, 0, std::nullopt},
        {"limit set", "/redirect/1?to=/stall&seconds=5", 0, 0.3, kURLErrorTimedOut},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        URLConnectionRecorder recorder;
        auto delegate = recorder.delegate();
        // Sets the timeout of the request that follows the redirect. A value of 0 means no limit:
        // in "limit lifted", 8 × 150 ms = 1.2 s outlasts the first 0.4 s limit and still succeeds.
        // In "limit set", the first request has no limit, and the redirected one gets 0.3 s
        // against a 5 s stall.
        delegate.willSendRequest = [&](URLConnection&, URLRequest proposed, const HTTPURLResponse&) {
            proposed.timeoutInterval = row.after;
            return std::optional<URLRequest>(std::move(proposed));
        };
        URLRequest first = request(row.target);
        first.timeoutInterval = row.before;
        auto connection = URLConnection::start(first, delegate);
        ASSERT_TRUE(runUntilDone(recorder));
        if (row.failure) {
            ASSERT_TRUE(recorder.error);
            EXPECT_EQ(recorder.error->code(), *row.failure) << recorder.error->toString();
        } else {
            EXPECT_FALSE(recorder.error) << recorder.error->toString();
            EXPECT_EQ(recorder.body.size(), 8u);
        }
    }
}

TEST_F(URLConnectionTest, TheIdleTimeoutOutlastsALoopRunFromInsideADelegateCall)
{
    // The idle limit passes while the delegate runs the loop again from inside a call; the
    // timeout still comes, after that call, and not as the server's eventual close.
    URLConnectionRecorder recorder;
    auto delegate = recorder.delegate();
    auto response = delegate.didReceiveResponse;
    // The wrapper runs the loop for 1 s inside the response callback, so the 0.3 s limit expires
    // during the call. The expected events put "loop ran" before the timeout. The failure
    // therefore comes after the call returns, and well before the server closes at 5 s.
    delegate.didReceiveResponse = [&, response](URLConnection& c, const HTTPURLResponse& r) {
        response(c, r);
        runFor(1s);
        recorder.note("loop ran");
    };
    URLRequest stalled = request("/stall?seconds=5");
    stalled.timeoutInterval = 0.3;
    auto connection = URLConnection::start(stalled, delegate);
    ASSERT_TRUE(runUntilDone(recorder));
    EXPECT_EQ(recorder.events, (Events {"response 200", "loop ran", "fail " + std::to_string(kURLErrorTimedOut)}));
}

TEST_F(URLConnectionTest, NoDelegateCallFollowsCancel)
{
    struct Row {
        const char* name;
        std::string path;
        // Which event cancels; "" cancels right after start.
        std::string cancelAt;
    };
    // Each row cancels from a different delegate call. Once cancel has been called, nothing more
    // may be recorded: the last event stays "cancel" and done stays false.
    const Row rows[] = {
        {"before it starts", "/echo", ""},
        {"from the response", "/large?bytes=10000000", "response"},
        {"from the first chunk", "/large?bytes=10000000", "data"},
        {"from the upload progress", "/echo", "sent"},
        {"from a redirect", "/redirect/2", "redirect"},
        {"from a new body stream", "/redirect/1?code=307", "stream"},
    };
    ScratchDirectory scratch;
    std::string bodyFile = makeFile(scratch, "body.bin", 100000);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        URLConnectionRecorder recorder;
        auto delegate = recorder.delegate();
        auto held = std::make_shared<int>(0); // stands for what the delegate owns
        std::shared_ptr<URLConnection> connection;
        // cancelOn notes "cancel" first so that the wait below finds it. The captured connection
        // is assigned from start's result before the loop runs, and the loop is where these
        // delegate calls come from.
        auto cancelOn = [&](const std::string& event) {
            if (event == row.cancelAt) {
                recorder.note("cancel");
                connection->cancel();
                connection->cancel(); // twice does no harm
            }
        };
        auto response = delegate.didReceiveResponse;
        delegate.didReceiveResponse = [&, response](URLConnection& c, const HTTPURLResponse& r) {
            response(c, r);
            cancelOn("response");
        };
        auto data = delegate.didReceiveData;
        delegate.didReceiveData = [&, data](URLConnection& c, std::span<const std::uint8_t> d) {
            data(c, d);
            cancelOn("data");
        };
        auto sent = delegate.didSendBodyData;
        delegate.didSendBodyData = [&, sent](URLConnection& c, std::int64_t a, std::int64_t b, std::int64_t e) {
            sent(c, a, b, e);
            cancelOn("sent");
        };
        auto redirect = delegate.willSendRequest;
        delegate.willSendRequest = [&, redirect](URLConnection& c, URLRequest p, const HTTPURLResponse& r) {
            auto next = redirect(c, std::move(p), r);
            cancelOn("redirect");
            return next;
        };
        // This callback also captures held, so held's count shows whether every copy of the
        // delegate was released.
        delegate.needNewBodyStream = [&, held](URLConnection& c, const URLRequest& again) {
            cancelOn("stream");
            return URLConnection::reopenBodyFile(c, again);
        };
        URLRequest sending = request(row.path);
        // "sent" uses a 4 MiB in-memory body so that upload progress is reported. "stream" sends a
        // file body through a 307 redirect, and because the body must be sent again,
        // needNewBodyStream is called.
        if (row.cancelAt == "sent") {
            sending.HTTPMethod = "POST";
            sending.HTTPBody = Data(4 << 20, 'x');
        } else if (row.cancelAt == "stream") {
            sending.HTTPMethod = "POST";
            sending.HTTPBodyFilePath = bodyFile;
        }
        connection = URLConnection::start(sending, std::move(delegate));
        // The "" row cancels right after start, before the loop has run at all.
        if (row.cancelAt.empty()) {
            recorder.note("cancel");
            connection->cancel();
        }
        ASSERT_TRUE(RunLoop::current().runUntil(
            [&] {
                return std::find(recorder.events.begin(), recorder.events.end(), "cancel") != recorder.events.end();
            },
            30s));
        // Runs 300 ms longer, so that a delegate call arriving late would show up as the last
        // event.
        runFor(300ms);
        EXPECT_EQ(recorder.events.back(), "cancel");
        EXPECT_FALSE(recorder.done);
        // The delegate has been let go: what it captured is free again.
        EXPECT_EQ(connection.use_count(), 1);
        EXPECT_EQ(held.use_count(), 1);
    }
}

TEST_F(URLConnectionTest, FollowsRedirectChainsAsTheDelegateDecides)
{
    URLConnectionRecorder recorder;
    // The chain is three redirects long and ends at /echo. The query a=b is carried through every
    // hop.
    exchange(request("/redirect/3?a=b"), recorder);
    EXPECT_EQ(recorder.events, (Events {"redirect 302", "response 200", "data", "cache", "finish"}));
    EXPECT_EQ(recorder.redirects.size(), 3u);
    EXPECT_EQ(echoed(recorder.body, "path"), "/echo");
    EXPECT_EQ(echoed(recorder.body, "query"), "a=b");
    EXPECT_EQ(recorder.response->url.absoluteString(), server().url("/echo?a=b"));

    // A delegate that stops at the first redirect gets the redirect itself as the answer.
    URLConnectionRecorder stopping;
    auto delegate = stopping.delegate();
    // Returning nullopt stops following the redirect. The 302 response and its body then become
    // the answer.
    delegate.willSendRequest
        = [](URLConnection&, URLRequest, const HTTPURLResponse&) -> std::optional<URLRequest> { return std::nullopt; };
    auto connection = URLConnection::start(request("/redirect/3"), delegate);
    ASSERT_TRUE(runUntilDone(stopping));
    EXPECT_EQ(stopping.response->statusCode, 302);
    EXPECT_EQ(stopping.response->valueForHTTPHeaderField("Location"), "/redirect/2");
    EXPECT_EQ(stopping.body, "redirecting\n");

    // 303 turns a POST into a GET; 307 keeps method and body.
    for (auto [code, method, length] : {std::tuple {303, "GET", "0"}, std::tuple {307, "POST", "5"}}) {
        URLConnectionRecorder post;
        URLRequest sending = request("/redirect/1?code=" + std::to_string(code));
        sending.HTTPMethod = "POST";
        sending.HTTPBody = bytes("12345");
        exchange(sending, post);
        EXPECT_EQ(echoed(post.body, "method"), method) << code;
        EXPECT_EQ(echoed(post.body, "bodyLength"), length) << code;
    }

    URLConnectionRecorder endless;
    // A chain of 40 redirects exceeds the number followed and fails with
    // kURLErrorHTTPTooManyRedirects.
    exchange(request("/redirect/40"), endless);
    ASSERT_TRUE(endless.error);
    EXPECT_EQ(endless.error->code(), kURLErrorHTTPTooManyRedirects);
}

TEST_F(URLConnectionTest, StreamsAFileBodyWithProgressTotals)
{
    ScratchDirectory scratch;
    // The size, 8 MiB plus 12345 bytes, is not a multiple of the block, so the final partial piece
    // must also arrive. The hash proves the bytes are the same.
    constexpr std::size_t kSize = (8u << 20) + 12345;
    std::string path = makeFile(scratch, "body.bin", kSize);
    URLConnectionRecorder recorder;
    URLRequest upload = request("/echo");
    upload.HTTPMethod = "PUT";
    upload.HTTPBodyFilePath = path;
    exchange(upload, recorder);
    ASSERT_FALSE(recorder.error) << recorder.error->toString();
    EXPECT_EQ(echoed(recorder.body, "method"), "PUT");
    EXPECT_EQ(echoed(recorder.body, "bodyLength"), std::to_string(kSize));
    EXPECT_EQ(echoed(recorder.body, "bodySHA256"), sha256Hex(path));
    EXPECT_EQ(echoedHeader(recorder.body, "Content-Length"), std::to_string(kSize));
    // No Content-Type is added for a file body. Content-Length comes from the file's size.
    EXPECT_EQ(echoedHeader(recorder.body, "Content-Type"), "<no Content-Type>");

    ASSERT_GT(recorder.sent.size(), 1u);
    std::int64_t sum = 0;
    std::int64_t previous = 0;
    // Each progress entry holds the bytes sent this time, the total so far and the expected total.
    // The totals must grow strictly and equal the running sum, and the expected total is always
    // the file size.
    for (auto [bytesWritten, total, expected] : recorder.sent) {
        sum += bytesWritten;
        EXPECT_EQ(total, sum);
        EXPECT_GT(total, previous);
        EXPECT_EQ(expected, std::int64_t(kSize));
        previous = total;
    }
    EXPECT_EQ(sum, std::int64_t(kSize));
}

TEST_F(URLConnectionTest, AFileBodySentAgainComesFromANewBodyStream)
{
    ScratchDirectory scratch;
    std::string path = makeFile(scratch, "body.bin", 3u << 20);
    URLRequest upload = request("/redirect/1?code=307");
    upload.HTTPMethod = "POST";
    upload.HTTPBodyFilePath = path;

    URLConnectionRecorder recorder;
    auto delegate = recorder.delegate();
    int newStreams = 0;
    // The 307 redirect sends the body again. needNewBodyStream is called once, with the request
    // for /echo, and reopenBodyFile supplies the file from its start.
    delegate.needNewBodyStream = [&](URLConnection& connection, const URLRequest& again) {
        ++newStreams;
        recorder.note("new stream");
        EXPECT_EQ(again.url.path(), "/echo");
        return URLConnection::reopenBodyFile(connection, again);
    };
    auto connection = URLConnection::start(upload, delegate);
    ASSERT_TRUE(runUntilDone(recorder));
    ASSERT_FALSE(recorder.error) << recorder.error->toString();
    EXPECT_EQ(newStreams, 1);
    EXPECT_EQ(echoed(recorder.body, "method"), "POST");
    EXPECT_EQ(echoed(recorder.body, "bodySHA256"), sha256Hex(path));
    // The last progress total equals the whole 3 MiB file.
    EXPECT_EQ(recorder.sent.back()[1], std::int64_t(3u << 20));

    // Without a new stream the exchange fails and says why.
    URLConnectionRecorder without;
    // Without a needNewBodyStream callback the resend fails with
    // kURLErrorRequestBodyStreamExhausted, and the description says why.
    exchange(upload, without);
    ASSERT_TRUE(without.error);
    EXPECT_EQ(without.error->code(), kURLErrorRequestBodyStreamExhausted);
    EXPECT_NE(without.error->localizedDescription().find("no new body stream"), std::string::npos);
}

TEST_F(URLConnectionTest, ABodySentAgainOnAFreshConnectionComesFromANewBodyStream)
{
    // The server drops the kept-alive connection after reading the upload; libcurl retries on a
    // new connection and rewinds the body.
    ScratchDirectory scratch;
    std::string path = makeFile(scratch, "body.bin", 1u << 20);
    for (bool offered : {true, false}) {
        SCOPED_TRACE(offered ? "with a new stream" : "without one");
        URLConnectionRecorder first;
        // The first exchange opens the kept-alive connection that the server then drops during the
        // upload.
        exchange(request("/drop-reused"), first);
        ASSERT_FALSE(first.error);

        URLRequest upload = request("/drop-reused");
        upload.HTTPMethod = "PUT";
        upload.HTTPBodyFilePath = path;
        URLConnectionRecorder recorder;
        auto delegate = recorder.delegate();
        int newStreams = 0;
        if (offered) {
            delegate.needNewBodyStream = [&](URLConnection& connection, const URLRequest& again) {
                ++newStreams;
                return URLConnection::reopenBodyFile(connection, again);
            };
        }
        auto connection = URLConnection::start(upload, delegate);
        ASSERT_TRUE(runUntilDone(recorder));
        if (offered) {
            ASSERT_FALSE(recorder.error) << recorder.error->toString();
            EXPECT_EQ(newStreams, 1);
            EXPECT_EQ(echoed(recorder.body, "bodySHA256"), sha256Hex(path));
            // A different client port confirms that the upload finished on a fresh connection.
            EXPECT_NE(echoed(recorder.body, "clientPort"), echoed(first.body, "clientPort"));
        } else {
            ASSERT_TRUE(recorder.error);
            EXPECT_EQ(recorder.error->code(), kURLErrorRequestBodyStreamExhausted) << recorder.error->toString();
        }
    }
}

TEST_F(URLConnectionTest, AMissingBodyFileFailsTheExchange)
{
    URLConnectionRecorder recorder;
    URLRequest upload = request("/echo");
    upload.HTTPMethod = "POST";
    upload.HTTPBodyFilePath = "/nonexistent/body.bin";
    exchange(upload, recorder);
    ASSERT_TRUE(recorder.error);
    EXPECT_EQ(recorder.error->code(), kURLErrorFileDoesNotExist);
    // -1100 is the value of kURLErrorFileDoesNotExist that the line before checks. The failure is
    // the only event, because nothing was sent.
    EXPECT_EQ(recorder.events, (Events {"fail -1100"}));
}

TEST_F(URLConnectionTest, AFileBodyIsSentAsExactlyTheBytesAnnounced)
{
    // A file that changed size after its length was announced (in the request's Content-Length
    // field) fails the exchange rather than sending other bytes than announced.
    ScratchDirectory scratch;
    std::string path = makeFile(scratch, "body.bin", 300000);
    struct Row {
        const char* name;
        std::string announced;
        std::string failure; // empty: sent whole
    };
    // If the announced length is above the file's size, the file ends early. If it is below, the
    // file holds more. "3e5" is refused even though it reads as 300000 in floating-point notation.
    const Row rows[] = {
        {"the file's size", "300000", ""},
        {"the file shrank", "400000", "ended after 300000 bytes"},
        {"the file grew", "200000", "holds more bytes"},
        {"not a number", "3e5", "not a byte count"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        URLRequest upload = request("/echo");
        upload.HTTPMethod = "POST";
        upload.HTTPBodyFilePath = path;
        // The value comes first here and the field name second.
        upload.setValueForHTTPHeaderField(row.announced, "Content-Length");
        URLConnectionRecorder recorder;
        exchange(upload, recorder);
        if (row.failure.empty()) {
            ASSERT_FALSE(recorder.error) << recorder.error->toString();
            EXPECT_EQ(echoed(recorder.body, "bodySHA256"), sha256Hex(path));
            EXPECT_EQ(echoedHeader(recorder.body, "Content-Length"), row.announced);
            continue;
        }
        ASSERT_TRUE(recorder.error);
        EXPECT_NE(recorder.error->localizedDescription().find(row.failure), std::string::npos)
            << recorder.error->toString();
        // No response body arrives for a refused upload.
        EXPECT_TRUE(recorder.body.empty());
    }
}

namespace {

// How the delegate of a trust row answers the challenge.
enum class Judge { Offer, Pin, TrustAnything, NoDelegate };

// listener selects the certificate variant the server presents. anchors names the PEM files to
// pin. systemStore sets SSL_CERT_FILE, and nullopt unsets it. failure is the expected URL error
// code, and evaluation is what evaluate must return in Pin rows.
struct TrustRow {
    const char* name;
    std::string listener;
    Judge judge;
    std::vector<std::string> anchors; // PEM files of the certificate folder
    std::optional<std::string> systemStore; // SSL_CERT_FILE
    std::optional<std::int64_t> failure;
    TrustResult evaluation = TrustResult::Unspecified;
};

Data derOfPEM(const std::string& path)
{
    // Converts with the openssl command-line tool, with the path in single quotes. If the tool
    // cannot be started, the result is empty Data.
    std::string command = "openssl x509 -in '" + path + "' -outform DER";
    Data der;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        int c;
        while ((c = std::fgetc(pipe)) != EOF)
            der.push_back(std::uint8_t(c));
        ::pclose(pipe);
    }
    return der;
}

} // namespace

TEST_F(URLConnectionTest, ServerTrustFollowsTheDelegatesAnchors)
{
    VEMO_REQUIRE_TEST_CERTS(server());
    const std::string ca = server().certificate("ca.pem");
    // The rows expect pinned anchors to replace the system store, so a CA that is present there
    // but not pinned still fails. Pinning the intermediate is enough on its own. Trusting anything
    // still fails on a wrong host. A cancel by the delegate gives kURLErrorSecureConnectionFailed,
    // while a failed default check gives kURLErrorServerCertificateUntrusted.
    const TrustRow rows[] = {
        {"pinned test CA", "https", Judge::Pin, {"ca.pem"}, std::nullopt, std::nullopt},
        {"pinned unrelated CA", "https", Judge::Pin, {"other-ca.pem"}, std::nullopt, kURLErrorSecureConnectionFailed,
            TrustResult::RecoverableTrustFailure},
        {"leaf of an unrelated CA", "https-other", Judge::Pin, {"ca.pem"}, std::nullopt,
            kURLErrorSecureConnectionFailed, TrustResult::RecoverableTrustFailure},
        {"in the system store but not pinned", "https", Judge::Pin, {"other-ca.pem"}, ca,
            kURLErrorSecureConnectionFailed, TrustResult::RecoverableTrustFailure},
        {"expired leaf", "https-expired", Judge::Pin, {"ca.pem"}, std::nullopt, kURLErrorSecureConnectionFailed,
            TrustResult::RecoverableTrustFailure},
        {"wrong host", "https-wrong-host", Judge::Pin, {"ca.pem"}, std::nullopt, kURLErrorSecureConnectionFailed,
            TrustResult::RecoverableTrustFailure},
        {"pinned intermediate", "https-intermediate", Judge::Pin, {"intermediate.pem"}, std::nullopt, std::nullopt},
        {"pinned among others", "https-intermediate", Judge::Pin, {"other-ca.pem", "ca.pem"}, std::nullopt,
            std::nullopt},
        {"default handling, CA in the system store", "https", Judge::Offer, {}, ca, std::nullopt},
        {"default handling, CA unknown", "https", Judge::Offer, {}, "/nonexistent", kURLErrorServerCertificateUntrusted,
            TrustResult::RecoverableTrustFailure},
        {"no delegate, CA in the system store", "https", Judge::NoDelegate, {}, ca, std::nullopt},
        {"no delegate, expired", "https-expired", Judge::NoDelegate, {}, ca, kURLErrorServerCertificateUntrusted},
        {"trusting anything still checks the host", "https-wrong-host", Judge::TrustAnything, {}, std::nullopt,
            kURLErrorServerCertificateUntrusted},
    };
    for (const TrustRow& row : rows) {
        SCOPED_TRACE(row.name);
        ScopedEnvironment store("SSL_CERT_FILE", row.systemStore);
        // SSL_CERT_DIR points at a folder that does not exist, so system trust can come only from
        // SSL_CERT_FILE.
        ScopedEnvironment folder("SSL_CERT_DIR", "/nonexistent");
        std::vector<Data> anchors;
        for (const auto& name : row.anchors)
            anchors.push_back(derOfPEM(server().certificate(name)));

        URLConnectionRecorder recorder;
        auto delegate = recorder.delegate();
        std::optional<TrustResult> evaluated;
        if (row.judge == Judge::NoDelegate) {
            // Without a challenge callback, the default check against the system store decides.
            delegate.willSendRequestForAuthenticationChallenge = nullptr;
        } else {
            delegate.willSendRequestForAuthenticationChallenge
                = [&](URLConnection&, URLAuthenticationChallenge& challenge) {
                      recorder.note("challenge");
                      EXPECT_EQ(challenge.authenticationMethod, kAuthenticationMethodServerTrust);
                      EXPECT_EQ(challenge.host, "127.0.0.1");
                      EXPECT_EQ(challenge.port, server().port(row.listener));
                      EXPECT_FALSE(challenge.serverTrust.certificateChain().empty());
                      if (row.judge == Judge::Offer)
                          return AuthChallengeDisposition::PerformDefaultHandling;
                      if (row.judge == Judge::TrustAnything)
                          return AuthChallengeDisposition::UseCredential;
                      challenge.serverTrust.setAnchorCertificates(anchors);
                      evaluated = challenge.serverTrust.evaluate();
                      // Unspecified is the passing result here. Any other result cancels the
                      // challenge.
                      return *evaluated == TrustResult::Unspecified ? AuthChallengeDisposition::UseCredential
                                                                    : AuthChallengeDisposition::CancelChallenge;
                  };
        }
        URLRequest secure = request("/echo", row.listener);
        secure.HTTPMethod = "POST";
        secure.HTTPBody = bytes("secret");
        auto connection = URLConnection::start(secure, delegate);
        ASSERT_TRUE(runUntilDone(recorder));
        if (row.judge != Judge::NoDelegate) {
            EXPECT_EQ(recorder.events.front(), "challenge");
        }
        if (row.judge == Judge::Pin) {
            EXPECT_EQ(evaluated, row.evaluation);
        }
        if (row.failure) {
            ASSERT_TRUE(recorder.error);
            EXPECT_EQ(recorder.error->code(), *row.failure) << recorder.error->toString();
            EXPECT_FALSE(recorder.response); // nothing was sent, so nothing came back
        } else {
            EXPECT_FALSE(recorder.error) << recorder.error->toString();
            EXPECT_EQ(echoed(recorder.body, "bodyLength"), "6");
        }
    }
}

TEST_F(URLConnectionTest, ReadsCertificatesFromPEMAndDER)
{
    VEMO_REQUIRE_TEST_CERTS(server());
    // The chain file holds two certificates, and the second must equal the DER of the
    // intermediate.
    auto chain = certificatesFromPEMFile(server().certificate("intermediate-leaf-chain.pem"));
    ASSERT_TRUE(chain);
    ASSERT_EQ(chain->size(), 2u);
    EXPECT_EQ((*chain)[1], derOfPEM(server().certificate("intermediate.pem")));
    for (const Data& der : *chain)
        EXPECT_TRUE(isCertificateData(der));

    Data truncated((*chain)[0].begin(), (*chain)[0].end() - 1);
    Data padded = (*chain)[0];
    padded.push_back(0);
    // A copy one byte short and a copy one byte longer are both refused, so the DER must fill the
    // data exactly.
    EXPECT_FALSE(isCertificateData(truncated));
    EXPECT_FALSE(isCertificateData(padded));
    EXPECT_FALSE(isCertificateData(bytes("not a certificate")));

    auto key = certificatesFromPEMFile(server().certificate("leaf.key"));
    ASSERT_FALSE(key);
    // A key file has no certificate, so the description names it. A missing file gives ENOENT.
    EXPECT_EQ(key.error().localizedDescription(), "No certificate in " + server().certificate("leaf.key"));
    EXPECT_EQ(certificatesFromPEMFile("/nonexistent.pem").error().code(), ENOENT);
}

TEST_F(URLConnectionTest, AReusedConnectionIsJudgedByEachDelegate)
{
    VEMO_REQUIRE_TEST_CERTS(server());
    ScopedEnvironment store("SSL_CERT_FILE", server().certificate("ca.pem"));
    // The first exchange trusts the system store, which holds the test CA; the second pins an
    // unrelated CA and must not ride on the first one's judgement.
    URLConnectionRecorder first;
    exchange(request("/echo", "https"), first);
    ASSERT_FALSE(first.error) << first.error->toString();

    Data unrelated = derOfPEM(server().certificate("other-ca.pem"));
    URLConnectionRecorder second;
    auto delegate = second.delegate();
    int challenges = 0;
    delegate.willSendRequestForAuthenticationChallenge = [&](URLConnection&, URLAuthenticationChallenge& challenge) {
        ++challenges;
        challenge.serverTrust.setAnchorCertificates({unrelated});
        return challenge.serverTrust.evaluate() == TrustResult::Unspecified ? AuthChallengeDisposition::UseCredential
                                                                            : AuthChallengeDisposition::CancelChallenge;
    };
    auto connection = URLConnection::start(request("/echo", "https"), delegate);
    ASSERT_TRUE(runUntilDone(second));
    // Exactly one challenge shows that the reused connection was judged again by this delegate.
    EXPECT_EQ(challenges, 1);
    ASSERT_TRUE(second.error);
    EXPECT_EQ(second.error->code(), kURLErrorSecureConnectionFailed);
}

TEST_F(URLConnectionTest, SendsSynchronouslyWithoutRunningTheCallersLoop)
{
    URLRequest post = request("/echo?x=1");
    post.HTTPMethod = "POST";
    post.HTTPBody = bytes("abc");
    // The synchronous send returns the response, the body and any error together in one
    // URLExchange.
    URLExchange result = URLConnection::sendSynchronousRequest(post);
    ASSERT_FALSE(result.error);
    ASSERT_TRUE(result.response);
    EXPECT_EQ(result.response->statusCode, 200);
    std::string body(result.body.begin(), result.body.end());
    EXPECT_EQ(echoed(body, "query"), "x=1");
    EXPECT_EQ(echoed(body, "bodyLength"), "3");

    URLExchange refused = URLConnection::sendSynchronousRequest(URLRequest(*URL::parse("http://127.0.0.1:1/")));
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code(), kURLErrorCannotConnectToHost);
    // A refused connection yields an error and no response.
    EXPECT_FALSE(refused.response);

    // From inside a delegate call of an asynchronous connection on this thread.
    URLConnectionRecorder recorder;
    auto delegate = recorder.delegate();
    std::optional<URLExchange> nested;
    delegate.didReceiveResponse = [&](URLConnection&, const HTTPURLResponse&) {
        // The inner exchange runs to its end inside the outer delegate call. Afterward the outer
        // download must still arrive whole, 100000 bytes.
        nested = URLConnection::sendSynchronousRequest(request("/status/201?body=inner"));
    };
    auto connection = URLConnection::start(request("/large?bytes=100000"), delegate);
    ASSERT_TRUE(runUntilDone(recorder));
    EXPECT_FALSE(recorder.error);
    ASSERT_TRUE(nested && nested->response);
    EXPECT_EQ(nested->response->statusCode, 201);
    EXPECT_EQ(std::string(nested->body.begin(), nested->body.end()), "inner");
    EXPECT_EQ(recorder.body.size(), 100000u);
}

namespace {

// The calling thread's RunLoop, counting the timers that are armed.
class CountingLoop final : public EventLoop {
public:
    bool isCurrent() const noexcept override { return inner_.isCurrent(); }
    void post(std::function<void()> function) override { inner_.post(std::move(function)); }
    Subscription addTimer(Duration interval, bool repeats, std::function<void()> function) override
    {
        // armed is shared by the firing lambda and the cancelling one, so each timer is counted
        // down at most once. A one-shot timer counts down when it fires; a repeating one only when
        // its Subscription is reset.
        auto armed = std::make_shared<bool>(true);
        ++armedTimers;
        auto timer = std::make_shared<Subscription>(
            inner_.addTimer(interval, repeats, [this, armed, repeats, function = std::move(function)] {
                if (!repeats && *armed) {
                    *armed = false;
                    --armedTimers;
                }
                function();
            }));
        // The action of the returned Subscription disarms the timer if it is still armed and then
        // resets the inner timer.
        return Subscription([this, armed, timer] {
            if (*armed) {
                *armed = false;
                --armedTimers;
            }
            timer->reset();
        });
    }
    Subscription watch(int fd, IOEvents events, std::function<void(IOEvents)> function) override
    {
        return inner_.watch(fd, events, std::move(function));
    }
    bool updateWatch(const Subscription& watch, IOEvents events) override { return inner_.updateWatch(watch, events); }

    int armedTimers = 0;

private:
    // Bound when the object is built, to the building thread's RunLoop.
    RunLoop& inner_ = RunLoop::current();
};

} // namespace

TEST_F(URLConnectionTest, AnIdleLoopArmsNoTimer)
{
    auto loop = std::make_shared<CountingLoop>();
    // From here on, this thread's connections arm their timers through the counting loop. The 30 s
    // timeout gives each exchange an idle timer to arm.
    EventLoop::setCurrent(loop);
    for (int i = 0; i < 3; ++i) {
        URLConnectionRecorder recorder;
        URLRequest sending = request("/echo");
        sending.timeoutInterval = 30;
        exchange(sending, recorder);
        EXPECT_FALSE(recorder.error);
    }
    runFor(100ms);
    // After three exchanges and 100 ms of idle loop, no timer may be left armed.
    EXPECT_EQ(loop->armedTimers, 0);
    // The thread's loop is reset at the end so that later tests do not use the counting loop.
    EventLoop::setCurrent(nullptr);
}

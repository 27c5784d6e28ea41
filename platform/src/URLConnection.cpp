/*
 * Runs HTTP and HTTPS requests through libcurl's multi interface on the calling thread's event
 * loop and reports each stage to a delegate. start builds the connection's Impl and posts send,
 * which opens the body, configures an easy handle and hands it to the loop's Engine. The Engine
 * turns libcurl's socket and timer requests into loop watches and one timer, calls libcurl when
 * they fire, and passes each finished transfer to transferDone. Impl's static callbacks turn
 * libcurl events into delegate calls, including TLS trust judging. Redirects are followed here
 * rather than by libcurl, each as a new transfer. end reports the outcome once and then drops the
 * delegate.
 */
#include "vemo/platform/URLConnection.h"

#include "HTTPText_p.h"
#include "OpenSSLHandles_p.h"
#include "vemo/core/EventLoop.h"
#include "vemo/core/Log.h"
#include "vemo/core/RunLoop.h"
#include "vemo/core/Text.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <curl/curl.h>
#include <map>
#include <mutex>
#include <openssl/ssl.h>
#include <thread>
#include <vector>

namespace vemo {
namespace {

using Clock = EventLoop::Clock;

// Redirects followed before the exchange fails; enough for any honest chain.
constexpr int kMaximumRedirects = 16;
// libcurl's receive and send buffers: large enough that a fast local transfer is not held up by
// the number of callbacks, small enough that memory stays flat.
constexpr long kBufferSize = 256 * 1024;

// These deleters let unique_ptr free each libcurl object with its matching cleanup function.
struct CurlEasyFree {
    void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
struct CurlSlistFree {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
struct CurlMultiFree {
    void operator()(CURLM* multi) const noexcept { curl_multi_cleanup(multi); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyFree>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistFree>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiFree>;

// curl_global_init runs once per process, however many threads create engines.
void initialiseCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The SSL object slot that records which connection's delegate judged the server's chain, so a
// connection that reuses it for another delegate asks that one too.
int approverIndex()
{
    // The slot is allocated once, on first use, and shared by all connections; onVerifyPeer writes
    // it and onPrerequest reads it.
    static int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Serials start at 1, so no connection's serial ever equals the null pointer stored for a refused
// chain.
std::atomic<std::uintptr_t> nextSerial {1};

Error urlError(std::int64_t code, std::string description)
{
    return Error(kURLErrorDomain, code, std::move(description));
}

// Maps libcurl results to URL error codes; any result not listed becomes kURLErrorUnknown. A
// transfer aborted by onProgress or onPrerequest arrives as CURLE_ABORTED_BY_CALLBACK.
std::int64_t codeFor(CURLcode result)
{
    switch (result) {
    case CURLE_UNSUPPORTED_PROTOCOL:
        return kURLErrorUnsupportedURL;
    case CURLE_URL_MALFORMAT:
        return kURLErrorBadURL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return kURLErrorCannotFindHost;
    case CURLE_COULDNT_CONNECT:
        return kURLErrorCannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT:
        return kURLErrorTimedOut;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2_STREAM:
        return kURLErrorNetworkConnectionLost;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_BAD_CONTENT_ENCODING:
        return kURLErrorBadServerResponse;
    case CURLE_TOO_MANY_REDIRECTS:
        return kURLErrorHTTPTooManyRedirects;
    case CURLE_SEND_FAIL_REWIND:
        return kURLErrorRequestBodyStreamExhausted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
        return kURLErrorSecureConnectionFailed;
    case CURLE_PEER_FAILED_VERIFICATION:
        return kURLErrorServerCertificateUntrusted;
    case CURLE_ABORTED_BY_CALLBACK:
        return kURLErrorCancelled;
    default:
        return kURLErrorUnknown;
    }
}

// Scheme and host are compared in lowercase and ports via portOrDefault; any difference counts as
// a new origin.
bool sameOrigin(const URL& a, const URL& b)
{
    return a.lowercaseScheme() == b.lowercaseScheme() && a.lowercaseHost() == b.lowercaseHost()
        && a.portOrDefault() == b.portOrDefault();
}

// The request that follows a redirect, as browsers and other platforms make it.
std::optional<URLRequest> redirectRequest(const URLRequest& request, int status, std::string_view location)
{
    // A relative Location resolves against the request's URL; a target that does not parse or is
    // not absolute gives no redirect, and the response is then delivered as it is.
    std::optional<URL> target = URL::parse(location, request.url);
    if (!target || !target->isAbsolute())
        return std::nullopt;
    URLRequest next = request;
    next.url = *target;
    // For 301, 302 and 303, a method other than GET or HEAD becomes GET and loses its body and
    // body headers: a POST answered with 302 is sent again as a bodiless GET, while a PUT answered
    // with 307 stays a PUT with its body.
    if ((status == 301 || status == 302 || status == 303) && next.HTTPMethod != "GET" && next.HTTPMethod != "HEAD") {
        next.HTTPMethod = "GET";
        next.HTTPBody.reset();
        next.HTTPBodyFilePath.reset();
        next.setValueForHTTPHeaderField(std::nullopt, "Content-Type");
        next.setValueForHTTPHeaderField(std::nullopt, "Content-Length");
    }
    // Credentials are not carried to another scheme, host or port.
    if (!sameOrigin(request.url, next.url))
        next.setValueForHTTPHeaderField(std::nullopt, "Authorization");
    return next;
}

class Engine;

} // namespace

// Holds all state of one connection across its redirects. It is touched only on the engine's loop
// thread, except `cancelled`, which cancel may set from any thread.
struct URLConnection::Impl {
    std::shared_ptr<Engine> engine;
    URLConnection* owner = nullptr;
    // Each Impl takes the next serial when constructed; onVerifyPeer stores it on an SSL object to
    // mark who approved that chain.
    std::uintptr_t serial = nextSerial++;
    URLRequest originalRequest;
    // The request of the redirect being followed, if any (so a body is held once, not twice).
    std::optional<URLRequest> redirectedRequest;
    const URLRequest& currentRequest() const noexcept
    {
        return redirectedRequest ? *redirectedRequest : originalRequest;
    }
    URLConnectionDelegate delegate;

    // One easy handle serves every transfer of the connection; configure resets it for each
    // redirect instead of making a new one.
    CurlEasy easy;
    CurlSlist headers;
    // libcurl writes its detailed message here; configure clears it before each transfer, and
    // transferDone prefers it to the generic text.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::unique_ptr<InputStream> body;
    // The length the request announces for its body (its Content-Length field when it sets one,
    // else the file's size when it was opened), and how much of it the stream has handed over.
    std::int64_t bodyLength = 0;
    std::int64_t bodyRead = 0;
    // Whether any body byte has been read since the body was opened; onSeek reopens the body only
    // when this is set.
    bool bodyStarted = false;

    // The response being read: its header fields, whether it has been handed on, and where a
    // redirect the delegate chose to follow leads.
    std::vector<std::pair<std::string, std::string>> headerFields;
    int status = 0;
    // Set once the final response has gone to the delegate; later header lines are trailers and
    // later uploads are not reported.
    bool responseDelivered = false;
    std::optional<HTTPURLResponse> response;
    // Set by headersComplete when a redirect will be followed; onWrite discards that response's
    // body, and transferDone sends this request once the transfer ends.
    std::optional<URLRequest> redirectTo;
    // Counts every redirect of the connection and is never reset by configure, so
    // kMaximumRedirects bounds the whole chain.
    int redirects = 0;
    // The upload total last told to the delegate; reportUpload tells only the growth beyond it.
    std::int64_t uploadReported = 0;

    // Zero means no idle limit: armIdleTimer then does nothing and no connect timeout is set.
    std::chrono::steady_clock::duration idleLimit {};
    Clock::time_point lastActivity;
    Subscription idleTimer;

    // A failure found by this layer (trust refused, body unreadable, idle) that explains libcurl's
    // error better than its own message.
    std::optional<Error> failure;
    // Atomic because cancel sets it from other threads, while the loop thread reads it in every
    // callback.
    std::atomic<bool> cancelled = false;
    // True while the easy handle sits in the multi handle, from Engine::add until Engine::detach.
    bool inMulti = false;
    bool ended = false;
    // Depth of delegate calls now running, so the delegate is never destroyed while one of its
    // functions executes.
    int delegateCalls = 0;

    Impl(URLRequest request, URLConnectionDelegate delegate)
        : originalRequest(std::move(request))
        , delegate(std::move(delegate))
    {
    }

    bool live() const noexcept { return !cancelled && !ended; }
    void touch() noexcept { lastActivity = Clock::now(); }

    // Calls a delegate member when it is offered and the connection still runs.
    template <typename Function, typename... Arguments> void tell(Function& function, Arguments&&... arguments)
    {
        // Every delegate call is skipped once the connection is cancelled or ended, so no event
        // follows the final one.
        if (!function || !live())
            return;
        ++delegateCalls;
        function(*owner, std::forward<Arguments>(arguments)...);
        --delegateCalls;
    }
    // The same for a member that answers: `fallback` when it is not offered or the connection
    // has ended.
    template <typename Answer, typename Function, typename... Arguments>
    Answer ask(Answer fallback, Function& function, Arguments&&... arguments)
    {
        if (!function || !live())
            return fallback;
        ++delegateCalls;
        Answer answer = function(*owner, std::forward<Arguments>(arguments)...);
        --delegateCalls;
        return answer;
    }

    // Lets the delegate go once the connection has ended and no delegate call is running.
    void releaseDelegateIfDone()
    {
        // The delegate moves into a local so the member is already empty when its functions are
        // destroyed. When this is skipped because a call is running, end, transferDone or
        // finishTransfers calls it again later.
        if ((ended || cancelled) && delegateCalls == 0) {
            URLConnectionDelegate released = std::move(delegate);
            delegate = {};
        }
    }

    void send(const std::shared_ptr<URLConnection>& self, bool bodyAgain);
    Result<void> configure();
    Result<void> openBody(bool again);
    bool judgeServerTrust(STACK_OF(X509) * chain, X509* leaf);
    void headersComplete();
    void reportUpload(std::int64_t sent);
    void armIdleTimer(Clock::duration after);
    void transferDone(CURLcode result);
    void end(std::optional<Error> error);

    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static size_t onWrite(char* data, size_t size, size_t count, void* self);
    static size_t onRead(char* data, size_t size, size_t count, void* self);
    static int onSeek(void* self, curl_off_t offset, int origin);
    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded);
    static int onPrerequest(void* self, char*, char*, int, int);
    static CURLcode onSSLContext(CURL*, void* sslContext, void* self);
    static int onVerifyPeer(X509_STORE_CTX* context, void* self);
};

namespace {

// One libcurl multi handle per event loop: it owns the connection cache shared by that loop's
// transfers, and is driven by descriptor watches and one timer of the loop.
class Engine : public std::enable_shared_from_this<Engine> {
public:
    // The engine of the calling thread's current loop.
    static std::shared_ptr<Engine> current()
    {
        // Each thread keeps one engine, replaced when the thread's current loop changes; the old
        // engine lives on while its transfers still hold it.
        thread_local std::shared_ptr<Engine> engine;
        EventLoop& loop = EventLoop::current();
        if (!engine || engine->loop_.get() != &loop)
            engine = std::shared_ptr<Engine>(new Engine(loop.shared_from_this()));
        return engine;
    }

    // The multi handle goes first: its cleanup calls onSocket with CURL_POLL_REMOVE, which needs
    // watches_ still in place, and only then are the watches and timer dropped.
    ~Engine()
    {
        // Transfers still running hold the engine, so none is left here; the multi handle's cleanup
        // calls back to drop its sockets, which needs the maps still in place.
        multi_.reset();
        watches_.clear();
        timer_.reset();
    }

    EventLoop& loop() const noexcept { return *loop_; }

    // The running_ entry holds the connection strongly, which keeps it alive while libcurl owns
    // its transfer. If adding fails, the entry is undone and the connection ends with libcurl's
    // error.
    void add(const std::shared_ptr<URLConnection>& connection, URLConnection::Impl& impl)
    {
        running_[impl.easy.get()] = {connection, &impl};
        impl.inMulti = true;
        CURLMcode added = curl_multi_add_handle(multi_.get(), impl.easy.get());
        if (added != CURLM_OK) {
            impl.inMulti = false;
            running_.erase(impl.easy.get());
            impl.end(urlError(kURLErrorUnknown, curl_multi_strerror(added)));
        }
    }

    // Takes the transfer out of the multi handle, now or (inside libcurl) once libcurl returns.
    void remove(URLConnection::Impl& impl)
    {
        // A transfer that was never added, or was already detached, needs nothing.
        if (!impl.inMulti)
            return;
        // Inside curl_multi_socket_action the handle is not removed; finishTransfers detaches it
        // after libcurl returns.
        if (driving_ > 0) {
            removals_.push_back(impl.easy.get());
            return;
        }
        detach(impl.easy.get());
    }

    bool driving() const noexcept { return driving_ > 0; }

private:
    // A transfer libcurl is running, with the strong reference that keeps its connection alive
    // until detach.
    struct Running {
        std::shared_ptr<URLConnection> connection;
        URLConnection::Impl* impl = nullptr;
    };

    explicit Engine(std::shared_ptr<EventLoop> loop)
        : loop_(std::move(loop))
    {
        initialiseCurl();
        multi_.reset(curl_multi_init());
        // libcurl reports through these callbacks which sockets to watch and when it next needs a
        // timeout call, with the engine as their data.
        curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETFUNCTION, &Engine::onSocket);
        curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi_.get(), CURLMOPT_TIMERFUNCTION, &Engine::onTimer);
        curl_multi_setopt(multi_.get(), CURLMOPT_TIMERDATA, this);
    }

    // Takes the transfer out of the multi handle; the caller holds the connection from then on.
    Running detach(CURL* easy)
    {
        auto found = running_.find(easy);
        if (found == running_.end())
            return {};
        Running running = std::move(found->second);
        running_.erase(found);
        // The running_ entry is erased before curl_multi_remove_handle, and the caller takes over
        // the connection reference it held.
        curl_multi_remove_handle(multi_.get(), easy);
        running.impl->inMulti = false;
        return running;
    }

    // libcurl asks for one socket to be watched for reading, writing or both, or to be forgotten.
    // An existing watch is updated in place, otherwise a new one is made. Hangup is passed on as
    // readable, so libcurl reads and sees the connection close.
    static int onSocket(CURL*, curl_socket_t socket, int what, void* self, void*)
    {
        auto& engine = *static_cast<Engine*>(self);
        if (what == CURL_POLL_REMOVE) {
            engine.watches_.erase(socket);
            return 0;
        }
        IOEvents events = IOEvents::None;
        if (what & CURL_POLL_IN)
            events = events | IOEvents::Read;
        if (what & CURL_POLL_OUT)
            events = events | IOEvents::Write;
        auto found = engine.watches_.find(socket);
        if (found != engine.watches_.end()) {
            engine.loop_->updateWatch(found->second, events);
        } else {
            // The watch is stored in watches_, which the engine's destructor clears, so the
            // captured engine reference is used only while that watch exists.
            engine.watches_.emplace(socket, engine.loop_->watch(socket, events, [&engine, socket](IOEvents ready) {
                int flags = 0;
                if (any(ready & (IOEvents::Read | IOEvents::Hangup)))
                    flags |= CURL_CSELECT_IN;
                if (any(ready & IOEvents::Write))
                    flags |= CURL_CSELECT_OUT;
                if (any(ready & IOEvents::Error))
                    flags |= CURL_CSELECT_ERR;
                engine.drive(socket, flags);
            }));
        }
        return 0;
    }

    // A negative time cancels the timeout; any other value replaces the previous timer, so at most
    // one is pending.
    static int onTimer(CURLM*, long milliseconds, void* self)
    {
        auto& engine = *static_cast<Engine*>(self);
        if (milliseconds < 0) {
            engine.timer_.reset();
            return 0;
        }
        engine.timer_ = engine.loop_->addTimer(
            std::chrono::milliseconds(milliseconds), false, [&engine] { engine.drive(CURL_SOCKET_TIMEOUT, 0); });
        return 0;
    }

    void drive(curl_socket_t socket, int flags)
    {
        // A delegate that runs the loop again from inside a libcurl callback must not re-enter
        // libcurl; the readiness is seen again on the next turn of the outer loop.
        if (driving_ > 0)
            return;
        // Whatever the callbacks below do, the engine outlives this call.
        auto keep = shared_from_this();
        int stillRunning = 0;
        ++driving_;
        curl_multi_socket_action(multi_.get(), socket, flags, &stillRunning);
        --driving_;
        // Runs after driving_ is back at zero, so the removals it makes call libcurl directly.
        finishTransfers();
    }

    void finishTransfers()
    {
        // Removals deferred during the call go first; once the delegate is released, the Running
        // value leaves scope here and may destroy the connection.
        for (CURL* easy : std::exchange(removals_, {})) {
            Running running = detach(easy);
            if (running.impl)
                running.impl->releaseDelegateIfDone();
        }
        int queued = 0;
        // Only finished transfers are handled. A transfer detached by a removal above is no longer
        // in running_, so detach returns an empty Running and it is skipped.
        while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            CURL* easy = message->easy_handle;
            CURLcode result = message->data.result;
            Running running = detach(easy);
            if (running.connection)
                running.impl->transferDone(result);
        }
    }

    std::shared_ptr<EventLoop> loop_;
    CurlMulti multi_;
    std::map<curl_socket_t, Subscription> watches_;
    Subscription timer_;
    std::map<CURL*, Running> running_;
    std::vector<CURL*> removals_;
    int driving_ = 0;
};

} // namespace

Result<void> URLConnection::Impl::openBody(bool again)
{
    // Each send starts the body afresh: no stream, nothing read, nothing started.
    body.reset();
    bodyStarted = false;
    bodyRead = 0;
    const URLRequest& request = currentRequest();
    // An in-memory body needs no stream; configure points libcurl at its bytes.
    if (request.HTTPBody) {
        bodyLength = static_cast<std::int64_t>(request.HTTPBody->size());
        return {};
    }
    if (!request.HTTPBodyFilePath) {
        bodyLength = 0;
        return {};
    }
    // Sending again, for a redirect or a rewind, gets a new stream from the delegate; without
    // needNewBodyStream the fallback is null, and the send fails as exhausted.
    if (again) {
        auto stream = ask(std::unique_ptr<InputStream>(), delegate.needNewBodyStream, request);
        if (!stream)
            return urlError(kURLErrorRequestBodyStreamExhausted,
                "The request body had to be sent again and no new body stream was supplied");
        body = std::move(stream);
        return {};
    }
    auto stream = InputStream::fromFile(*request.HTTPBodyFilePath);
    if (!stream) {
        int errnum = static_cast<int>(stream.error().code());
        // A missing file maps to kURLErrorFileDoesNotExist and every other open failure to
        // kURLErrorNoPermissionsToReadFile; the stream's error is kept as the cause.
        return Error(kURLErrorDomain, errnum == ENOENT ? kURLErrorFileDoesNotExist : kURLErrorNoPermissionsToReadFile,
            "The request body cannot be read: " + stream.error().localizedDescription(), stream.error());
    }
    body = std::move(*stream);
    // The file's length, or 0 when the stream cannot tell, is replaced by a Content-Length field
    // if there is one. "1024" gives 1024; "12a" fails the end check and "-5" fails the sign check.
    bodyLength = static_cast<std::int64_t>(body->length().value_or(0));
    if (auto announced = request.valueForHTTPHeaderField("Content-Length")) {
        std::int64_t length = -1;
        auto [end, error] = std::from_chars(announced->data(), announced->data() + announced->size(), length);
        if (error != std::errc() || end != announced->data() + announced->size() || length < 0)
            return urlError(kURLErrorBadURL, "The request's Content-Length field is not a byte count: " + *announced);
        bodyLength = length;
    }
    return {};
}

// Opens the body (asking for a new stream when it is sent again), sets the transfer up for the
// current request, with the idle limit of that request, and hands it to libcurl.
void URLConnection::Impl::send(const std::shared_ptr<URLConnection>& self, bool bodyAgain)
{
    // The body is opened before configure, which reads bodyLength for the announced size.
    if (auto opened = openBody(bodyAgain); !opened) {
        end(opened.error());
        return;
    }
    // Returns quietly when the delegate cancelled from needNewBodyStream.
    if (!live()) {
        releaseDelegateIfDone(); // cancelled from needNewBodyStream
        return;
    }
    if (auto configured = configure(); !configured) {
        end(configured.error());
        return;
    }
    // The idle clock starts at the moment of sending, with a timer for the full limit.
    touch();
    idleTimer.reset();
    armIdleTimer(idleLimit);
    engine->add(self, *this);
}

Result<void> URLConnection::Impl::configure()
{
    const URLRequest& request = currentRequest();
    // curl_easy_reset clears every option of the previous transfer, so nothing carries over from
    // one redirect to the next.
    if (!easy)
        easy.reset(curl_easy_init());
    else
        curl_easy_reset(easy.get());
    if (!easy)
        return urlError(kURLErrorUnknown, "libcurl could not make a transfer");
    CURL* handle = easy.get();
    // Per-response state is cleared here, while redirects keeps counting.
    errorBuffer[0] = '\0';
    headerFields.clear();
    status = 0;
    responseDelivered = false;
    response.reset();
    uploadReported = 0;

    // libcurl copies string options such as the URL, so this local string may go out of scope
    // after the call.
    std::string address = request.url.absoluteString();
    curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
    // Only HTTP and HTTPS are allowed, for this URL and any later one.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // The private pointer ties the handle to this Impl.
    curl_easy_setopt(handle, CURLOPT_PRIVATE, this);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    // NOSIGNAL keeps libcurl from using signals for its timeouts, which is needed when transfers
    // run on several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // HTTP/2 is tried over TLS only; plain HTTP stays on HTTP/1.1.
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    // libcurl must not follow redirects itself: headersComplete and transferDone follow them, so
    // the delegate sees each one.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    // A proxy's CONNECT response then never reaches onHeader, where it would be taken for the
    // server's response.
    curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kBufferSize);
    curl_easy_setopt(handle, CURLOPT_UPLOAD_BUFFERSIZE, kBufferSize);
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);

    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Impl::onWrite);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
    // Progress reporting is switched on so onProgress runs and can abort the transfer.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &Impl::onProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
    // The prerequest callback runs before each request goes out, on a new connection or a reused
    // one, where onPrerequest judges reused TLS sessions.
    curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, &Impl::onPrerequest);
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, this);

    // Trust: libcurl checks the host name; the chain is judged by the delegate or against the
    // system store in onVerifyPeer. Debian's libcurl has a CA folder compiled in; clearing it (and
    // the bundle) keeps libcurl from trusting anything on its own.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
    // The SSL context callback installs onVerifyPeer as OpenSSL's whole chain check.
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &Impl::onSSLContext);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, this);

    // The idle limit comes from timeoutInterval in seconds and also bounds connecting: 2.5 gives
    // 2500 ms, and 0.0004 rounds up to 1 ms.
    idleLimit = request.timeoutInterval > 0
        ? std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(request.timeoutInterval))
        : Clock::duration::zero();
    if (idleLimit > Clock::duration::zero()) {
        long milliseconds = static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(idleLimit).count());
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, milliseconds));
    }

    const std::string& method = request.HTTPMethod;
    bool hasBody = request.HTTPBody || request.HTTPBodyFilePath;
    // HEAD fetches no body. A request with a body, or any POST, goes as POST with the method name
    // put back when it differs, so a PUT with a body is sent as PUT. Any other method without a
    // body is named as it is.
    if (method == "HEAD") {
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else if (hasBody || method == "POST") {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        if (request.HTTPBody) {
            // libcurl does not copy POSTFIELDS; the bytes stay owned by the current request, held
            // in this Impl until the transfer ends.
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.HTTPBody->data());
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.HTTPBody->size()));
        } else if (request.HTTPBodyFilePath) {
            curl_easy_setopt(handle, CURLOPT_READFUNCTION, &Impl::onRead);
            curl_easy_setopt(handle, CURLOPT_READDATA, this);
            curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, &Impl::onSeek);
            curl_easy_setopt(handle, CURLOPT_SEEKDATA, this);
            // Announcing bodyLength sends a Content-Length field, and onRead holds the file to
            // exactly that many bytes.
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bodyLength));
        } else {
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(0));
        }
        if (method != "POST")
            curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method != "GET") {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    // curl_slist_append returns the list's head, which replaces the owned pointer without freeing
    // it; if an append fails, the list is kept and that line is dropped.
    CurlSlist list;
    auto append = [&](const std::string& line) {
        if (curl_slist* grown = curl_slist_append(list.get(), line.c_str())) {
            (void)list.release();
            list.reset(grown);
        }
    };
    for (const auto& [name, value] : request.headerFields)
        append(value.empty() ? name + ";" : name + ": " + value);
    // libcurl would label every body a form; a body is what its sender says it is.
    if (hasBody && !request.valueForHTTPHeaderField("Content-Type"))
        append("Content-Type:");
    // libcurl does not copy the header list, so it is kept in the Impl for as long as the handle
    // uses it.
    headers = std::move(list);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    return {};
}

bool URLConnection::Impl::judgeServerTrust(STACK_OF(X509) * chain, X509* leaf)
{
    // The leaf comes first, then the other certificates the server sent, leaving out any copy of
    // the leaf.
    std::vector<Data> certificates;
    if (leaf)
        certificates.push_back(detail::derOf(leaf));
    for (int i = 0; chain && i < sk_X509_num(chain); ++i) {
        X509* certificate = sk_X509_value(chain, i);
        if (certificate != leaf && (!leaf || X509_cmp(certificate, leaf) != 0))
            certificates.push_back(detail::derOf(certificate));
    }
    std::string host = currentRequest().url.host().value_or("");
    ServerTrust trust(host, std::move(certificates));
    URLAuthenticationChallenge challenge {
        kAuthenticationMethodServerTrust, host, currentRequest().url.portOrDefault().value_or(443), trust};
    // The delegate judges first; when it offers no handler the default handling applies.
    auto disposition = ask(AuthChallengeDisposition::PerformDefaultHandling,
        delegate.willSendRequestForAuthenticationChallenge, challenge);
    // The delegate may have cancelled while answering, and then the chain is refused.
    if (!live())
        return false;
    switch (disposition) {
    case AuthChallengeDisposition::UseCredential:
        return true;
    case AuthChallengeDisposition::CancelChallenge:
        failure = urlError(kURLErrorSecureConnectionFailed,
            "The server trust challenge for " + host + " was cancelled; the connection was refused");
        return false;
    case AuthChallengeDisposition::PerformDefaultHandling:
        break;
    }
    std::string reason;
    // Default handling checks the same chain against the system's trust; Unspecified and Proceed
    // accept it.
    ServerTrust systemTrust(host, trust.certificateChain());
    TrustResult result = systemTrust.evaluate(&reason);
    if (result == TrustResult::Unspecified || result == TrustResult::Proceed)
        return true;
    // The reason is kept in failure, so transferDone reports it instead of libcurl's generic TLS
    // error.
    failure
        = urlError(kURLErrorServerCertificateUntrusted, "The certificate of " + host + " is not trusted: " + reason);
    return false;
}

int URLConnection::Impl::onVerifyPeer(X509_STORE_CTX* context, void* self)
{
    auto& impl = *static_cast<Impl*>(self);
    // OpenSSL's untrusted stack holds the chain as the server sent it, and the leaf is the
    // certificate being verified.
    bool accepted = impl.judgeServerTrust(X509_STORE_CTX_get0_untrusted(context), X509_STORE_CTX_get0_cert(context));
    // The SSL object records this connection's serial when the chain is accepted and null when
    // refused; onPrerequest compares it when a later transfer reuses the session.
    if (auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(context, SSL_get_ex_data_X509_STORE_CTX_idx())))
        SSL_set_ex_data(ssl, approverIndex(), accepted ? reinterpret_cast<void*>(impl.serial) : nullptr);
    // Setting the error makes OpenSSL fail the handshake with a reason that libcurl reports.
    X509_STORE_CTX_set_error(context, accepted ? X509_V_OK : X509_V_ERR_APPLICATION_VERIFICATION);
    return accepted ? 1 : 0;
}

CURLcode URLConnection::Impl::onSSLContext(CURL*, void* sslContext, void* self)
{
    // With the CA path and bundle cleared in configure, this callback alone decides which chains
    // pass.
    SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(sslContext), &Impl::onVerifyPeer, self);
    return CURLE_OK;
}

int URLConnection::Impl::onPrerequest(void* self, char*, char*, int, int)
{
    auto& impl = *static_cast<Impl*>(self);
    impl.touch();
    if (!impl.live())
        return CURL_PREREQFUNC_ABORT;
    // A reused TLS connection was judged for whichever connection opened it; this one's delegate
    // judges it too before the request goes out.
    curl_tlssessioninfo* session = nullptr;
    if (curl_easy_getinfo(impl.easy.get(), CURLINFO_TLS_SSL_PTR, &session) == CURLE_OK && session
        && session->backend == CURLSSLBACKEND_OPENSSL && session->internals) {
        auto* ssl = static_cast<SSL*>(session->internals);
        // A TLS session approved by another connection, or refused, is judged again for this
        // connection's delegate before its request is sent.
        if (SSL_get_ex_data(ssl, approverIndex()) != reinterpret_cast<void*>(impl.serial)) {
            X509* leaf = SSL_get0_peer_certificate(ssl);
            if (!impl.judgeServerTrust(SSL_get_peer_cert_chain(ssl), leaf)) {
                // Without a reason from judgeServerTrust, the abort is reported as cancelled.
                if (!impl.failure)
                    impl.failure = urlError(kURLErrorCancelled, "cancelled");
                return CURL_PREREQFUNC_ABORT;
            }
        }
    }
    return CURL_PREREQFUNC_OK;
}

size_t URLConnection::Impl::onHeader(char* data, size_t size, size_t count, void* self)
{
    auto& impl = *static_cast<Impl*>(self);
    // Returning anything other than this count makes libcurl abort the transfer, which is how a
    // cancelled connection stops.
    size_t length = size * count;
    impl.touch();
    if (!impl.live())
        return 0;
    // Trailers of a body already handed on are not a new response.
    if (impl.responseDelivered)
        return length;
    std::string_view line(data, length);
    // Each status line begins a new response, interim or redirect included, so earlier fields are
    // dropped. "HTTP/1.1 404 Not Found" gives 404, and "HTTP/2 200" gives 200; a code that does
    // not parse leaves the status at 0.
    if (line.starts_with("HTTP/")) {
        impl.headerFields.clear();
        impl.status = 0;
        std::size_t space = line.find(' ');
        if (space != std::string_view::npos) {
            std::string_view code = trimmedHTTPText(line.substr(space + 1)).substr(0, 3);
            std::from_chars(code.data(), code.data() + code.size(), impl.status);
        }
        return length;
    }
    std::string_view field = trimmedHTTPText(line);
    // The empty line ends a header block.
    if (field.empty()) {
        impl.headersComplete();
        return impl.live() ? length : 0;
    }
    // Lines without a colon are skipped.
    std::size_t colon = field.find(':');
    if (colon != std::string_view::npos)
        impl.headerFields.emplace_back(std::string(trimmedHTTPText(field.substr(0, colon))),
            std::string(trimmedHTTPText(field.substr(colon + 1))));
    return length;
}

void URLConnection::Impl::reportUpload(std::int64_t sent)
{
    // A total below the last one means the body is being sent again; counting restarts so the next
    // step is measured from zero.
    if (sent < uploadReported)
        uploadReported = 0; // sent again from the start
    if (sent > uploadReported) {
        // With 4096 bytes already reported and 10000 sent, the delegate hears of a step of 5904
        // bytes.
        std::int64_t step = sent - uploadReported;
        uploadReported = sent;
        tell(delegate.didSendBodyData, step, sent, bodyLength);
    }
}

void URLConnection::Impl::headersComplete()
{
    if (status < 200 || redirectTo)
        return; // an interim response (100 Continue), or the end of a redirect being dropped
    // The last upload total is reported before the response, so progress events never follow
    // didReceiveResponse.
    curl_off_t sent = 0;
    if (curl_easy_getinfo(easy.get(), CURLINFO_SIZE_UPLOAD_T, &sent) == CURLE_OK)
        reportUpload(sent);
    // The collected fields move into the response and the vector is cleared for any later block.
    HTTPURLResponse response {currentRequest().url, status, std::move(headerFields)};
    headerFields.clear();
    bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    auto location = response.valueForHTTPHeaderField("Location");
    // Only redirect statuses that carry a Location are followed; a redirect without one is
    // delivered as a response.
    if (redirect && location) {
        if (auto proposed = redirectRequest(currentRequest(), status, *location)) {
            std::optional<URLRequest> next = std::move(proposed);
            // willSendRequest may change the request, or return none to refuse it, in which case
            // the redirect response is delivered. Without that handler, the proposed request is
            // followed.
            if (delegate.willSendRequest)
                next = ask(std::optional<URLRequest>(), delegate.willSendRequest, std::move(*next), response);
            if (!live())
                return;
            if (next) {
                // The transfer runs on, with its body discarded by onWrite; transferDone then
                // sends this request.
                redirectTo = std::move(next);
                return;
            }
        }
    }
    responseDelivered = true;
    this->response = response;
    tell(delegate.didReceiveResponse, response);
}

size_t URLConnection::Impl::onWrite(char* data, size_t size, size_t count, void* self)
{
    auto& impl = *static_cast<Impl*>(self);
    size_t length = size * count;
    impl.touch();
    if (!impl.live())
        return 0;
    // The body of a redirect being followed is accepted but not passed on.
    if (impl.redirectTo)
        return length; // the body of a redirect being followed
    impl.tell(impl.delegate.didReceiveData,
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), length));
    // A delegate that cancelled inside didReceiveData makes the short return abort the transfer.
    return impl.live() ? length : 0;
}

size_t URLConnection::Impl::onRead(char* data, size_t size, size_t count, void* self)
{
    auto& impl = *static_cast<Impl*>(self);
    if (!impl.live() || !impl.body)
        return CURL_READFUNC_ABORT;
    // A body file is sent as exactly the bytes announced: a file that changed size meanwhile
    // fails the exchange instead of sending other bytes than the request says.
    auto bodyChanged = [&](std::string what) {
        impl.failure = Error(kURLErrorDomain, kURLErrorRequestBodyStreamExhausted,
            "The request body " + what + " while it was sent; " + std::to_string(impl.bodyLength)
                + " bytes were announced");
        return CURL_READFUNC_ABORT;
    };
    // The read is capped at the bytes still announced: with a length of 1000, 900 already read and
    // a 65536-byte buffer, at most 100 are asked for.
    std::size_t wanted
        = std::min<std::uint64_t>(size * count, static_cast<std::uint64_t>(impl.bodyLength - impl.bodyRead));
    auto got = impl.body->read(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(data), wanted));
    if (!got) {
        impl.failure = Error(kURLErrorDomain, kURLErrorRequestBodyStreamExhausted,
            "The request body could not be read: " + got.error().localizedDescription(), got.error());
        return CURL_READFUNC_ABORT;
    }
    // A stream that ends before the announced length fails the exchange.
    if (*got == 0 && wanted > 0)
        return bodyChanged("ended after " + std::to_string(impl.bodyRead) + " bytes");
    impl.bodyRead += static_cast<std::int64_t>(*got);
    // Once the announced length is reached, one extra byte is read to check that the file has not
    // grown.
    if (impl.bodyRead == impl.bodyLength) {
        std::uint8_t extra = 0;
        auto more = impl.body->read(std::span<std::uint8_t>(&extra, 1));
        if (more && *more > 0)
            return bodyChanged("holds more bytes");
    }
    impl.bodyStarted = impl.bodyStarted || *got > 0;
    return *got;
}

int URLConnection::Impl::onSeek(void* self, curl_off_t offset, int origin)
{
    auto& impl = *static_cast<Impl*>(self);
    // Only a rewind to the start is supported, which libcurl asks for when it sends the body
    // again.
    if (offset != 0 || origin != SEEK_SET)
        return CURL_SEEKFUNC_CANTSEEK;
    // A body not read from yet is already at its start.
    if (!impl.bodyStarted)
        return CURL_SEEKFUNC_OK; // nothing read yet: already at the start
    // A rewind after reading reopens the body as if sending again, asking the delegate for a new
    // stream.
    if (auto opened = impl.openBody(true); !opened) {
        impl.failure = opened.error();
        return CURL_SEEKFUNC_FAIL;
    }
    return CURL_SEEKFUNC_OK;
}

int URLConnection::Impl::onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded)
{
    auto& impl = *static_cast<Impl*>(self);
    // Returning nonzero aborts the transfer, so a cancel set from another thread takes effect at
    // libcurl's next progress call.
    if (!impl.live())
        return 1;
    // Only upload movement counts as activity here; downloads are counted by onWrite and onHeader.
    if (uploaded != impl.uploadReported) {
        impl.touch();
        // Upload is reported only for the response still awaited, not after it or while a redirect
        // is being dropped.
        if (!impl.responseDelivered && !impl.redirectTo)
            impl.reportUpload(uploaded);
    }
    return impl.live() ? 0 : 1;
}

void URLConnection::Impl::armIdleTimer(Clock::duration after)
{
    if (idleLimit <= Clock::duration::zero())
        return;
    // The timer fires once. If there was activity since, it is armed again for the time left: with
    // a 30 s limit and 12 s since the last activity, it fires again in 18 s.
    idleTimer = engine->loop().addTimer(after, false, [this] {
        auto idle = Clock::now() - lastActivity;
        if (idle < idleLimit) {
            armIdleTimer(idleLimit - idle);
            return;
        }
        // A delegate that runs the loop again from inside a libcurl callback holds the transfer
        // still; the timeout is told once libcurl has returned, not in the middle of that call.
        if (engine->driving()) {
            armIdleTimer(idleLimit);
            return;
        }
        // The connection is held because remove can drop the engine's reference to it before end
        // runs.
        auto self = owner->shared_from_this();
        engine->remove(*this);
        end(urlError(kURLErrorTimedOut,
            "The request timed out: no data moved for "
                + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(idleLimit).count()) + " ms"));
    });
}

void URLConnection::Impl::transferDone(CURLcode result)
{
    auto self = owner->shared_from_this();
    // A cancelled connection ends without any delegate call; only its timer and delegate are
    // released.
    if (cancelled) {
        ended = true;
        idleTimer.reset();
        releaseDelegateIfDone();
        return;
    }
    if (result == CURLE_OK && redirectTo) {
        // The redirect count is checked before the next request is sent.
        if (++redirects > kMaximumRedirects) {
            end(urlError(kURLErrorHTTPTooManyRedirects, "Too many redirects"));
            return;
        }
        redirectedRequest = std::move(*redirectTo);
        redirectTo.reset();
        // A file body must be sent again from a new stream; an in-memory body is simply reused.
        send(self, currentRequest().HTTPBodyFilePath.has_value());
        return;
    }
    if (result != CURLE_OK) {
        // A reason found by this layer, such as refused trust or an unreadable body, replaces
        // libcurl's own error.
        if (failure) {
            end(*failure);
            return;
        }
        // libcurl's detailed message is used when there is one, else the generic text for its
        // result code.
        std::string message = errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(result));
        end(urlError(codeFor(result), std::move(message)));
        return;
    }
    // A transfer that finished without a final response, for example one with only interim
    // responses, fails.
    if (!responseDelivered) {
        end(urlError(kURLErrorBadServerResponse, "The server sent no response"));
        return;
    }
    end(std::nullopt);
}

void URLConnection::Impl::end(std::optional<Error> error)
{
    // The delegate's handlers may drop the last outside reference to the connection.
    auto self = owner->shared_from_this();
    idleTimer.reset();
    // A connection that has already ended or been cancelled reports nothing further, so the
    // outcome is told only once.
    if (!live()) {
        releaseDelegateIfDone();
        return;
    }
    if (error) {
        tell(delegate.didFailWithError, *error);
    } else {
        if (response)
            tell(delegate.willCacheResponse, *response); // the answer changes nothing here
        tell(delegate.didFinishLoading);
    }
    // ended is set only after the calls, because tell skips every call once the connection is no
    // longer live.
    ended = true;
    releaseDelegateIfDone();
}

URLConnection::URLConnection() = default;

URLConnection::~URLConnection() = default;

std::shared_ptr<URLConnection> URLConnection::start(URLRequest request, URLConnectionDelegate delegate)
{
    // The connection is created with new, since its constructor is private, and owned by the
    // shared_ptr that callers hold.
    std::shared_ptr<URLConnection> connection(new URLConnection());
    connection->impl_ = std::make_unique<Impl>(std::move(request), std::move(delegate));
    Impl& impl = *connection->impl_;
    // owner points back without owning, for callbacks that need the public object.
    impl.owner = connection.get();
    impl.engine = Engine::current();
    // The transfer begins on the loop, so that whoever starts it can finish setting up first and
    // no connection is added to libcurl from inside one of its callbacks.
    impl.engine->loop().post([connection] {
        // The connection may have been cancelled before the posted task ran.
        if (connection->impl_->live())
            connection->impl_->send(connection, false);
    });
    return connection;
}

void URLConnection::cancel()
{
    Impl& impl = *impl_;
    // From another thread, the atomic flag makes the loop thread's callbacks abort at once, and
    // the remaining work is posted to the loop.
    if (!impl.engine->loop().isCurrent()) {
        impl.cancelled = true;
        impl.engine->loop().post([self = shared_from_this()] { self->cancel(); });
        return;
    }
    auto self = shared_from_this();
    // wasLive reads only ended; a second cancel on the loop still returns early.
    bool wasLive = !impl.ended;
    impl.cancelled = true;
    impl.idleTimer.reset();
    if (!wasLive)
        return;
    impl.engine->remove(impl); // deferred while inside libcurl
    // If the handle left libcurl now, the connection is ended here; otherwise finishTransfers
    // detaches it later and releases the delegate.
    if (!impl.inMulti)
        impl.ended = true;
    impl.releaseDelegateIfDone();
}

const URLRequest& URLConnection::originalRequest() const noexcept
{
    return impl_->originalRequest;
}

const URLRequest& URLConnection::currentRequest() const noexcept
{
    return impl_->currentRequest();
}

// A ready-made needNewBodyStream that reopens the request's body file, giving null when there is
// no file or it cannot be opened.
std::unique_ptr<InputStream> URLConnection::reopenBodyFile(URLConnection&, const URLRequest& request)
{
    if (!request.HTTPBodyFilePath)
        return nullptr;
    auto stream = InputStream::fromFile(*request.HTTPBodyFilePath);
    return stream ? std::move(*stream) : nullptr;
}

URLExchange URLConnection::sendSynchronousRequest(const URLRequest& request)
{
    // The exchange is filled by the worker thread and read only after join.
    URLExchange exchange;
    // A thread and loop of its own: the caller's loop (and its libcurl handle, which may be in the
    // middle of a callback) is never touched.
    std::thread worker([&] {
        bool done = false;
        URLConnectionDelegate delegate;
        // Each delivered response replaces the previous one and starts its body afresh.
        delegate.didReceiveResponse = [&](URLConnection&, const HTTPURLResponse& response) {
            exchange.response = response;
            exchange.body.clear();
        };
        delegate.didReceiveData = [&](URLConnection&, std::span<const std::uint8_t> data) {
            exchange.body.insert(exchange.body.end(), data.begin(), data.end());
        };
        delegate.needNewBodyStream = &URLConnection::reopenBodyFile;
        delegate.didFinishLoading = [&](URLConnection&) { done = true; };
        // On failure only the error and any response received are kept; the body is cleared.
        delegate.didFailWithError = [&](URLConnection&, const Error& error) {
            exchange.error = error;
            exchange.body.clear();
            done = true;
        };
        auto connection = start(request, std::move(delegate));
        // The worker's loop runs until the connection finishes or fails, with no time limit of its
        // own.
        RunLoop::current().runUntil([&] { return done; }, EventLoop::Duration::max());
    });
    // The calling thread blocks here until the exchange is complete.
    worker.join();
    return exchange;
}

} // namespace vemo

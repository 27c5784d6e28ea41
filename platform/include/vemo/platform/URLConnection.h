#pragma once

#include "vemo/core/Error.h"
#include "vemo/core/Value.h"
#include "vemo/platform/HTTPURLResponse.h"
#include "vemo/platform/InputStream.h"
#include "vemo/platform/ServerTrust.h"
#include "vemo/platform/URLError.h"
#include "vemo/platform/URLRequest.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace vemo {

class URLConnection;

// What a URL connection tells (and asks) as its exchange goes on. Every member is optional; an
// empty one is an operation the delegate does not offer, and the connection then does what the
// comment says. For one exchange the calls come in this order:
//
//   willSendRequestForAuthenticationChallenge  during the TLS handshake, before any request byte
//   didSendBodyData, needNewBodyStream          while a body is sent
//   willSendRequest                             for each redirect
//   didReceiveResponse                          once, for the final response
//   didReceiveData                              for each chunk of its body, as it arrives
//   willCacheResponse                           before a successful end
//   didFinishLoading or didFailWithError        exactly one of them, last
struct URLConnectionDelegate {
    // The server's certificate chain is to be judged. Not offered: default handling (the system's
    // store of trusted roots decides).
    std::function<AuthChallengeDisposition(URLConnection&, URLAuthenticationChallenge&)>
        willSendRequestForAuthenticationChallenge;
    // A redirect (301, 302, 303, 307, 308 with a Location): the request to follow it with, which
    // the delegate may change, or nothing to stop and take the redirect response as the answer.
    // The proposed request has the resolved URL; 301, 302 and 303 turn a POST into a GET without
    // a body; the Authorization field is dropped when the origin changes. Not offered: followed.
    std::function<std::optional<URLRequest>(URLConnection&, URLRequest proposed, const HTTPURLResponse& redirect)>
        willSendRequest;
    // Body bytes went out: this many since the last call, the running total, and the total
    // expected. The totals start again from 0 when the body is sent again.
    std::function<void(URLConnection&, std::int64_t bytesWritten, std::int64_t totalBytesWritten,
        std::int64_t totalBytesExpectedToWrite)>
        didSendBodyData;
    // A body read from a file must be sent again (a redirect that keeps the body, or a retry on a
    // fresh connection): a new stream of the same bytes from their start, or nothing. Not offered,
    // or nothing given: the connection fails with kURLErrorRequestBodyStreamExhausted. Bodies held
    // in memory are sent again without asking.
    std::function<std::unique_ptr<InputStream>(URLConnection&, const URLRequest&)> needNewBodyStream;
    std::function<void(URLConnection&, const HTTPURLResponse&)> didReceiveResponse;
    // One chunk of the body as it arrived; the connection keeps none of it.
    std::function<void(URLConnection&, std::span<const std::uint8_t>)> didReceiveData;
    // Whether the response may be stored in a cache. This platform has no URL cache, so the answer
    // changes nothing; the call only keeps the order of events other platforms have.
    std::function<bool(URLConnection&, const HTTPURLResponse&)> willCacheResponse;
    std::function<void(URLConnection&)> didFinishLoading;
    // The exchange failed: an Error in kURLErrorDomain (see URLError.h).
    std::function<void(URLConnection&, const Error&)> didFailWithError;
};

// The outcome of a synchronous send.
struct URLExchange {
    // The final response; nothing when none arrived.
    std::optional<HTTPURLResponse> response;
    // Its body; empty on failure.
    Data body;
    // Nothing when the exchange completed (whatever its HTTP status).
    std::optional<Error> error;
};

// One asynchronous HTTP(S) exchange, run by libcurl on the event loop of the thread that starts
// it. Every delegate call runs on that loop, never inside start(): the transfer begins once
// control returns to the loop. The running connection keeps itself and its delegate alive until
// it ends (finishes, fails or is cancelled) and then lets the delegate go, so a delegate may hold
// the connection that calls it; dropping the last outside reference does not stop the transfer.
//
// Connections of one thread share connections to the same host (HTTP/2 where the server offers
// it). Nothing is cached and no cookies are kept; the standard proxy variables (http_proxy,
// https_proxy, no_proxy, ...) are honoured as libcurl does. The request's timeoutInterval is an
// idle timeout: the exchange fails with kURLErrorTimedOut when no byte moved for that long
// (connecting included), however long the whole transfer takes. After a redirect the limit of the
// request that follows it holds.
class URLConnection : public std::enable_shared_from_this<URLConnection> {
public:
    // Starts the exchange on the calling thread's event loop (EventLoop::current()).
    static std::shared_ptr<URLConnection> start(URLRequest request, URLConnectionDelegate delegate);

    // Sends the request on a thread of its own and waits for the whole exchange; the calling
    // thread's loop does not run meanwhile, and the transfer never re-enters it. Server trust gets
    // default handling; a body from a file is reopened when it must be sent again.
    static URLExchange sendSynchronousRequest(const URLRequest& request);

    // A needNewBodyStream for requests whose body is a file: the file opened again from its
    // start (nothing when it cannot be opened, or the request has no body file).
    static std::unique_ptr<InputStream> reopenBodyFile(URLConnection&, const URLRequest& request);

    URLConnection(const URLConnection&) = delete;
    URLConnection& operator=(const URLConnection&) = delete;
    ~URLConnection();

    // Stops the exchange: no delegate call follows, even when cancel() is called from inside one.
    // Call it on the connection's thread; from another thread it is posted there. Cancelling an
    // ended connection does nothing.
    void cancel();

    // The request the connection was started with, and the one it is sending now (after
    // redirects).
    const URLRequest& originalRequest() const noexcept;
    const URLRequest& currentRequest() const noexcept;

    struct Impl;

private:
    URLConnection();
    std::unique_ptr<Impl> impl_;
};

} // namespace vemo

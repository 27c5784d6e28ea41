#pragma once

// A URL connection delegate that writes down what it is told, for the network tests of several
// libraries: the events in order (repeats of one event folded into one entry), the response, the
// body, the upload progress and the error.

#include "vemo/platform/URLConnection.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vemo::testing {

struct URLConnectionRecorder {
    std::vector<std::string> events;
    std::optional<HTTPURLResponse> response;
    std::string body;
    std::vector<std::array<std::int64_t, 3>> sent; // bytes, total written, total expected
    std::vector<HTTPURLResponse> redirects;
    std::optional<Error> error;
    bool done = false;

    void note(std::string event)
    {
        if (events.empty() || events.back() != event)
            events.push_back(std::move(event));
    }

    // Every operation offered; tests replace or clear members of the result as they need.
    URLConnectionDelegate delegate()
    {
        URLConnectionDelegate d;
        d.didSendBodyData = [this](URLConnection&, std::int64_t bytes, std::int64_t total, std::int64_t expected) {
            note("sent");
            sent.push_back({bytes, total, expected});
        };
        d.willSendRequest = [this](URLConnection&, URLRequest proposed,
                                const HTTPURLResponse& redirect) -> std::optional<URLRequest> {
            note("redirect " + std::to_string(redirect.statusCode));
            redirects.push_back(redirect);
            return proposed;
        };
        d.didReceiveResponse = [this](URLConnection&, const HTTPURLResponse& received) {
            note("response " + std::to_string(received.statusCode));
            response = received;
        };
        d.didReceiveData = [this](URLConnection&, std::span<const std::uint8_t> data) {
            note("data");
            body.append(data.begin(), data.end());
        };
        d.willCacheResponse = [this](URLConnection&, const HTTPURLResponse& cached) {
            note("cache");
            if (response) { // unless a test took over didReceiveResponse
                EXPECT_EQ(*response, cached);
            }
            return false;
        };
        d.didFinishLoading = [this](URLConnection&) {
            note("finish");
            done = true;
        };
        d.didFailWithError = [this](URLConnection&, const Error& failure) {
            note("fail " + std::to_string(failure.code()));
            error = failure;
            done = true;
        };
        return d;
    }
};

} // namespace vemo::testing

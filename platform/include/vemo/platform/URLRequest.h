#pragma once

#include "vemo/core/URL.h"
#include "vemo/core/Value.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vemo {

// An HTTP request as a plain value: what a URL connection sends. Header field names compare
// case-insensitively; fields keep the order in which they were first set. The body is either bytes
// held in memory (HTTPBody) or a file that the connection streams as it sends (HTTPBodyFilePath),
// never both. A file body is sent as exactly the bytes announced, by the Content-Length field
// when the request sets one, else by the file's size when it is opened: a file that changes size
// while it is sent fails the exchange instead.
struct URLRequest {
    URL url;
    std::string HTTPMethod = "GET";
    std::vector<std::pair<std::string, std::string>> headerFields;
    std::optional<Data> HTTPBody;
    std::optional<std::string> HTTPBodyFilePath;
    // Seconds a connection waits without any byte moving (connecting included) before the
    // request fails as timed out; a slow transfer that keeps moving is never cut.
    double timeoutInterval = 60.0;

    explicit URLRequest(URL url, std::string method = "GET")
        : url(std::move(url))
        , HTTPMethod(std::move(method))
    {
    }

    // The value of the field, or nothing when it is not set.
    std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const;
    // Sets (or with nothing, removes) the field, replacing any value it had.
    void setValueForHTTPHeaderField(std::optional<std::string> value, std::string_view field);

    friend bool operator==(const URLRequest&, const URLRequest&) = default;
};

} // namespace vemo

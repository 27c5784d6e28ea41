#pragma once

#include "vemo/core/URL.h"
#include "vemo/core/Value.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vemo {

// An HTTP request as a plain value: what signing produces and what a connection sends. Header
// field names compare case-insensitively; fields keep the order in which they were first set.
struct MPURLRequest {
    URL url;
    std::string HTTPMethod = "GET";
    std::vector<std::pair<std::string, std::string>> headerFields;
    std::optional<Data> HTTPBody;
    // Seconds a connection waits for the exchange before giving up.
    double timeoutInterval = 60.0;

    explicit MPURLRequest(URL url, std::string method = "GET")
        : url(std::move(url))
        , HTTPMethod(std::move(method))
    {
    }

    // The value of the field, or nothing when it is not set.
    std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const;
    // Sets (or with nothing, removes) the field, replacing any value it had.
    void setValueForHTTPHeaderField(std::optional<std::string> value, std::string_view field);

    friend bool operator==(const MPURLRequest&, const MPURLRequest&) = default;
};

} // namespace vemo

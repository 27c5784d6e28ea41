#pragma once

#include "vemo/core/URL.h"
#include "vemo/oauth/MPURLRequest.h"
#include "vemo/oauth/MPURLRequestParameter.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vemo {

// A request under construction: URL, method and parameters, turned into a signed MPURLRequest by
// urlRequestSignedWithSecret(). Only "GET" (parameters in the query) and "POST" (parameters in a
// form-encoded body) can be signed.
class MPOAuthURLRequest {
public:
    // A GET request. A query in the URL is moved into the parameters (ahead of the given ones)
    // and a fragment is dropped, so that the URL is exactly what the base string names and the
    // signed request carries each parameter once.
    explicit MPOAuthURLRequest(const URL& url, std::vector<MPURLRequestParameter> parameters = {});
    // The URL and method of an existing request; its query becomes the parameter list. Body and
    // header fields are not carried over.
    explicit MPOAuthURLRequest(const MPURLRequest& request);

    const URL& url() const noexcept { return url_; }
    // Moves a query of the URL into the parameters, as the constructor does.
    void setUrl(const URL& url);
    const std::string& HTTPMethod() const noexcept { return HTTPMethod_; }
    void setHTTPMethod(std::string method) { HTTPMethod_ = std::move(method); }
    const std::vector<MPURLRequestParameter>& parameters() const noexcept { return parameters_; }
    void setParameters(std::vector<MPURLRequestParameter> parameters) { parameters_ = std::move(parameters); }
    void addParameters(std::span<const MPURLRequestParameter> parameters);

    // Signs the request with the signing key ("%@&%@" of the encoded consumer and token secrets)
    // and the signature method ("HMAC-SHA1" or "PLAINTEXT"):
    //  - drops any earlier "oauth_signature" parameter and sorts the parameters in place;
    //  - appends the signature as the last parameter of the parameter text;
    //  - GET: the URL gets the parameter text as its query; POST: the parameter text becomes a
    //    form-encoded body with "Content-Type" and "Content-Length" set.
    // The result is also kept in urlRequest(). Method names compare case-sensitively.
    //
    // Throws vemo::Exception "Unsupported Signature Method" for any other (or no) signature
    // method and "UnhandledHTTPMethodException" for any other HTTP method; both are programming
    // errors, and urlRequest() keeps its earlier value.
    const MPURLRequest& urlRequestSignedWithSecret(std::string_view secret, std::optional<std::string_view> method);

    const std::optional<MPURLRequest>& urlRequest() const noexcept { return urlRequest_; }
    void setUrlRequest(std::optional<MPURLRequest> request) { urlRequest_ = std::move(request); }

private:
    URL url_;
    std::string HTTPMethod_ = "GET";
    std::vector<MPURLRequestParameter> parameters_;
    std::optional<MPURLRequest> urlRequest_;
};

} // namespace vemo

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
    // A GET request for the URL, kept as given, with the parameters.
    explicit MPOAuthURLRequest(const URL& url, std::vector<MPURLRequestParameter> parameters = {});
    // The method of an existing request and its URL without the query; the query becomes the
    // parameter list (parametersFromString). Body and header fields are not carried over.
    explicit MPOAuthURLRequest(const MPURLRequest& request);

    const URL& url() const noexcept { return url_; }
    void setUrl(const URL& url) { url_ = url; }
    const std::string& HTTPMethod() const noexcept { return HTTPMethod_; }
    void setHTTPMethod(std::string method) { HTTPMethod_ = std::move(method); }
    const std::vector<MPURLRequestParameter>& parameters() const noexcept { return parameters_; }
    void setParameters(std::vector<MPURLRequestParameter> parameters) { parameters_ = std::move(parameters); }
    void addParameters(std::span<const MPURLRequestParameter> parameters);

    // Signs the request with the signing key ("%@&%@" of the encoded consumer and token secrets)
    // and the signature method ("HMAC-SHA1" or "PLAINTEXT"):
    //  - sorts the parameters in place (MPURLRequestParameter::compare);
    //  - appends the signature as the last parameter of the parameter text;
    //  - GET: the URL is the request URL's text, "?" and the parameter text; POST: the request URL,
    //    with the parameter text as a form-encoded body and "Content-Type" and "Content-Length" set.
    // The result is also kept in urlRequest(). Method names compare case-sensitively. The URL
    // should carry no query: its parameters belong in the list (see the MPURLRequest constructor).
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

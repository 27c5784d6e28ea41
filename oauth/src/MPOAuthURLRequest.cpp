#include "vemo/oauth/MPOAuthURLRequest.h"

#include "vemo/core/Exception.h"
#include "vemo/oauth/MPOAuthSignatureParameter.h"

#include <algorithm>

namespace vemo {
namespace {

// Scheme, authority and path only.
URL withoutQueryAndFragment(const URL& url)
{
    if (!url.query() && !url.fragment())
        return url;
    // A valid URL has no unescaped "?" or "#" before its query.
    std::string text = url.absoluteString();
    return URL::parse(std::string_view(text).substr(0, text.find_first_of("?#"))).value_or(url.withoutQuery());
}

} // namespace

MPOAuthURLRequest::MPOAuthURLRequest(const URL& url, std::vector<MPURLRequestParameter> parameters)
    : url_(url)
{
    parameters_.reserve(parameters.size() + 10);
    setUrl(url);
    addParameters(parameters);
}

MPOAuthURLRequest::MPOAuthURLRequest(const MPURLRequest& request)
    : MPOAuthURLRequest(request.url)
{
    HTTPMethod_ = request.HTTPMethod;
}

void MPOAuthURLRequest::setUrl(const URL& url)
{
    // A query left in the URL would be signed as part of the base string URI, which servers
    // never do, and a GET would end up with two "?".
    std::vector<MPURLRequestParameter> fromQuery = MPURLRequestParameter::parametersFromString(url.query());
    parameters_.insert(parameters_.begin(), fromQuery.begin(), fromQuery.end());
    url_ = withoutQueryAndFragment(url);
}

void MPOAuthURLRequest::addParameters(std::span<const MPURLRequestParameter> parameters)
{
    parameters_.insert(parameters_.end(), parameters.begin(), parameters.end());
}

const MPURLRequest& MPOAuthURLRequest::urlRequestSignedWithSecret(
    std::string_view secret, std::optional<std::string_view> method)
{
    // A request signed before carries its old signature; it is never part of what is signed.
    std::erase_if(
        parameters_, [](const MPURLRequestParameter& parameter) { return parameter.name == "oauth_signature"; });
    std::stable_sort(parameters_.begin(), parameters_.end(),
        [](const MPURLRequestParameter& a, const MPURLRequestParameter& b) { return a.compare(b) < 0; });

    std::string parameterText = MPURLRequestParameter::parameterStringForParameters(parameters_);
    MPOAuthSignatureParameter signature(parameterText, secret, *this, method);
    parameterText += "&" + signature.URLEncodedParameterString();

    if (HTTPMethod_ == "GET") {
        // The parameter text is fully percent-encoded, so it is a valid query as it stands.
        MPURLRequest request(url_.withQuery(std::move(parameterText)), HTTPMethod_);
        urlRequest_ = std::move(request);
    } else if (HTTPMethod_ == "POST") {
        MPURLRequest request(url_, HTTPMethod_);
        request.setValueForHTTPHeaderField(std::to_string(parameterText.size()), "Content-Length");
        request.setValueForHTTPHeaderField("application/x-www-form-urlencoded", "Content-Type");
        request.HTTPBody = Data(parameterText.begin(), parameterText.end());
        urlRequest_ = std::move(request);
    } else {
        throw Exception(
            "UnhandledHTTPMethodException", "The requested HTTP method, " + HTTPMethod_ + ", is not supported");
    }
    return *urlRequest_;
}

} // namespace vemo

/*
 * Holds an OAuth request's URL, HTTP method and parameters, and turns them into a signed
 * MPURLRequest. Parameters come from the constructor, from a plain request's query, or from
 * addParameters. urlRequestSignedWithSecret sorts them, signs their text and places text and
 * signature in the query for GET or in a form body for POST. The signed request is stored in the
 * object, so the returned reference stays valid until the next signing or the object's
 * destruction.
 */
#include "vemo/oauth/MPOAuthURLRequest.h"

#include "vemo/core/Exception.h"
#include "vemo/oauth/MPOAuthSignatureParameter.h"
#include "vemo/oauth/MPURLParameterAdditions.h"

#include <algorithm>

namespace vemo {

MPOAuthURLRequest::MPOAuthURLRequest(const URL& url, std::vector<MPURLRequestParameter> parameters)
    : url_(url)
    , parameters_(std::move(parameters))
{
    if (parameters_.empty())
        parameters_.reserve(10);
}

// The query is split into parameters and removed from the URL, so signing rebuilds it from the
// sorted list.
MPOAuthURLRequest::MPOAuthURLRequest(const MPURLRequest& request)
    : url_(urlByRemovingQuery(request.url))
    , HTTPMethod_(request.HTTPMethod)
    , parameters_(MPURLRequestParameter::parametersFromString(request.url.query()))
{
}

void MPOAuthURLRequest::addParameters(std::span<const MPURLRequestParameter> parameters)
{
    parameters_.insert(parameters_.end(), parameters.begin(), parameters.end());
}

const MPURLRequest& MPOAuthURLRequest::urlRequestSignedWithSecret(
    std::string_view secret, std::optional<std::string_view> method)
{
    // The stable sort keeps parameters that compare equal in insertion order. The signature is
    // appended after sorting and so always comes last.
    std::stable_sort(parameters_.begin(), parameters_.end(),
        [](const MPURLRequestParameter& a, const MPURLRequestParameter& b) { return a.compare(b) < 0; });

    std::string parameterText = MPURLRequestParameter::parameterStringForParameters(parameters_);
    MPOAuthSignatureParameter signature(parameterText, secret, *this, method);
    parameterText += "&" + signature.URLEncodedParameterString();

    // Methods are compared case-sensitively. Any method other than GET or POST throws only after
    // the signature has been computed.
    if (HTTPMethod_ == "GET") {
        // The parameter text is fully percent-encoded, so the joined text always parses.
        std::optional<URL> address = URL::parse(url_.absoluteString() + "?" + parameterText);
        MPURLRequest request(address ? *address : url_.withQuery(std::move(parameterText)), HTTPMethod_);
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

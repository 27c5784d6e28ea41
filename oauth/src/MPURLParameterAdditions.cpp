#include "vemo/oauth/MPURLParameterAdditions.h"

#include <vector>

namespace vemo {
namespace {

URL withoutFragment(const URL& url)
{
    if (!url.fragment())
        return url;
    // "#" cannot appear anywhere but before the fragment of a valid URL.
    std::string text = url.absoluteString();
    return URL::parse(std::string_view(text).substr(0, text.find('#'))).value_or(url);
}

} // namespace

URL urlByAddingParameters(const URL& url, std::span<const MPURLRequestParameter> parameters)
{
    std::vector<MPURLRequestParameter> combined = MPURLRequestParameter::parametersFromString(url.query());
    combined.insert(combined.end(), parameters.begin(), parameters.end());
    return url.withQuery(MPURLRequestParameter::parameterStringForParameters(combined));
}

URL urlByAddingParameterDictionary(const URL& url, const Dictionary& parameters)
{
    if (url.query()) {
        Dictionary merged = parameters;
        for (DictionaryEntry& entry : MPURLRequestParameter::parameterDictionaryFromString(url.query()))
            merged.set(std::move(entry.key), std::move(entry.value));
        return url.withQuery(MPURLRequestParameter::parameterStringForDictionary(merged));
    }
    if (parameters.empty())
        return url;
    return url.withQuery(MPURLRequestParameter::parameterStringForDictionary(parameters));
}

URL urlByRemovingQuery(const URL& url)
{
    if (!url.query())
        return url;
    return withoutFragment(url.withoutQuery());
}

} // namespace vemo

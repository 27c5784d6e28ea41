#include "vemo/oauth/MPURLParameterAdditions.h"

#include <vector>

namespace vemo {
namespace {

// The absolute text up to its first "?", or nothing when it holds none.
std::optional<std::string> textBeforeQuestionMark(const URL& url)
{
    std::string text = url.absoluteString();
    std::size_t mark = text.find('?');
    if (mark == std::string::npos)
        return std::nullopt;
    text.resize(mark);
    return text;
}

// The URL of the text with the query. The query goes before any fragment, so that the
// parameters reach the server instead of ending up inside the fragment.
URL withQuery(std::string_view text, const URL& fallback, std::string query)
{
    return URL::parse(text).value_or(fallback.withoutQuery()).withQuery(std::move(query));
}

} // namespace

URL urlByAddingParameters(const URL& url, std::span<const MPURLRequestParameter> parameters)
{
    std::vector<MPURLRequestParameter> combined;
    std::optional<std::string> base = textBeforeQuestionMark(url);
    if (base)
        combined = MPURLRequestParameter::parametersFromString(url.query());
    combined.insert(combined.end(), parameters.begin(), parameters.end());
    std::string query = MPURLRequestParameter::parameterStringForParameters(combined);
    return base ? withQuery(*base, url, std::move(query)) : url.withQuery(std::move(query));
}

URL urlByAddingParameterDictionary(const URL& url, const Dictionary& parameters)
{
    if (std::optional<std::string> base = textBeforeQuestionMark(url)) {
        Dictionary merged = parameters;
        for (DictionaryEntry& entry : MPURLRequestParameter::parameterDictionaryFromString(url.query()))
            merged.set(std::move(entry.key), std::move(entry.value));
        return withQuery(*base, url, MPURLRequestParameter::parameterStringForDictionary(merged));
    }
    if (parameters.empty())
        return url;
    return url.withQuery(MPURLRequestParameter::parameterStringForDictionary(parameters));
}

URL urlByRemovingQuery(const URL& url)
{
    std::optional<std::string> base = textBeforeQuestionMark(url);
    if (!base)
        return url;
    return URL::parse(*base).value_or(url.withoutQuery());
}

} // namespace vemo

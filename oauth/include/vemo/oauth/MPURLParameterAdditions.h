#pragma once

#include "vemo/core/URL.h"
#include "vemo/core/Value.h"
#include "vemo/oauth/MPURLRequestParameter.h"

#include <span>

// Adding parameters to and removing the query from URLs.
namespace vemo {

// The URL with the parameters of its own query (read by parametersFromString) followed by the
// given ones as its query. The query is written ("?") even when both are empty. A URL with a query
// loses its fragment; a URL without one keeps it after the new query.
URL urlByAddingParameters(const URL& url, std::span<const MPURLRequestParameter> parameters);

// The URL with the dictionary merged into its query; where both name the same parameter, the
// URL's own query wins. A URL with a query loses its fragment; a URL without a query given an
// empty dictionary is returned unchanged.
URL urlByAddingParameterDictionary(const URL& url, const Dictionary& parameters);

// The URL up to the first "?" of its text, so that everything after it goes, a fragment
// included; a URL whose text holds no "?" is returned as it is.
URL urlByRemovingQuery(const URL& url);

} // namespace vemo

#pragma once

// Steps the files of DBRestClient share (DBRestClient.cpp, DBRestClientOperations.cpp,
// DBRestClientUploads.cpp): building requests and completing them.

#include "vemo/dropbox/DBMetadata.h"
#include "vemo/dropbox/DBRequest.h"
#include "vemo/dropbox/DBRestClient.h"
#include "vemo/oauth/MPOAuthCredentialConcreteStore.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vemo::detail {

// An address that does not parse (which only a caller's bad text can give) becomes one that fails
// when the request starts.
inline URL parsedOrInvalid(const std::string& text)
{
    if (auto url = URL::parse(text))
        return *url;
    return *URL::parse("invalid:");
}

// The parameters of a request: the store's OAuth parameters, then the given ones.
inline std::vector<MPURLRequestParameter> parametersAfterOAuth(
    const MPOAuthCredentialConcreteStore& store, const Dictionary& given)
{
    auto list = store.oauthParameters();
    auto more = MPURLRequestParameter::parametersFromDictionary(given);
    list.insert(list.end(), more.begin(), more.end());
    return list;
}

// The text the request's user info holds under `key`, or "".
inline std::string info(const DBRequest& request, std::string_view key)
{
    const Value* value = request.userInfo().find(key);
    return value && value->text() ? std::string(*value->text()) : std::string();
}

// The metadata of an answer; empty metadata when the answer is not an object.
inline DBMetadata metadataOf(const std::optional<Value>& answer)
{
    return DBMetadata(answer && answer->dictionary() ? *answer->dictionary() : Dictionary {});
}

// Calls the failure callback when the request failed (after the authorisation check where asked);
// true when it did.
inline bool reportFailure(DBRestClient& client, const DBRequest& request, const DBRestClientDelegate::Failure& failure,
    bool checkAuthorization)
{
    const auto& error = request.error();
    if (!error)
        return false;
    if (checkAuthorization)
        client.checkForAuthenticationFailure(request);
    if (failure)
        failure(client, *error);
    return true;
}

} // namespace vemo::detail

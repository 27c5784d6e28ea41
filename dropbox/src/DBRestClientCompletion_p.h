#pragma once

// Steps the completion operations of DBRestClient share, in DBRestClientOperations.cpp and
// DBRestClientUploads.cpp.

#include "vemo/dropbox/DBMetadata.h"
#include "vemo/dropbox/DBRequest.h"
#include "vemo/dropbox/DBRestClient.h"

#include <optional>
#include <string>
#include <string_view>

namespace vemo::detail {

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

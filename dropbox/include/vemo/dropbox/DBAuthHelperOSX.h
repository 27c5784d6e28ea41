#pragma once

#include "vemo/core/Error.h"
#include "vemo/core/NotificationCenter.h"
#include "vemo/core/Result.h"
#include "vemo/core/Subscription.h"
#include "vemo/core/URL.h"

#include <functional>
#include <memory>
#include <optional>

namespace vemo {

class DBRestClient;

// Posted by DBAuthHelperOSX on the default notification centre at every change of its state, with
// the helper as sender; after a failure its user info holds "error": the failure as errorValue()
// (read it back with errorFromValue()), otherwise it is empty.
inline constexpr const char* DBAuthHelperOSXStateChangedNotification = "DBAuthHelperOSXStateChangedNotification";

// Links the user of a desktop application to Dropbox through the browser, for the shared session
// (DBSession::sharedSession()): authenticate() fetches a request token, the helper opens the
// service's authorisation page, and when the user comes back to the application
// (kApplicationDidBecomeActiveNotification) it fetches the access token, which the session
// stores. States, each entered with one DBAuthHelperOSXStateChangedNotification:
//
//   fetching request token  isLoading()                 after authenticate()
//   waiting for approval    request token held          page opened; the activation observer on
//   fetching access token   request token held          after an activation
//   linked                  session linked              the client is released
//   idle / stalled          neither                     after a failure ("error" given); stalled
//                                                       means the service refused the request
//                                                       token (401/403): call authenticate() again
//
// An access-token failure other than 401/403 keeps the request token, and the next activation
// tries again. The helper keeps one activation observer however often a sign-in is started
// again. The access-token request does not count as loading, so an activation while one is in
// flight sends another; the first answer the service gives decides. Destroying a helper
// ends its observer and its client without any further notification.
//
// Main thread only, like the session and the client it drives.
class DBAuthHelperOSX {
public:
    // Shows the authorisation page; the default opens it in the user's browser (openURL,
    // xdg-open). A program that shows the address itself, or in a view of its own, sets another.
    using PageOpener = std::function<Result<void>(const URL& page)>;

    // The process's helper, made on first use and never destroyed.
    static DBAuthHelperOSX& sharedHelper();

    DBAuthHelperOSX();
    ~DBAuthHelperOSX();
    DBAuthHelperOSX(const DBAuthHelperOSX&) = delete;
    DBAuthHelperOSX& operator=(const DBAuthHelperOSX&) = delete;

    // Starts a sign-in. While a request token is being fetched, or when the session is already
    // linked (or there is no shared session), it only writes an ERROR log line.
    void authenticate();
    // Whether a request-token request started by authenticate() is in flight.
    bool isLoading() const noexcept { return loading_; }
    // The helper's client on the shared session, made on first use with the helper as its
    // handshake delegate; nullptr while there is no shared session.
    DBRestClient* restClient();

    void setPageOpener(PageOpener opener);

    // Posts DBAuthHelperOSXStateChangedNotification, with {"error": ...} when an error is given.
    void postStateChangedNotification(std::optional<Error> error);

    // The client's handshake callbacks.
    void restClientLoadedRequestToken(DBRestClient& client);
    void loadRequestTokenFailedWithError(DBRestClient& client, const Error& error);
    void restClientLoadedAccessToken(DBRestClient& client);
    void loadAccessTokenFailedWithError(DBRestClient& client, const Error& error);
    // The activation observer: fetches the access token when a request token is held.
    void applicationDidBecomeActive(const Notification& notification);

private:
    bool loading_ = false;
    std::unique_ptr<DBRestClient> restClient_;
    // The client let go of at the access token, from inside its own callback (where it may not
    // end): kept, idle, until the next one is let go of or the helper ends.
    std::unique_ptr<DBRestClient> releasedClient_;
    Subscription activation_;
    PageOpener opener_;
    // The client's callbacks hold this weakly: they reach the helper only while it lives.
    std::shared_ptr<DBAuthHelperOSX*> self_;
};

} // namespace vemo

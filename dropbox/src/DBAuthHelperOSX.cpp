#include "vemo/dropbox/DBAuthHelperOSX.h"

#include "vemo/core/ProcessWide.h"
#include "vemo/dropbox/DBLog.h"
#include "vemo/dropbox/DBRestClient.h"
#include "vemo/dropbox/DBSession.h"
#include "vemo/platform/Application.h"
#include "vemo/platform/Workspace.h"

#include <utility>

namespace vemo {

DBAuthHelperOSX& DBAuthHelperOSX::sharedHelper()
{
    return processWide<DBAuthHelperOSX>();
}

DBAuthHelperOSX::DBAuthHelperOSX()
    : opener_([](const URL& page) { return openURL(page.absoluteString()); })
    , self_(std::make_shared<DBAuthHelperOSX*>(this))
{
}

DBAuthHelperOSX::~DBAuthHelperOSX()
{
    self_.reset();
    activation_.reset();
}

void DBAuthHelperOSX::setPageOpener(PageOpener opener)
{
    opener_ = std::move(opener);
}

DBRestClient* DBAuthHelperOSX::restClient()
{
    if (!restClient_) {
        restClient_ = DBRestClient::create(DBSession::sharedSession());
        if (!restClient_)
            return nullptr;
        // Calls from a client the helper has let go of, or after the helper ended, go nowhere.
        auto forward = [self = std::weak_ptr(self_)](auto callback) {
            return [self, callback](DBRestClient& client, const auto&... error) {
                auto alive = self.lock();
                if (alive && (*alive)->restClient_.get() == &client)
                    ((*alive)->*callback)(client, error...);
            };
        };
        restClient_->setOSXDelegate({
            .restClientLoadedRequestToken = forward(&DBAuthHelperOSX::restClientLoadedRequestToken),
            .loadRequestTokenFailedWithError = forward(&DBAuthHelperOSX::loadRequestTokenFailedWithError),
            .restClientLoadedAccessToken = forward(&DBAuthHelperOSX::restClientLoadedAccessToken),
            .loadAccessTokenFailedWithError = forward(&DBAuthHelperOSX::loadAccessTokenFailedWithError),
        });
    }
    return restClient_.get();
}

void DBAuthHelperOSX::postStateChangedNotification(std::optional<Error> error)
{
    Dictionary userInfo;
    if (error)
        userInfo.set("error", errorValue(*error));
    NotificationCenter::defaultCenter().post(DBAuthHelperOSXStateChangedNotification, this, std::move(userInfo));
}

void DBAuthHelperOSX::authenticate()
{
    if (loading_) {
        DBLoggingError("DropboxSDK: called -[DBAuthHelperOSX authenticate] while the auth helper is already loading. "
                       "Doing nothing.");
        return;
    }
    auto session = DBSession::sharedSession();
    if (!session) {
        // No request could start, and the helper would stay loading for good.
        DBLoggingError("DropboxSDK: called -[DBAuthHelperOSX authenticate] without a shared session. Doing nothing.");
        return;
    }
    if (session->isLinked()) {
        DBLoggingError("DropboxSDK: called -[DBAuthHelperOSX authenticate] when already linked. Doing nothing.");
        return;
    }
    loading_ = true;
    postStateChangedNotification(std::nullopt);
    restClient()->loadRequestToken();
}

void DBAuthHelperOSX::restClientLoadedRequestToken(DBRestClient& client)
{
    loading_ = false;
    postStateChangedNotification(std::nullopt);
    // One registration, however often a sign-in is started again.
    activation_ = NotificationCenter::defaultCenter().addObserver(kApplicationDidBecomeActiveNotification, nullptr,
        [this](const Notification& notification) { applicationDidBecomeActive(notification); });

    std::optional<URL> page = client.authorizeURL();
    if (!page) {
        // An answer without a token (already logged by the client): nothing the user could approve.
        activation_.reset();
        postStateChangedNotification(
            Error(DBClientErrorDomain, DBClientErrorUnexpectedResponse, "request token answer without a token"));
        return;
    }
    if (Result<void> opened = opener_(*page); !opened) {
        // The page can still be opened by hand (restClient()->authorizeURL()); the user is told.
        DBLoggingError("DropboxSDK: could not open the authorisation page: " + opened.error().toString());
        postStateChangedNotification(opened.error());
    }
}

void DBAuthHelperOSX::loadRequestTokenFailedWithError(DBRestClient& client, const Error& error)
{
    loading_ = false;
    if (!client.requestTokenLoaded())
        activation_.reset();
    postStateChangedNotification(error);
}

void DBAuthHelperOSX::applicationDidBecomeActive(const Notification&)
{
    // The access-token request does not set `loading`: an activation while one is in flight sends
    // another, and whichever the service answers first decides.
    if (!restClient_ || !restClient_->requestTokenLoaded() || loading_)
        return;
    postStateChangedNotification(std::nullopt);
    restClient_->loadAccessToken();
}

void DBAuthHelperOSX::restClientLoadedAccessToken(DBRestClient&)
{
    loading_ = false;
    activation_.reset();
    // Called from inside the client: it may not end before its callback returns.
    releasedClient_ = std::move(restClient_);
    postStateChangedNotification(std::nullopt);
}

void DBAuthHelperOSX::loadAccessTokenFailedWithError(DBRestClient&, const Error& error)
{
    loading_ = false;
    postStateChangedNotification(error);
}

} // namespace vemo

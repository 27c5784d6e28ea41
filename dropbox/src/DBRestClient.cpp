/*
 * Builds OAuth-signed requests against the session's hosts and keeps each DBRequest it starts,
 * either in a plain list or in maps keyed by load path, thumbnail key or upload destination.
 * Completions reach the client through boundOperation, which holds only a weak reference to self_.
 * Callbacks that arrive after the client is destroyed therefore do nothing. cancelAllRequests
 * cancels everything and increments cancellations_, which invalidates any closure made earlier by
 * continuation(). The sign-in steps are loadRequestToken, then authorizeURL, then loadAccessToken,
 * and their form-encoded answers are stored in the credential store and the session.
 */
#include "vemo/dropbox/DBRestClient.h"

#include "DBRestClient_p.h"
#include "DBTextSplit_p.h"
#include "vemo/dropbox/DBLog.h"
#include "vemo/dropbox/DBSession.h"
#include "vemo/oauth/MPOAuthCredentialConcreteStore.h"
#include "vemo/oauth/MPOAuthSignatureParameter.h"
#include "vemo/oauth/MPOAuthURLRequest.h"
#include "vemo/platform/Bundle.h"
#include "vemo/platform/Localization.h"

#include <algorithm>
#include <cstdio>

namespace vemo {
namespace {

// Letters, digits and "-._/" pass through unchanged. Keeping "/" lets a path's separators survive
// escaping.
bool keptInPath(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '/';
}

// The sort is stable, so equal parameters keep their order. Both the signature and the query
// string are built from this sorted order.
void sortParameters(std::vector<MPURLRequestParameter>& params)
{
    std::stable_sort(params.begin(), params.end(), [](const auto& a, const auto& b) { return a.compare(b) < 0; });
}

std::string withoutBlanks(std::string text)
{
    std::erase(text, ' ');
    return text;
}

} // namespace

// Takes the session's first user id. With no ids, the client has no user and signs with the
// anonymous store.
std::unique_ptr<DBRestClient> DBRestClient::create(std::shared_ptr<DBSession> session)
{
    std::optional<std::string> userId;
    if (session) {
        auto ids = session->userIds();
        if (!ids.empty())
            userId = ids.front();
    }
    return create(std::move(session), std::move(userId));
}

// A null session is logged and gives a null client.
std::unique_ptr<DBRestClient> DBRestClient::create(
    std::shared_ptr<DBSession> session, std::optional<std::string> userId)
{
    if (!session) {
        DBLoggingError("DropboxSDK: cannot initialize a DBRestClient with a nil session");
        return nullptr;
    }
    return std::unique_ptr<DBRestClient>(new DBRestClient(std::move(session), std::move(userId)));
}

// self_ is the only strong owner of a pointer to this client. Closures keep weak copies, which
// expire when the client is destroyed.
DBRestClient::DBRestClient(std::shared_ptr<DBSession> session, std::optional<std::string> userId)
    : session_(std::move(session))
    , userId_(std::move(userId))
    , root_(session_->root())
    , self_(std::make_shared<DBRestClient*>(this))
{
}

DBRestClient::~DBRestClient()
{
    cancelAllRequests();
}

// Falls back to the anonymous store when there is no user id or no store is filed under it.
MPOAuthCredentialConcreteStore& DBRestClient::credentialStore() const
{
    if (userId_) {
        if (auto* store = session_->credentialStoreForUserId(*userId_))
            return *store;
    }
    return session_->anonymousStore();
}

// Every collection is moved out and cleared before any cancel runs, so nothing being iterated can
// change underneath the loop. The counter increment invalidates earlier continuations.
void DBRestClient::cancelAllRequests()
{
    ++cancellations_;
    auto requests = std::move(requests_);
    requests_.clear();
    for (auto& request : requests)
        request->cancel();
    for (auto* collection : {&loadRequests_, &imageLoadRequests_, &uploadRequests_}) {
        auto keyedRequests = std::move(*collection);
        collection->clear();
        for (auto& [key, request] : keyedRequests)
            request->cancel();
    }
}

std::size_t DBRestClient::requestCount() const noexcept
{
    return requests_.size() + loadRequests_.size() + imageLoadRequests_.size() + uploadRequests_.size();
}

// The entry is erased before cancel is called, and the local copy keeps the request alive during
// that call.
void DBRestClient::cancelKeyed(KeyedRequests& requests, const std::string& key)
{
    auto found = requests.find(key);
    if (found == requests.end())
        return;
    auto request = std::move(found->second);
    requests.erase(found);
    request->cancel();
}

void DBRestClient::cancelFileLoad(const std::string& path)
{
    cancelKeyed(loadRequests_, path);
}

void DBRestClient::cancelThumbnailLoad(const std::string& path, const std::string& size)
{
    cancelKeyed(imageLoadRequests_, thumbnailKeyForPath(path, size));
}

void DBRestClient::cancelFileUpload(const std::string& destinationPath)
{
    cancelKeyed(uploadRequests_, destinationPath);
}

// For example, "/a.jpg" with size "small" gives the key "/a.jpg##small".
std::string DBRestClient::thumbnailKeyForPath(std::string_view path, std::string_view size)
{
    std::string key(path);
    key += "##";
    key += size;
    return key;
}

// Both Upload and Requests map to uploadRequests_. startRequest handles Requests before it calls
// this.
DBRestClient::KeyedRequests& DBRestClient::keyed(Collection collection)
{
    switch (collection) {
    case Collection::Load:
        return loadRequests_;
    case Collection::ImageLoad:
        return imageLoadRequests_;
    case Collection::Upload:
    case Collection::Requests:
        break;
    }
    return uploadRequests_;
}

std::shared_ptr<DBRequest> DBRestClient::startRequest(
    URLRequest urlRequest, void (DBRestClient::*completion)(DBRequest&), Collection collection, std::string key)
{
    DBRequestTarget target;
    // The completion holds only a weak reference to the client, so a request that outlives the
    // client completes without calling into it.
    target.completion = boundOperation(completion);
    auto request = DBRequest::create(std::move(urlRequest), std::move(target));
    if (const auto& anchors = session_->anchorCertificates())
        request->setAnchorCertificates(*anchors);
    if (collection == Collection::Requests) {
        requests_.push_back(request);
    } else {
        // If the key already holds a request, the older one moves to requests_ so it stays
        // tracked, and the new request takes the key.
        auto& slot = keyed(collection)[std::move(key)];
        if (slot)
            requests_.push_back(std::move(slot));
        slot = request;
    }
    return request;
}

std::function<void(DBRequest&)> DBRestClient::boundOperation(void (DBRestClient::*operation)(DBRequest&))
{
    std::weak_ptr<DBRestClient*> weakSelf = self_;
    return [weakSelf, operation](DBRequest& request) {
        if (auto self = weakSelf.lock())
            ((**self).*operation)(request);
    };
}

// The closure returns the client only while it is alive and no cancelAllRequests has run since the
// closure was made. Otherwise it returns null.
std::function<DBRestClient*()> DBRestClient::continuation() const
{
    return [weakSelf = std::weak_ptr<DBRestClient*>(self_), started = cancellations_]() -> DBRestClient* {
        auto self = weakSelf.lock();
        return self && (**self).cancellations_ == started ? *self : nullptr;
    };
}

// The plain list is searched first, then each map. The search stops at the first collection that
// held the request.
void DBRestClient::removeRequest(const DBRequest& request)
{
    auto same = [&](const std::shared_ptr<DBRequest>& held) { return held.get() == &request; };
    if (std::erase_if(requests_, same) > 0)
        return;
    for (auto* collection : {&loadRequests_, &imageLoadRequests_, &uploadRequests_}) {
        if (std::erase_if(*collection, [&](const auto& entry) { return same(entry.second); }) > 0)
            return;
    }
}

URLRequest DBRestClient::requestWithHost(const std::string& host, std::string_view path,
    const std::optional<Dictionary>& parameters, std::optional<std::string> method) const
{
    std::string address = std::string(kProtocol) + "://" + host + "/" + kAPIVersion + escapePath(path);
    // "locale" is set first, so a caller's parameter of the same name replaces it.
    Dictionary all {{"locale", bestLanguage()}};
    if (parameters) {
        for (const auto& [name, value] : *parameters)
            all.set(name, value);
    }
    auto& store = credentialStore();
    // The query carries the OAuth parameters from the store together with the caller's parameters,
    // signed with the store's key and method. Timeout and User-Agent are then set on the signed
    // request.
    MPOAuthURLRequest oauthRequest(detail::parsedOrInvalid(address), detail::parametersAfterOAuth(store, all));
    if (method)
        oauthRequest.setHTTPMethod(std::move(*method));
    auto signatureMethod = store.signatureMethod();
    URLRequest signedRequest = oauthRequest.urlRequestSignedWithSecret(store.signingKey(), signatureMethod);
    signedRequest.timeoutInterval = kTimeoutSeconds;
    signedRequest.setValueForHTTPHeaderField(userAgent(), "User-Agent");
    return signedRequest;
}

// Sorts the parameters, joins them and signs the result as a POST to url. Returns the signature
// already URL-encoded.
std::string DBRestClient::signatureForParams(std::vector<MPURLRequestParameter> params, const URL& url) const
{
    sortParameters(params);
    std::string text = MPURLRequestParameter::parameterStringForParameters(params);
    MPOAuthURLRequest oauthRequest(url, std::move(params));
    oauthRequest.setHTTPMethod("POST");
    auto& store = credentialStore();
    auto signatureMethod = store.signatureMethod();
    MPOAuthSignatureParameter signature(text, store.signingKey(), oauthRequest, signatureMethod);
    return signature.URLEncodedParameterString();
}

// The URL is urlString, "?", the sorted parameters, "&" and the signature. It must use the same
// sort as signatureForParams.
URLRequest DBRestClient::requestForParams(
    std::vector<MPURLRequestParameter> params, std::string_view urlString, std::string_view signature)
{
    sortParameters(params);
    std::string text = MPURLRequestParameter::parameterStringForParameters(params) + "&" + std::string(signature);
    return URLRequest(detail::parsedOrInvalid(std::string(urlString) + "?" + text), "POST");
}

// Only a 401 in the client domain notifies the session delegate. A client without a user id passes
// an empty string.
void DBRestClient::checkForAuthenticationFailure(const DBRequest& request)
{
    const auto& error = request.error();
    if (!error || error->code() != 401 || error->domain() != DBClientErrorDomain)
        return;
    if (const auto& notify = session_->delegate().sessionDidReceiveAuthorizationFailure)
        notify(*session_, userId_.value_or(""));
}

std::string DBRestClient::escapePath(std::string_view path)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (unsigned char c : path) {
        if (keptInPath(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // Each other byte becomes two uppercase hex digits: a space (0x20) gives "%20", and
            // '#' (0x23) gives "%23".
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

const std::string& DBRestClient::bestLanguage()
{
    static const std::string language = [] {
        // Computed once per process. The first preferred language is used if the app offers it,
        // and "en" otherwise.
        std::string preferred = preferredLanguages().front();
        auto localizations = applicationLocalizations();
        bool offered = std::find(localizations.begin(), localizations.end(), preferred) != localizations.end();
        return offered ? preferred : std::string("en");
    }();
    return language;
}

const std::string& DBRestClient::userAgent()
{
    static const std::string agent = [] {
        const BundleInfo& bundle = mainBundle();
        // Spaces are removed from the name, so "My App" at version "2.1" starts "MyApp/2.1". The
        // version falls back to the build version, then to "0".
        std::string name = withoutBlanks(bundle.displayName.empty() ? bundle.name : bundle.displayName);
        std::string version = !bundle.shortVersion.empty() ? bundle.shortVersion
            : !bundle.version.empty()                      ? bundle.version
                                                           : "0";
        return name + "/" + version + " OfficialDropboxIosSdk/" + kSDKVersion;
    }();
    return agent;
}

// The handshake.

void DBRestClient::loadRequestToken()
{
    // Kept in the plain list. The answer goes to requestDidLoadRequestToken.
    startRequest(requestWithHost(session_->apiHost(), "/oauth/request_token", std::nullopt),
        &DBRestClient::requestDidLoadRequestToken);
}

bool DBRestClient::requestTokenLoaded() const
{
    return credentialStore().requestToken().has_value();
}

// Requires a stored request token. A missing consumer key leaves the "db-" suffix empty.
std::optional<URL> DBRestClient::authorizeURL() const
{
    auto token = credentialStore().requestToken();
    if (!token) {
        DBLoggingError("DBRestClient: You must get a request token before creating the authorize url");
        return std::nullopt;
    }
    return URL::parse(std::string(kProtocol) + "://" + session_->webHost() + "/" + kAPIVersion
        + "/oauth/authorize?oauth_token=" + *token + "&osx_protocol=db-" + credentialStore().consumerKey().value_or("")
        + "&embedded=1");
}

// The access-token step needs the request token from the first step.
void DBRestClient::loadAccessToken()
{
    if (!requestTokenLoaded()) {
        DBLoggingError("DBRestClient: You must get a request token and authorize it before getting an access token");
        return;
    }
    startRequest(requestWithHost(session_->apiHost(), "/oauth/access_token", std::nullopt),
        &DBRestClient::requestDidLoadAccessToken);
}

void DBRestClient::parse(std::string_view result, std::optional<std::string>& token, std::optional<std::string>& secret,
    std::optional<std::string>* userId)
{
    // For example, "oauth_token=a&oauth_token_secret=b&uid=7" gives token "a", secret "b" and uid
    // "7". Values are taken as written, with no decoding.
    for (std::string_view piece : splitText(result, '&')) {
        std::size_t equals = piece.find('=');
        // A piece with no '=' or with more than one '=' stops parsing. Fields read before it are
        // kept.
        if (equals == std::string_view::npos || piece.find('=', equals + 1) != std::string_view::npos) {
            DBLoggingError("DBRestClient+OSX: error parsing oauth result");
            return;
        }
        std::string_view name = piece.substr(0, equals);
        std::string value(piece.substr(equals + 1));
        if (name == "oauth_token")
            token = std::move(value);
        else if (name == "oauth_token_secret")
            secret = std::move(value);
        else if (name == "uid") {
            if (userId)
                *userId = std::move(value);
        } else
            DBLoggingError("DBRestClient+Dropbox: unknown parameter received");
    }
}

// Takes the request out of its collection before calling the delegate. The keepAlive copy holds
// the request until this method returns.
void DBRestClient::requestDidLoadRequestToken(DBRequest& request)
{
    // Out of the collection before the callback, which may even destroy the client.
    auto keepAlive = request.shared_from_this();
    removeRequest(request);
    if (const auto& error = request.error()) {
        if (osxDelegate_.loadRequestTokenFailedWithError)
            osxDelegate_.loadRequestTokenFailedWithError(*this, *error);
    } else {
        std::optional<std::string> token, secret;
        parse(request.resultString().value_or(""), token, secret, nullptr);
        auto& store = credentialStore();
        // A field missing from the answer stores nullopt, which clears any earlier request token
        // or secret.
        store.setRequestToken(std::move(token));
        store.setRequestTokenSecret(std::move(secret));
        if (osxDelegate_.restClientLoadedRequestToken)
            osxDelegate_.restClientLoadedRequestToken(*this);
    }
}

void DBRestClient::requestDidLoadAccessToken(DBRequest& request)
{
    auto keepAlive = request.shared_from_this();
    removeRequest(request);
    auto& store = credentialStore();
    // Held as a copy, so a success answer that lacks fields can be turned into a failure below.
    std::optional<Error> failure = request.error();
    if (failure) {
        // A 401 or 403 discards the request token, so the handshake must start again from
        // loadRequestToken. Other errors keep it, so the access-token step can be retried.
        if (failure->domain() == DBClientErrorDomain && (failure->code() == 401 || failure->code() == 403)) {
            store.setRequestToken(std::nullopt);
            store.setRequestTokenSecret(std::nullopt);
        }
    } else {
        // The request token is single-use, so it is dropped as soon as the exchange succeeds,
        // before the answer is parsed.
        store.setRequestToken(std::nullopt);
        store.setRequestTokenSecret(std::nullopt);
        std::optional<std::string> token, secret, userId;
        parse(request.resultString().value_or(""), token, secret, &userId);
        if (token && secret && userId && !userId->empty()) {
            session_->updateAccessToken(std::move(*token), std::move(*secret), *userId);
            // A client created without a user adopts the uid it just signed in as. Later requests
            // then sign with that user's store.
            if (!userId_)
                userId_ = std::move(userId);
        } else {
            // Credentials must be filed under a user; an answer without one is a failed handshake.
            failure = Error(DBClientErrorDomain, DBClientErrorUnexpectedResponse, "access token answer without uid",
                nullptr, request.userInfo());
        }
    }
    if (failure) {
        if (osxDelegate_.loadAccessTokenFailedWithError)
            osxDelegate_.loadAccessTokenFailedWithError(*this, *failure);
    } else if (osxDelegate_.restClientLoadedAccessToken) {
        osxDelegate_.restClientLoadedAccessToken(*this);
    }
}

} // namespace vemo

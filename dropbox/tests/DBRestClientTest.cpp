/*
 * Tests DBRestClient: creation from a session and the choice of user, how requests are built (path
 * escaping, locale, PLAINTEXT OAuth signing in the query or the body), how token answers are
 * parsed, the authorize address, and how the client keeps count of requests in flight. ProbeClient
 * exposes startRequest and removeRequest, so a test can file requests under each collection and
 * key against a stalling test server. It can then watch requestCount as those requests complete or
 * are cancelled. Completions only arrive while the current RunLoop is run.
 */
#include "vemo/dropbox/DBRestClient.h"

#include "DBServiceFixture.h"
#include "vemo/dropbox/DBText.h"
#include "vemo/oauth/MPOAuthCredentialConcreteStore.h"
#include "vemo/platform/Localization.h"

#include <algorithm>
#include <chrono>

namespace vemo {
namespace {

using namespace std::chrono_literals;

// A client whose bookkeeping a test can drive with requests of its own.
class ProbeClient : public DBRestClient {
public:
    // Builds the client directly, with no user id, instead of going through create().
    explicit ProbeClient(std::shared_ptr<DBSession> session)
        : DBRestClient(std::move(session), std::nullopt)
    {
    }
    void start(const std::string& url, Collection collection, std::string key = {})
    {
        // The cast turns ProbeClient::done into a DBRestClient member pointer that startRequest
        // can call; it is valid because the object is a ProbeClient. The collection and key decide
        // where the request is filed, and only Requests is used without a key.
        startRequest(URLRequest(*URL::parse(url)), static_cast<void (DBRestClient::*)(DBRequest&)>(&ProbeClient::done),
            collection, std::move(key));
    }
    // Completion handler: counts the call, drops the request from the client's bookkeeping, then
    // records how many requests are still counted.
    void done(DBRequest& request)
    {
        ++completions;
        // Without this the finished request would stay counted; the second test shows it removes
        // only this request, even after a newer one took its key.
        removeRequest(request);
        countsAfterCompletion.push_back(requestCount());
    }
    using DBRestClient::Collection;
    int completions = 0;
    // One entry per completion, taken after removeRequest, so {1} means one other request was
    // still in flight.
    std::vector<std::size_t> countsAfterCompletion;
};

// The session is linked by link() for user "12" with the access token "tok"/"sec"; server() is a
// plain test server for requests that must stay in flight.
class DBRestClientTest : public testing::DBScratchSessionTest {
protected:
    void link() { session->updateAccessToken("tok", "sec", "12"); }
    testing::TestHTTPServer& server() { return server_; }

private:
    testing::TestHTTPServer server_;
};

TEST_F(DBRestClientTest, CreationNeedsASessionAndTakesTheFirstUser)
{
    // A null session gives no client and a log line rather than a crash.
    EXPECT_EQ(DBRestClient::create(nullptr), nullptr);
    EXPECT_TRUE(loggedLine("DropboxSDK: cannot initialize a DBRestClient with a nil session"));

    // With no user linked, the client has no user id, uses the "dropbox" root and signs with the
    // session's anonymous store.
    auto unlinked = DBRestClient::create(session);
    ASSERT_NE(unlinked, nullptr);
    EXPECT_EQ(unlinked->userId(), std::nullopt);
    EXPECT_EQ(unlinked->root(), "dropbox");
    EXPECT_EQ(&unlinked->credentialStore(), &session->anonymousStore());

    link();
    // A second user "13" is linked after "12"; create without an id must still pick "12".
    session->updateAccessToken("tok2", "sec2", "13");
    auto first = DBRestClient::create(session);
    EXPECT_EQ(first->userId(), "12");
    EXPECT_EQ(first->credentialStore().accessToken(), "tok");
    // An explicit user id selects that user's credentials.
    auto chosen = DBRestClient::create(session, "13");
    EXPECT_EQ(chosen->credentialStore().accessToken(), "tok2");
    EXPECT_EQ(chosen->requestCount(), 0u);
}

TEST_F(DBRestClientTest, RequestsAreEscapedSignedInPlaintextAndIdentified)
{
    link();
    auto client = DBRestClient::create(session);
    struct Case {
        const char* path;
        std::optional<Dictionary> parameters;
        std::optional<std::string> method;
        const char* expectedPath;
        const char* expectedLocale;
    };
    // The locale sent whenever the parameters bring none; the end of the test checks that it is
    // one of the application's localizations.
    const std::string language = DBRestClient::bestLanguage();
    // Each case gives a path, parameters and method, then the escaped path expected after the "/1"
    // prefix and the locale. Space, '#', '?', '~' and the reserved sub-delimiters are
    // percent-encoded, while '/', '-', '.' and '_' stay. A UTF-8 character is encoded byte by
    // byte, e.g. ä as %C3%A4. A caller's "locale" overrides the default.
    const Case cases[] = {
        {"/metadata/dropbox/Photos", std::nullopt, std::nullopt, "/1/metadata/dropbox/Photos", language.c_str()},
        {"/files/dropbox/a b#c?d~e/f.txt", Dictionary {{"rev", "7"}}, std::nullopt,
            "/1/files/dropbox/a%20b%23c%3Fd%7Ee/f.txt", language.c_str()},
        {"/x/:=,!$&'()*+;[]@", std::nullopt, std::nullopt, "/1/x/%3A%3D%2C%21%24%26%27%28%29%2A%2B%3B%5B%5D%40",
            language.c_str()},
        {"/x/\xC3\xA4-._", Dictionary {{"locale", "de"}}, "GET", "/1/x/%C3%A4-._", "de"},
        {"/fileops/move", Dictionary {{"root", "dropbox"}}, "POST", "/1/fileops/move", language.c_str()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The host string carries a port, but host() is compared against the name alone.
        URLRequest request = client->requestWithHost("api.example.test:8443", c.path, c.parameters, c.method);
        EXPECT_EQ(request.url.host(), "api.example.test");
        EXPECT_EQ(request.url.scheme(), "https");
        EXPECT_EQ(request.url.path(), c.expectedPath);
        EXPECT_EQ(request.timeoutInterval, 20);
        EXPECT_EQ(request.valueForHTTPHeaderField("User-Agent"), "PhotoTool/2.1 OfficialDropboxIosSdk/1.3.9");
        std::string query;
        // POST puts the parameters in the body and GET puts them in the URL's query; both are read
        // back with the same query-string parser below.
        if (c.method == "POST") {
            EXPECT_EQ(request.HTTPMethod, "POST");
            ASSERT_TRUE(request.HTTPBody);
            query.assign(request.HTTPBody->begin(), request.HTTPBody->end());
        } else {
            EXPECT_EQ(request.HTTPMethod, "GET");
            query = request.url.query().value_or("");
        }
        Dictionary sent = dictionaryWithQueryString(query);
        EXPECT_EQ(*sent.find("locale")->text(), c.expectedLocale);
        EXPECT_EQ(*sent.find("oauth_consumer_key")->text(), "appkey");
        EXPECT_EQ(*sent.find("oauth_token")->text(), "tok");
        EXPECT_EQ(*sent.find("oauth_signature_method")->text(), "PLAINTEXT");
        // PLAINTEXT signing: the consumer secret and the token secret joined by '&', here
        // "appsecret" and "sec".
        EXPECT_EQ(*sent.find("oauth_signature")->text(), "appsecret&sec");
        if (c.parameters) {
            for (const auto& [name, value] : *c.parameters) {
                EXPECT_EQ(*sent.find(name), value) << name;
            }
        }
    }
    auto localizations = applicationLocalizations();
    EXPECT_NE(std::find(localizations.begin(), localizations.end(), language), localizations.end());
}

TEST_F(DBRestClientTest, UploadStyleSigningPutsSortedParametersAndTheSignatureInTheQuery)
{
    link();
    auto client = DBRestClient::create(session);
    // Deliberately unsorted, with a name containing a space to show its escaping.
    std::vector<MPURLRequestParameter> params {{"overwrite", "true"}, {"oauth_token", "tok"}, {"b c", "d"}};
    auto url = *URL::parse("https://content.example.test/1/files_put/dropbox/a.txt");
    // The signature comes back as a ready query pair with '&' encoded as %26.
    std::string signature = client->signatureForParams(params, url);
    EXPECT_EQ(signature, "oauth_signature=appsecret%26sec");
    // requestForParams is static: it sorts the pairs by name, percent-encodes them, appends the
    // signature last and makes a POST. Unlike requestWithHost, it sets no User-Agent.
    URLRequest request = DBRestClient::requestForParams(params, url.absoluteString(), signature);
    EXPECT_EQ(request.HTTPMethod, "POST");
    EXPECT_EQ(request.url.absoluteString(),
        "https://content.example.test/1/files_put/dropbox/a.txt?b%20c=d&oauth_token=tok&overwrite=true&"
        "oauth_signature=appsecret%26sec");
    EXPECT_EQ(request.valueForHTTPHeaderField("User-Agent"), std::nullopt);
}

TEST_F(DBRestClientTest, TokenAnswersAreReadAsTheyStand)
{
    struct Case {
        const char* answer;
        std::optional<std::string> token, secret, userId;
        const char* logLine;
    };
    // Pairs may come in any order, and values are kept as sent ("t%20x" is not decoded). An
    // unknown name is logged but does not stop parsing. A piece without '=' stops parsing, so the
    // token read before it is kept and the later secret is not. A value with a second '=' or an
    // empty answer gives nothing.
    const Case cases[] = {
        {"oauth_token_secret=s&oauth_token=t&uid=12", "t", "s", "12", nullptr},
        {"oauth_token=t%20x&oauth_token_secret=s", "t%20x", "s", std::nullopt, nullptr},
        {"oauth_token=t&expires=5&oauth_token_secret=s", "t", "s", std::nullopt,
            "DBRestClient+Dropbox: unknown parameter received"},
        {"oauth_token=t&broken&oauth_token_secret=s", "t", std::nullopt, std::nullopt,
            "DBRestClient+OSX: error parsing oauth result"},
        {"oauth_token=t=u", std::nullopt, std::nullopt, std::nullopt, "DBRestClient+OSX: error parsing oauth result"},
        {"", std::nullopt, std::nullopt, std::nullopt, "DBRestClient+OSX: error parsing oauth result"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // Cleared per case, so that the cases expecting no log line are checked on their own
        // output.
        logged.clear();
        std::optional<std::string> token, secret, userId;
        // Outputs are written through references, and the user id through a pointer.
        DBRestClient::parse(c.answer, token, secret, &userId);
        EXPECT_EQ(token, c.token);
        EXPECT_EQ(secret, c.secret);
        EXPECT_EQ(userId, c.userId);
        if (c.logLine) {
            EXPECT_TRUE(loggedLine(c.logLine));
        } else {
            EXPECT_TRUE(logged.empty());
        }
    }
}

TEST_F(DBRestClientTest, TheAuthorisationAddressNeedsARequestToken)
{
    auto client = DBRestClient::create(session);
    EXPECT_FALSE(client->requestTokenLoaded());
    EXPECT_EQ(client->authorizeURL(), std::nullopt);
    EXPECT_TRUE(loggedLine("DBRestClient: You must get a request token before creating the authorize url"));
    // Without an authorized request token, no request is started and only the log line reports it.
    client->loadAccessToken();
    EXPECT_EQ(client->requestCount(), 0u);
    EXPECT_TRUE(
        loggedLine("DBRestClient: You must get a request token and authorize it before getting an access token"));

    ASSERT_TRUE(session->setWebHost("127.0.0.1:4443"));
    client->credentialStore().setRequestToken("RT/1");
    EXPECT_TRUE(client->requestTokenLoaded());
    auto url = client->authorizeURL();
    ASSERT_TRUE(url);
    // The authorize address uses the web host over https, leaves the token unescaped, and sends
    // "db-" followed by the app key as osx_protocol, with embedded=1.
    EXPECT_EQ(url->absoluteString(),
        "https://127.0.0.1:4443/1/oauth/authorize?oauth_token=RT/1&osx_protocol=db-appkey&embedded=1");
}

TEST_F(DBRestClientTest, CancellingEmptiesEveryCollectionWithoutCallbacks)
{
    auto client = std::make_unique<ProbeClient>(session);
    using C = ProbeClient::Collection;
    // Holds each request open for five seconds, so all four stay counted while the test cancels
    // them.
    std::string stall = server().url("/stall?seconds=5");
    client->start(stall, C::Requests);
    client->start(stall, C::Load, "/a");
    // The thumbnail key is the path, "##" and the size, as the last check shows.
    client->start(stall, C::ImageLoad, DBRestClient::thumbnailKeyForPath("/a", "small"));
    client->start(stall, C::Upload, "/b/c.txt");
    EXPECT_EQ(client->requestCount(), 4u);

    // Keys that match nothing change nothing; a thumbnail of another size does not match the
    // "small" one.
    client->cancelFileLoad("/not-loading");
    client->cancelThumbnailLoad("/a", "large");
    EXPECT_EQ(client->requestCount(), 4u);
    // Cancelling removes the entry at once, with no completion callback.
    client->cancelThumbnailLoad("/a", "small");
    client->cancelFileUpload("/b/c.txt");
    EXPECT_EQ(client->requestCount(), 2u);
    // Also takes the Requests entry and the Load of "/a", which have no cancel of their own here.
    client->cancelAllRequests();
    EXPECT_EQ(client->requestCount(), 0u);

    // A client that goes away takes its requests with it.
    client->start(stall, C::Requests);
    client->start(stall, C::Load, "/a");
    // Destroys the client while two requests are still in flight.
    client.reset();
    (void)RunLoop::current().runUntil([] { return false; }, 200ms);
    EXPECT_EQ(DBRestClient::thumbnailKeyForPath("/p", "m"), "/p##m");
}

TEST_F(DBRestClientTest, AReplacedRequestStaysReachableAndItsCompletionLeavesTheNewEntry)
{
    ProbeClient client(session);
    using C = ProbeClient::Collection;
    // Port 1 refuses the connection, so this request completes quickly with an error.
    client.start("http://127.0.0.1:1/refused", C::Load, "/a");
    // Same collection and key: the new request takes the "/a" entry, yet both stay counted.
    client.start(server().url("/stall?seconds=5"), C::Load, "/a");
    EXPECT_EQ(client.requestCount(), 2u);
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return client.completions == 1; }, 30s));
    // The first request's completion removed itself, not the entry of the second.
    EXPECT_EQ(client.countsAfterCompletion, std::vector<std::size_t> {1});
    // Cancels the newer request, which still holds the "/a" entry.
    client.cancelFileLoad("/a");
    EXPECT_EQ(client.requestCount(), 0u);

    // A replaced request that is still running is cancelled with all the others.
    std::string stall = server().url("/stall?seconds=5");
    client.start(stall, C::Load, "/b");
    // Replaces a running request with another under the same key.
    client.start(stall, C::Load, "/b");
    client.cancelAllRequests();
    EXPECT_EQ(client.requestCount(), 0u);
    (void)RunLoop::current().runUntil([] { return false; }, 200ms);
    // Still only the refused request's completion: cancelled requests never call back.
    EXPECT_EQ(client.completions, 1);
}

} // namespace
} // namespace vemo

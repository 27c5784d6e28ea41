/*
 * Tests the three-step handshake of DBRestClient against the service fixture: loading a request
 * token, approval at the service, then loading an access token that links the session. makeClient
 * installs a delegate whose callbacks all tally into the fixture's one HandshakeOutcome, and step
 * starts a single operation and waits until exactly one callback has come. The tests cover a full
 * link, which access-token failures keep the request token for a retry, an answer without a user
 * id, a failed request-token request, a callback that destroys its client, and cancellation.
 */
#include "DBServiceFixture.h"
#include "vemo/dropbox/DBRestClient.h"
#include "vemo/oauth/MPOAuthCredentialConcreteStore.h"

namespace vemo {
namespace {

// What the handshake's callbacks reported.
struct HandshakeOutcome {
    int requestTokens = 0;
    int accessTokens = 0;
    std::vector<std::int64_t> requestTokenFailures;
    std::vector<std::int64_t> accessTokenFailures;
    // The client's request count seen by the latest callback.
    std::size_t requestsSeenByCallback = 0;
    // Sums every kind of callback; step compares it before and after an operation to see that
    // exactly one callback arrived.
    int calls() const
    {
        return requestTokens + accessTokens
            + static_cast<int>(requestTokenFailures.size() + accessTokenFailures.size());
    }
};

class DBRestClientHandshakeTest : public testing::DBServiceTest {
protected:
    // Each delegate member first runs seen and then tallies, sequenced by the comma operator, so
    // every callback records how many requests the client still held when it ran.
    std::unique_ptr<DBRestClient> makeClient()
    {
        auto client = DBRestClient::create(session);
        auto seen = [this](DBRestClient& c) { outcome.requestsSeenByCallback = c.requestCount(); };
        client->setOSXDelegate({
            .restClientLoadedRequestToken = [this, seen](DBRestClient& c) { seen(c), ++outcome.requestTokens; },
            .loadRequestTokenFailedWithError
            = [this, seen](
                  DBRestClient& c, const Error& e) { seen(c), outcome.requestTokenFailures.push_back(e.code()); },
            .restClientLoadedAccessToken = [this, seen](DBRestClient& c) { seen(c), ++outcome.accessTokens; },
            .loadAccessTokenFailedWithError
            = [this, seen](
                  DBRestClient& c, const Error& e) { seen(c), outcome.accessTokenFailures.push_back(e.code()); },
        });
        return client;
    }
    // Runs one step of the handshake to its single callback, which finds the request already out
    // of the client (so that the callback may end the client).
    void step(DBRestClient& client, void (DBRestClient::*operation)())
    {
        // The count before the operation, so a callback left over from an earlier step is not
        // mistaken for this one.
        int before = outcome.calls();
        (client.*operation)();
        EXPECT_EQ(client.requestCount(), 1u);
        // Storing the current count, expected to be 1, means the check for 0 below can pass only
        // if a callback overwrote it.
        outcome.requestsSeenByCallback = client.requestCount();
        // ASSERT_TRUE returns from step at once if runUntil gives up, and the test stops there.
        ASSERT_TRUE(runUntil([&] { return outcome.calls() > before; }));
        EXPECT_EQ(outcome.calls(), before + 1);
        // The request had left the client by the time its callback ran, which is what lets a
        // callback destroy the client.
        EXPECT_EQ(outcome.requestsSeenByCallback, 0u);
        EXPECT_EQ(client.requestCount(), 0u);
    }
    // Shared by every step of a test; the case loop below resets it with outcome = {} for each
    // case.
    HandshakeOutcome outcome;
};

TEST_F(DBRestClientHandshakeTest, TheThreeStepsLinkTheUserAndAdoptTheUserId)
{
    auto client = makeClient();
    ASSERT_EQ(client->userId(), std::nullopt);
    step(*client, &DBRestClient::loadRequestToken);
    EXPECT_EQ(outcome.requestTokens, 1);
    EXPECT_TRUE(client->requestTokenLoaded());
    // With a request token loaded the client can build the page the user approves it on.
    auto url = client->authorizeURL();
    ASSERT_TRUE(url);
    EXPECT_EQ(url->path(), "/1/oauth/authorize");
    EXPECT_NE(url->query()->find("osx_protocol=db-appkey&embedded=1"), std::string::npos);

    // The access token is asked for only after approval; the 403 case below runs the same step
    // without it.
    approve(*client);
    step(*client, &DBRestClient::loadAccessToken);
    EXPECT_EQ(outcome.accessTokens, 1);
    EXPECT_EQ(client->userId(), kUid);
    EXPECT_TRUE(session->isLinked());
    EXPECT_EQ(session->userIds(), std::vector<std::string> {kUid});
    // Once the access token is held, the request token no longer counts as loaded.
    EXPECT_FALSE(client->requestTokenLoaded());
    EXPECT_TRUE(client->credentialStore().accessToken());

    // Every request carried the locale and the client's User-Agent.
    for (const auto& request : received()) {
        const Dictionary& r = *request.dictionary();
        // The authorize page is skipped, so only the client's API requests are checked for these
        // fields.
        if (*r.find("path")->text() == "/1/oauth/authorize")
            continue;
        EXPECT_EQ(*r.find("user_agent")->text(), "PhotoTool/2.1 OfficialDropboxIosSdk/1.3.9");
        EXPECT_EQ(*r.find("params")->dictionary()->find("locale")->text(), DBRestClient::bestLanguage());
    }
}

TEST_F(DBRestClientHandshakeTest, FailedAccessTokenRequestsResetTheHandshakeOnlyOn401And403)
{
    struct Case {
        const char* fault; // a control command, or "" for the service's own answer
        std::int64_t code;
        // Whether requestTokenLoaded() is still true after the failure.
        bool requestTokenKept;
    };
    const Case cases[] = {
        {"", 403, false}, // not approved: the service refuses the request token
        {"fail?path=/1/oauth/access_token&status=401&error=expired&times=1", 401, false},
        {"fail?path=/1/oauth/access_token&status=500&error=busy&times=1", 500, true},
        {"fail?path=/1/oauth/access_token&status=503&error=later&times=1", 503, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        outcome = {};
        auto client = makeClient();
        step(*client, &DBRestClient::loadRequestToken);
        // For the empty fault *c.fault is '\0', so nothing is sent and the unapproved request
        // token draws the service's own 403.
        if (*c.fault)
            control(c.fault);
        step(*client, &DBRestClient::loadAccessToken);
        EXPECT_EQ(outcome.accessTokenFailures, std::vector<std::int64_t> {c.code});
        EXPECT_EQ(client->requestTokenLoaded(), c.requestTokenKept);
        EXPECT_FALSE(session->isLinked());
        if (c.requestTokenKept) {
            // The same request token may be tried again.
            approve(*client);
            step(*client, &DBRestClient::loadAccessToken);
            EXPECT_EQ(outcome.accessTokens, 1);
            // The session is shared across cases, and each case expects it unlinked after its
            // failure.
            session->unlinkAll();
        }
    }
}

TEST_F(DBRestClientHandshakeTest, AnAccessTokenAnswerWithoutAUserIdIsAFailure)
{
    auto client = makeClient();
    step(*client, &DBRestClient::loadRequestToken);
    approve(*client);
    // The service's access-token answer leaves out the uid; the client reports it as an unexpected
    // response and adopts no user.
    control("omit-uid");
    step(*client, &DBRestClient::loadAccessToken);
    EXPECT_EQ(outcome.accessTokens, 0);
    EXPECT_EQ(outcome.accessTokenFailures, std::vector<std::int64_t> {DBClientErrorUnexpectedResponse});
    EXPECT_FALSE(session->isLinked());
    EXPECT_EQ(client->userId(), std::nullopt);
}

TEST_F(DBRestClientHandshakeTest, AFailedRequestTokenRequestReachesItsCallback)
{
    control("fail?path=/1/oauth/request_token&status=500&error=busy");
    auto client = makeClient();
    step(*client, &DBRestClient::loadRequestToken);
    EXPECT_EQ(outcome.requestTokenFailures, std::vector<std::int64_t> {500});
    EXPECT_FALSE(client->requestTokenLoaded());
}

TEST_F(DBRestClientHandshakeTest, ACallbackMayEndTheClient)
{
    // Built without makeClient so the lambda can capture the local client by reference and reset
    // it.
    auto client = DBRestClient::create(session);
    bool called = false;
    client->setOSXDelegate({.restClientLoadedRequestToken =
                                [&](DBRestClient&) {
                                    // Its closure ends with the client: nothing of it is touched after.
                                    called = true;
                                    client.reset();
                                },
        .loadRequestTokenFailedWithError = {},
        .restClientLoadedAccessToken = {},
        .loadAccessTokenFailedWithError = {}});
    client->loadRequestToken();
    ASSERT_TRUE(runUntil([&] { return called; }));
    // Lets whatever was queued after the callback run against the destroyed client.
    settle();
    EXPECT_EQ(client, nullptr);
}

TEST_F(DBRestClientHandshakeTest, ACancelledHandshakeMakesNoCallback)
{
    auto client = makeClient();
    // Keeps the request-token request open for a second, so cancellation meets a request already
    // in flight.
    control("stall?path=/1/oauth/request_token&seconds=1");
    client->loadRequestToken();
    // Waits until the service has the request, so it is an in-flight request that gets cancelled.
    runUntilReceived("/1/oauth/request_token");
    client->cancelAllRequests();
    EXPECT_EQ(client->requestCount(), 0u);
    settle();
    // Even once the stalled answer comes, no callback is made.
    EXPECT_EQ(outcome.calls(), 0);
}

} // namespace
} // namespace vemo

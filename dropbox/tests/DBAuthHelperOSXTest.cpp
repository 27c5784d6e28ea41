// The desktop sign-in against the local Dropbox service: the stub browser of testing/stub-browser
// stands in for the user's browser (it notes the address and approves the page), and the tests
// post the application's activation themselves, as the user coming back to the application would.

#include "vemo/dropbox/DBAuthHelperOSX.h"

#include "DBServiceFixture.h"
#include "vemo/core/NotificationCenter.h"
#include "vemo/dropbox/DBRestClient.h"
#include "vemo/platform/Application.h"
#include "vemo/testing/ScopedEnvironment.h"
#include "vemo/testing/ToolRun.h"

#include <cstdint>
#include <sstream>

namespace vemo {
namespace {

using namespace std::chrono_literals;

// The helper's state when it posted, and what the notification held.
struct Posted {
    const void* sender = nullptr;
    std::optional<std::int64_t> errorCode; // nothing: no "error" entry
    bool otherUserInfo = false;
    bool loading = false;
    bool requestToken = false;
    bool linked = false;
};

class DBAuthHelperOSXTest : public testing::DBServiceTest {
protected:
    void SetUp() override
    {
        DBServiceTest::SetUp();
        if (IsSkipped())
            return;
        DBSession::setSharedSession(session);
        browserLog_ = scratch() + "/browser.log";
        environment_
            = std::make_unique<testing::ScopedEnvironment>(std::initializer_list<testing::ScopedEnvironment::Setting> {
                {"PATH", std::string(VEMO_TESTING_DIR "/stub-browser:") + std::getenv("PATH")},
                {"VEMO_STUB_BROWSER_LOG", browserLog_}, {"VEMO_STUB_BROWSER_APPROVE", std::nullopt}});
        makeHelper();
    }
    void TearDown() override
    {
        observer_.reset();
        helper.reset();
        DBSession::setSharedSession(nullptr);
        environment_.reset();
        DBServiceTest::TearDown();
    }
    void makeHelper()
    {
        observer_.reset();
        helper = std::make_unique<DBAuthHelperOSX>();
        posted.clear();
        observer_ = NotificationCenter::defaultCenter().addObserver(
            DBAuthHelperOSXStateChangedNotification, helper.get(), [this](const Notification& n) {
                Posted p {n.sender, std::nullopt, false, helper->isLoading(), false, session->isLinked()};
                if (const Value* error = n.userInfo.find("error")) {
                    auto e = errorFromValue(*error);
                    EXPECT_TRUE(e) << "the error entry is not an error";
                    if (e)
                        p.errorCode = e->code();
                }
                p.otherUserInfo = n.userInfo.size() > (p.errorCode ? 1u : 0u);
                if (DBRestClient* client = helper->restClient())
                    p.requestToken = client->requestTokenLoaded();
                posted.push_back(p);
            });
    }
    static void activate() { NotificationCenter::defaultCenter().post(kApplicationDidBecomeActiveNotification); }
    bool runUntilPosted(std::size_t count)
    {
        return runUntil([&] { return posted.size() >= count; });
    }
    // What the stub browser noted; waits (with a timer to look again) for `pages` fetched pages.
    std::string browser(int pages = 0)
    {
        auto tick = RunLoop::current().addTimer(10ms, true, [] {});
        auto fetched = [&] {
            std::istringstream lines(testing::readAll(browserLog_));
            int done = 0;
            for (std::string line; std::getline(lines, line);)
                done += line.starts_with("done ");
            return done >= pages;
        };
        EXPECT_TRUE(runUntil(fetched)) << "the stub browser did not fetch the page";
        return testing::readAll(browserLog_);
    }
    int received(std::string_view path)
    {
        int count = 0;
        for (const auto& request : DBServiceTest::received())
            count += *request.find("path")->text() == path;
        return count;
    }

    std::unique_ptr<DBAuthHelperOSX> helper;
    std::vector<Posted> posted;

private:
    std::string browserLog_;
    std::unique_ptr<testing::ScopedEnvironment> environment_;
    Subscription observer_;
};

TEST_F(DBAuthHelperOSXTest, ASignInPostsOneNotificationPerStateAndLinksTheSession)
{
    helper->authenticate();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_TRUE(helper->isLoading());
    ASSERT_TRUE(runUntilPosted(2));
    // The page is opened once the request token has come, and exactly one notification with it.
    std::string log = browser(1);
    EXPECT_EQ(posted.size(), 2u);
    std::string token = *helper->restClient()->credentialStore().requestToken();
    EXPECT_NE(log.find("open https://" + session->webHost() + "/1/oauth/authorize?oauth_token=" + token
                  + "&osx_protocol=db-appkey&embedded=1\n"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("Vemo is now linked."), std::string::npos) << log;

    activate();
    ASSERT_EQ(posted.size(), 3u);
    ASSERT_TRUE(runUntilPosted(4));
    EXPECT_FALSE(helper->isLoading());
    EXPECT_TRUE(session->isLinked());
    EXPECT_EQ(session->userIds(), std::vector<std::string> {kUid});

    struct Expected {
        bool loading, requestToken, linked;
    };
    const Expected states[] = {
        {true, false, false}, // fetching the request token
        {false, true, false}, // waiting for approval
        {false, true, false}, // fetching the access token
        {false, false, true}, // linked
    };
    ASSERT_EQ(posted.size(), std::size(states));
    for (std::size_t i = 0; i < posted.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(posted[i].sender, helper.get());
        EXPECT_EQ(posted[i].errorCode, std::nullopt);
        EXPECT_FALSE(posted[i].otherUserInfo);
        EXPECT_EQ(posted[i].loading, states[i].loading);
        EXPECT_EQ(posted[i].requestToken, states[i].requestToken);
        EXPECT_EQ(posted[i].linked, states[i].linked);
    }

    // The client was let go of: the next one works for the linked user. The observer is off.
    EXPECT_EQ(helper->restClient()->userId(), kUid);
    activate();
    settle();
    EXPECT_EQ(posted.size(), 4u);
    EXPECT_EQ(received("/1/oauth/access_token"), 1);
}

TEST_F(DBAuthHelperOSXTest, AuthenticateWhileLoadingLinkedOrWithoutASessionOnlyLogs)
{
    struct Case {
        const char* name;
        std::function<void(DBAuthHelperOSX&, DBSession&)> before;
        const char* line;
        std::size_t posts; // by `before` and the second authenticate together
    };
    const Case cases[] = {
        {"loading", [](DBAuthHelperOSX& h, DBSession&) { h.authenticate(); },
            "[ERROR] DropboxSDK: called -[DBAuthHelperOSX authenticate] while the auth helper is already loading. "
            "Doing nothing.",
            1},
        {"linked", [](DBAuthHelperOSX&, DBSession& s) { s.updateAccessToken("token", "secret", kUid); },
            "[ERROR] DropboxSDK: called -[DBAuthHelperOSX authenticate] when already linked. Doing nothing.", 0},
        {"no session", [](DBAuthHelperOSX&, DBSession&) { DBSession::setSharedSession(nullptr); },
            "[ERROR] DropboxSDK: called -[DBAuthHelperOSX authenticate] without a shared session. Doing nothing.", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DBSession::setSharedSession(session);
        session->unlinkAll();
        makeHelper();
        c.before(*helper, *session);
        bool loading = helper->isLoading();
        logged.clear();
        helper->authenticate();
        EXPECT_EQ(logged, std::vector<std::string> {c.line});
        EXPECT_EQ(posted.size(), c.posts);
        EXPECT_EQ(helper->isLoading(), loading);
        if (loading) {
            ASSERT_TRUE(runUntilPosted(c.posts + 1)); // the request token arrived
        }
        settle();
    }
    // Only the first authenticate reached the service.
    EXPECT_EQ(received("/1/oauth/request_token"), 1);
    browser(1);
}

TEST_F(DBAuthHelperOSXTest, ActivationsBeforeTheRequestTokenDoNothingAndDuringTheAccessTokenRequestAskAgain)
{
    activate();
    helper->authenticate();
    activate(); // the request token is still on its way
    ASSERT_TRUE(runUntilPosted(2));
    browser(1);
    EXPECT_EQ(posted.size(), 2u);

    activate();
    activate(); // while the first access-token request is in flight: `loading` stays false
    EXPECT_EQ(posted.size(), 4u);
    ASSERT_TRUE(runUntil([&] { return session->isLinked() && received("/1/oauth/access_token") == 2; }));
    settle();
    // One of the two requests links the user; the other finds the request token used up.
    EXPECT_TRUE(session->isLinked());
    EXPECT_FALSE(helper->isLoading());
    EXPECT_EQ(received("/1/oauth/access_token"), 2);
}

TEST_F(DBAuthHelperOSXTest, AnAccessTokenFailureKeepsTheRequestTokenUnlessTheServiceRefusedIt)
{
    struct Case {
        const char* fault; // a control command, or "" for an unapproved page
        std::int64_t code;
        bool kept; // so the next activation asks again and links
    };
    const Case cases[] = {
        {"fail?path=/1/oauth/access_token&status=500&error=busy&times=1", 500, true},
        {"fail?path=/1/oauth/access_token&status=503&error=later&times=1", 503, true},
        {"fail?path=/1/oauth/access_token&status=401&error=expired&times=1", 401, false},
        {"", 403, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        session->unlinkAll();
        control("clear");
        makeHelper();
        testing::ScopedEnvironment approval("VEMO_STUB_BROWSER_APPROVE", *c.fault ? "1" : "0");
        helper->authenticate();
        ASSERT_TRUE(runUntilPosted(2));
        if (*c.fault) {
            browser(1 + static_cast<int>(&c - cases));
            control(c.fault);
        }
        activate();
        ASSERT_TRUE(runUntilPosted(4));
        EXPECT_EQ(posted[3].errorCode, c.code);
        EXPECT_EQ(posted[3].requestToken, c.kept);
        EXPECT_FALSE(helper->isLoading());
        EXPECT_FALSE(session->isLinked());

        activate();
        if (c.kept) {
            ASSERT_EQ(posted.size(), 5u);
            ASSERT_TRUE(runUntilPosted(6));
            EXPECT_EQ(posted[5].errorCode, std::nullopt);
            EXPECT_TRUE(session->isLinked());
        } else {
            // Stalled: activations do nothing until the sign-in is started again.
            settle();
            EXPECT_EQ(posted.size(), 4u);
        }
        EXPECT_EQ(received("/1/oauth/access_token"), c.kept ? 2 : 1);
    }
    // A stalled sign-in starts again from the request token.
    helper->authenticate();
    EXPECT_EQ(posted.size(), 5u);
    EXPECT_TRUE(helper->isLoading());
    ASSERT_TRUE(runUntilPosted(6));
    browser(4);
}

TEST_F(DBAuthHelperOSXTest, ARequestTokenFailureReturnsToIdleWithoutOpeningThePage)
{
    control("fail?path=/1/oauth/request_token&status=500&error=busy&times=1");
    helper->authenticate();
    ASSERT_TRUE(runUntilPosted(2));
    EXPECT_EQ(posted[1].errorCode, 500);
    EXPECT_FALSE(posted[1].loading);
    EXPECT_FALSE(posted[1].requestToken);
    activate();
    settle();
    EXPECT_EQ(posted.size(), 2u);
    EXPECT_FALSE(fileExists(scratch() + "/browser.log"));

    // Idle again: authenticate starts over.
    helper->authenticate();
    ASSERT_TRUE(runUntilPosted(4));
    EXPECT_EQ(posted[3].errorCode, std::nullopt);
    EXPECT_TRUE(posted[3].requestToken);
    browser(1);
}

TEST_F(DBAuthHelperOSXTest, APageThatCannotBeOpenedIsReportedAndCanStillBeApproved)
{
    std::optional<URL> shown;
    helper->setPageOpener([&](const URL& page) -> Result<void> {
        shown = page;
        return Error("org.example.desktop", 2, "no browser");
    });
    helper->authenticate();
    ASSERT_TRUE(runUntilPosted(3));
    EXPECT_EQ(posted[1].errorCode, std::nullopt);
    EXPECT_EQ(posted[2].errorCode, 2);
    EXPECT_TRUE(posted[2].requestToken);
    EXPECT_TRUE(
        loggedLine("[ERROR] DropboxSDK: could not open the authorisation page: org.example.desktop 2 no browser"));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown, helper->restClient()->authorizeURL());

    // The user opens it some other way, and comes back.
    ASSERT_EQ(testing::runTool("/usr/bin/curl",
                  {"-sf", "-o", "/dev/null", "--cacert", std::string(std::getenv("VEMO_TEST_CERTS")) + "/ca.pem",
                      shown->absoluteString()})
                  .status,
        0);
    activate();
    ASSERT_TRUE(runUntilPosted(5));
    EXPECT_TRUE(session->isLinked());
}

TEST_F(DBAuthHelperOSXTest, DestroyingTheHelperEndsItsObserverAndItsClient)
{
    // Waiting for approval: activations no longer reach it.
    helper->authenticate();
    ASSERT_TRUE(runUntilPosted(2));
    browser(1);
    helper.reset();
    activate();
    settle();
    EXPECT_EQ(posted.size(), 2u);
    EXPECT_EQ(received("/1/oauth/access_token"), 0);

    // Fetching the request token: the request is cancelled and nothing is posted.
    makeHelper();
    control("clear");
    control("stall?path=/1/oauth/request_token&seconds=1&times=1");
    helper->authenticate();
    ASSERT_EQ(posted.size(), 1u);
    runUntilReceived("/1/oauth/request_token");
    helper.reset();
    settle();
    EXPECT_EQ(posted.size(), 1u);
}

} // namespace
} // namespace vemo

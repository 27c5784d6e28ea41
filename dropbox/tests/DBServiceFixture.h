#pragma once

// A fixture for the REST client's tests against testing/dropbox_v1_service.py: a local version-1
// service over a scratch folder, reached through the session's hosts and the test CA, with a
// scratch keychain and settings store for the session of "appkey"/"appsecret".

#include "vemo/core/RunLoop.h"
#include "vemo/dropbox/DBKeychain.h"
#include "vemo/dropbox/DBLog.h"
#include "vemo/dropbox/DBRestClient.h"
#include "vemo/dropbox/DBSession.h"
#include "vemo/json/DBJsonConversions.h"
#include "vemo/platform/Bundle.h"
#include "vemo/platform/Files.h"
#include "vemo/platform/Keychain.h"
#include "vemo/platform/ServerTrust.h"
#include "vemo/platform/URLConnection.h"
#include "vemo/platform/UUID.h"
#include "vemo/platform/UserDefaults.h"
#include "vemo/testing/TestHTTPServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace vemo::testing {

// A session of "appkey"/"appsecret" on a scratch keychain and settings store, with the log lines
// collected.
class DBScratchSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerMainBundle({"phototool", "Photo Tool", "org.vemo.tests.restclient", "2.1.7", "2.1"});
        scratch_ = temporaryDirectory() + "/dbsession-" + globallyUniqueString();
        ASSERT_TRUE(createDirectory(scratch_));
        keychain_ = Keychain::openFile(scratch_ + "/keychain.json");
        settings_ = std::make_unique<UserDefaults>(scratch_ + "/settings.json");
        DBKeychain::useStores(keychain_.get(), settings_.get());
        DBLoggingSetCallback([this](DBLoggingLevel, std::string_view message) { logged.emplace_back(message); });
        session = std::make_shared<DBSession>("appkey", "appsecret", "dropbox");
    }
    void TearDown() override
    {
        DBLoggingSetCallback({});
        session.reset();
        DBKeychain::useStores(nullptr, nullptr);
        if (!scratch_.empty())
            (void)removeItem(scratch_);
    }
    const std::string& scratch() const { return scratch_; }
    bool runUntil(std::function<bool()> done)
    {
        return RunLoop::current().runUntil(std::move(done), std::chrono::seconds(60));
    }
    bool loggedLine(std::string_view text) const
    {
        return std::any_of(
            logged.begin(), logged.end(), [&](const auto& line) { return line.find(text) != line.npos; });
    }

    std::shared_ptr<DBSession> session;
    std::vector<std::string> logged;

private:
    std::string scratch_;
    std::unique_ptr<Keychain> keychain_;
    std::unique_ptr<UserDefaults> settings_;
};

// The same, with the local service over the folder scratch()/dropbox, reached through the
// session's hosts and trusted through the test CA.
class DBServiceTest : public DBScratchSessionTest {
protected:
    static constexpr const char* kUid = "12345";

    void SetUp() override
    {
        if (!std::getenv("VEMO_TEST_CERTS"))
            GTEST_SKIP() << "VEMO_TEST_CERTS is not set: run testing/make_test_certs.sh DIR and export it";
        DBScratchSessionTest::SetUp();
        folder_ = scratch() + "/dropbox";
        ASSERT_TRUE(createDirectory(folder_));
        service_ = std::make_unique<TestHTTPServer>(
            VEMO_TESTING_DIR "/dropbox_v1_service.py", std::vector<std::string> {"--folder", folder_, "--uid", kUid});
        ASSERT_TRUE(service_->running()) << "the local Dropbox service did not start";
        std::string host = "127.0.0.1:" + std::to_string(service_->port("https"));
        ASSERT_TRUE(session->setAPIHost(host) && session->setContentHost(host) && session->setWebHost(host));
        auto anchors = certificatesFromPEMFile(service_->certificate("ca.pem"));
        ASSERT_TRUE(anchors);
        session->setAnchorCertificates(*anchors);
    }
    void TearDown() override
    {
        DBScratchSessionTest::TearDown();
        service_.reset();
    }

    // Runs the control command ("fail?path=/1/delete&status=500", "received", ...) and gives its
    // answer's body.
    std::string control(const std::string& command)
    {
        auto exchange
            = URLConnection::sendSynchronousRequest(URLRequest(*URL::parse(service_->url("/_control/" + command))));
        EXPECT_FALSE(exchange.error) << command;
        return std::string(exchange.body.begin(), exchange.body.end());
    }
    // The requests the service received, oldest first: {"method", "path", "params", "user_agent"}.
    List received()
    {
        auto value = JSONValue(control("received"));
        return value && value->list() ? *value->list() : List {};
    }
    // Runs the loop until the condition holds, looking again every few milliseconds (for
    // conditions that no event of the loop announces, such as what the service received).
    bool runUntilPolled(const std::function<bool()>& done)
    {
        auto lookAgain = RunLoop::current().addTimer(std::chrono::milliseconds(10), true, [] {});
        return runUntil(done);
    }
    // Runs the loop until the service has received a request for the path.
    void runUntilReceived(std::string_view path)
    {
        ASSERT_TRUE(runUntilPolled([&] {
            auto list = received();
            return std::any_of(list.begin(), list.end(), [&](const Value& request) {
                const Value* p = request.dictionary() ? request.dictionary()->find("path") : nullptr;
                return p && p->text() && *p->text() == path;
            });
        })) << path;
    }
    // Runs the loop until the service is done with every request it received (a stalled one
    // included), then until one more exchange through the loop has come back: by then anything a
    // finished or cancelled request still had queued for the client has had its turn. (A request
    // still in flight may yet be answered: wait for its outcome instead.)
    void settle()
    {
        ASSERT_TRUE(runUntilPolled([&] {
            auto list = received();
            return std::all_of(list.begin(), list.end(), [](const Value& request) {
                const Value* answered = request.dictionary() ? request.dictionary()->find("answered") : nullptr;
                return answered && answered->boolean() && *answered->boolean();
            });
        }));
        bool back = false;
        auto probe = DBRequest::create(URLRequest(*URL::parse(service_->url("/_control/received"))),
            {.completion = [&](DBRequest&) { back = true; },
                .failure = [&](DBRequest&) { back = true; },
                .downloadProgress = {},
                .uploadProgress = {}});
        ASSERT_TRUE(runUntil([&] { return back; }));
    }
    // Writes a file into the service's folder.
    void putFile(const std::string& path, const std::string& contents)
    {
        std::ofstream(folder_ + path, std::ios::binary) << contents;
    }
    const std::string& folder() const { return folder_; }

    // Links the session through the service and makes a client of the linked user; the session's
    // authorisation failures are noted in `calls` as "sessionDidReceiveAuthorizationFailure UID".
    std::unique_ptr<DBRestClient> linkedClient(std::vector<std::string>& calls)
    {
        linkThroughService();
        session->setDelegate({.sessionDidReceiveAuthorizationFailure = [&calls](DBSession&, const std::string& userId) {
            calls.push_back("sessionDidReceiveAuthorizationFailure " + userId);
        }});
        return DBRestClient::create(session, kUid);
    }
    // What the user does in the browser: open the authorisation page of the client's request token.
    void approve(const DBRestClient& client)
    {
        auto url = client.authorizeURL();
        ASSERT_TRUE(url);
        bool done = false;
        auto page = DBRequest::create(URLRequest(*url),
            {.completion = [&](DBRequest&) { done = true; },
                .failure = {},
                .downloadProgress = {},
                .uploadProgress = {}});
        page->setAnchorCertificates(*session->anchorCertificates());
        ASSERT_TRUE(runUntil([&] { return done; }));
        EXPECT_EQ(page->statusCode(), 200);
    }
    // Links the session through the service's own handshake, so that the service knows the token.
    void linkThroughService()
    {
        auto linker = DBRestClient::create(session, std::nullopt);
        bool done = false;
        linker->setOSXDelegate({.restClientLoadedRequestToken = [&](DBRestClient&) { done = true; },
            .loadRequestTokenFailedWithError = {},
            .restClientLoadedAccessToken = [&](DBRestClient&) { done = true; },
            .loadAccessTokenFailedWithError = {}});
        linker->loadRequestToken();
        ASSERT_TRUE(runUntil([&] { return done; }));
        approve(*linker);
        done = false;
        linker->loadAccessToken();
        ASSERT_TRUE(runUntil([&] { return done; }));
        ASSERT_TRUE(session->isLinked());
    }

private:
    std::string folder_;
    std::unique_ptr<TestHTTPServer> service_;
};

} // namespace vemo::testing

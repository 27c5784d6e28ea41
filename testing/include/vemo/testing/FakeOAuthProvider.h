#pragma once

// Tests against the fake OAuth 1.0a provider of testing/fake_oauth_provider.py: one provider for
// the tests of a suite, reset before each; its endpoints over HTTPS with the test CA, its
// behaviour changed through its control endpoint. Tests skip when VEMO_TEST_CERTS is not set.
// Needs vemo::net.

#include "vemo/platform/URLConnection.h"
#include "vemo/testing/TestHTTPServer.h"

#include <gtest/gtest.h>

#include <string>

namespace vemo::testing {

class FakeOAuthProviderSuite : public ::testing::Test {
public:
    // The one consumer the provider knows.
    static constexpr const char* kConsumerKey = "vemo-consumer";
    static constexpr const char* kConsumerSecret = "vemo consumer&secret";

    static TestHTTPServer& server() { return *server_; }
    // The HTTPS address of an endpoint: "request_token", "authorize", "access_token", "resource".
    static std::string endpoint(const std::string& name) { return server_->url("/oauth/" + name, "https"); }
    // Changes the provider's behaviour (see fake_oauth_provider.py's CONTROLS); "reset=1" first
    // starts afresh.
    static void control(const std::string& query) { ASSERT_EQ(get("/oauth/control?" + query), "ok\n"); }
    // The body of a GET on the plain port ("/oauth/log": the requests seen, as JSON).
    static std::string get(const std::string& path)
    {
        std::optional<URL> address = URL::parse(server_->url(path));
        URLExchange exchange = URLConnection::sendSynchronousRequest(URLRequest(*address));
        return std::string(exchange.body.begin(), exchange.body.end());
    }

protected:
    static void SetUpTestSuite() { server_ = new TestHTTPServer(VEMO_TESTING_DIR "/fake_oauth_provider.py"); }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    // Subclasses that override this call it first and stop when IsSkipped() or HasFatalFailure().
    void SetUp() override
    {
        ASSERT_TRUE(server_->running()) << "the fake OAuth provider did not start";
        VEMO_REQUIRE_TEST_CERTS(*server_);
        control("reset=1");
    }

private:
    static inline TestHTTPServer* server_ = nullptr;
};

} // namespace vemo::testing

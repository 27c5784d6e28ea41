// MPOAuthAPI and its request loaders against the loopback test server: what a response body does
// to the credential store and which notifications it posts, in which order; what each kind of
// target is told; the programming errors of performing; the signature schemes.

#include "vemo/oauth/MPOAuthAPI.h"

#include "OAuthTestEnvironment.h"
#include "vemo/core/Exception.h"
#include "vemo/core/RunLoop.h"
#include "vemo/oauth/MPOAuthAuthenticationMethod.h"
#include "vemo/oauth/MPURLEscapingAdditions.h"
#include "vemo/platform/URLError.h"
#include "vemo/testing/TestHTTPServer.h"

#include <gtest/gtest.h>

using namespace vemo;
using namespace std::chrono_literals;
using vemo::test::url;

namespace {

// Runs against the loopback test server. The helpers build APIs over the scratch stores and drive
// the current run loop until a target sets its done flag.
class MPOAuthAPITest : public vemo::testing::TestHTTPServerSuite {
protected:
    // An API whose handshake has no endpoints (no configuration), so that only the loaders act.
    std::unique_ptr<MPOAuthAPI> makeAPI(Dictionary credentials = {})
    {
        // The consumer key and secret are set after the caller's entries, so every API has them
        // whatever credentials a test passes.
        credentials.set("kMPOAuthCredentialConsumerKey", "ck");
        credentials.set("kMPOAuthCredentialConsumerSecret", "cs");
        // The server root is passed as both URL arguments, so a relative method resolves against
        // it.
        URL base = url(server().url("/"));
        return std::make_unique<MPOAuthAPI>(std::move(credentials), base, base, false, scratch_.stores());
    }

    // Performs a GET of /status/STATUS answered with the body; runs the loop until the target
    // has been told.
    void load(MPOAuthAPI& api, int status, const std::string& body, MPOAuthAPITarget target, bool& done)
    {
        // No method is given, so the request goes to the URL itself. The status in the path sets
        // the response code, and the body parameter is what the server answers with.
        api.performMethod(
            std::nullopt, url(server().url("/status/" + std::to_string(status))), {{"body", body}}, std::move(target));
        // An ASSERT inside a void helper returns only from the helper, so a caller goes on with
        // its checks after a timeout.
        ASSERT_TRUE(RunLoop::current().runUntil([&] { return done; }, 30s));
    }

    vemo::test::OAuthScratch scratch_;
};

std::optional<std::string> entry(const MPOAuthAPI& api, std::string_view name)
{
    return api.credentialNamed(name);
}

TEST_F(MPOAuthAPITest, ResponseBodiesUpdateTheStoreAndNotifyBeforeTheAction)
{
    struct Tokens {
        std::optional<std::string> request, requestSecret, access, accessSecret;
    };
    struct Row {
        const char* description;
        Tokens before;
        int status;
        std::string body;
        Tokens after;
        std::vector<std::string> notifications;
        bool parametersKept; // whether oauthParameters was set from the body
    };
    const Tokens none;
    const Tokens request {"rt", "rs", std::nullopt, std::nullopt};
    const Tokens access {std::nullopt, std::nullopt, "at", "as"};
    const Tokens both {"rt", "rs", "at", "as"};
    // The secret "s%261" percent-decodes to "s&1", so each row that takes this body also shows
    // that values are decoded before they reach the store.
    const std::string tokenBody = "oauth_token=t1&oauth_token_secret=s%261";
    // With no token, a token body becomes the request token. With only a request token, it becomes
    // the access token and the request pair is dropped. With only an access token, it refreshes
    // that token, and with both, nothing changes. token_rejected drops a request pair but keeps an
    // access pair. The last rows show oauthParameters being set exactly when the body starts with
    // a lower-case "oauth_".
    const Row rows[] = {
        {"no token: a request token", none, 200, tokenBody, {"t1", "s&1", std::nullopt, std::nullopt},
            {"RequestTokenReceived"}, true},
        {"request token: the access token replaces it", request, 200, tokenBody,
            {std::nullopt, std::nullopt, "t1", "s&1"}, {"AccessTokenReceived"}, true},
        {"access token: a refreshed one", access, 200, tokenBody, {std::nullopt, std::nullopt, "t1", "s&1"},
            {"AccessTokenRefreshed"}, true},
        {"both tokens: nothing", both, 200, tokenBody, both, {}, true},
        {"token without a secret", none, 200, "oauth_token=t2", {"t2", std::nullopt, std::nullopt, std::nullopt},
            {"RequestTokenReceived"}, true},
        {"request token rejected with 200", request, 200, "oauth_problem=token_rejected", none,
            {"RequestTokenRejected", "ErrorHasOccurred"}, true},
        {"access token rejected with 401: it stays", access, 401, "oauth_problem=token_rejected", access,
            {"AccessTokenRejected", "ErrorHasOccurred"}, true},
        {"token_rejected with both tokens", both, 401, "oauth_problem=token_rejected", both, {"ErrorHasOccurred"},
            true},
        {"another problem", request, 200, "oauth_problem=other", request, {"ErrorHasOccurred"}, true},
        {"another problem with 401", none, 401, "oauth_problem=consumer_key_unknown&oauth_problem_advice=x", none,
            {"ErrorHasOccurred"}, true},
        {"401 with a token but no problem", none, 401, tokenBody, none, {}, true},
        {"problem prefix without a problem entry", request, 200, "oauth_problemx=1", request, {}, true},
        {"token prefix without a token entry", none, 200, "oauth_tokenx=1", none, {}, true},
        {"five characters", none, 200, "oauth", none, {}, false},
        {"upper case", none, 200, "OAUTH_token=x", none, {}, false},
        {"not OAuth data", request, 500, "Internal Server Error", request, {}, false},
    };
    for (const Row& row : rows) {
        // SCOPED_TRACE labels each failure with its row, since all rows share one test.
        SCOPED_TRACE(row.description);
        Dictionary credentials;
        auto put = [&](std::string_view key, const std::optional<std::string>& value) {
            if (value)
                credentials.set(std::string(key), *value);
        };
        // Only the tokens a row has are put, so a missing one is absent from the store rather than
        // empty.
        put(kMPOAuthCredentialRequestToken, row.before.request);
        put(kMPOAuthCredentialRequestTokenSecret, row.before.requestSecret);
        put(kMPOAuthCredentialAccessToken, row.before.access);
        put(kMPOAuthCredentialAccessTokenSecret, row.before.accessSecret);
        auto api = makeAPI(credentials);

        std::vector<std::string> events;
        // The recorder appends notification names to events, and the action appends "action", so
        // one vector shows their relative order.
        vemo::test::OAuthNotificationRecorder recorder(events);
        bool done = false;
        bool parametersKept = false;
        MPOAuthAPITarget target;
        target.internalAction = [&](MPOAuthAPIRequestLoader& loader, const Data&) {
            events.push_back("action");
            // Read inside the action, while the loader is in hand.
            parametersKept = loader.oauthResponse().oauthParameters().has_value();
            done = true;
        };
        load(*api, row.status, row.body, target, done);

        // Every row expects the action last, after all of its notifications.
        std::vector<std::string> expected = row.notifications;
        expected.push_back("action");
        EXPECT_EQ(events, expected);
        EXPECT_EQ(parametersKept, row.parametersKept);
        EXPECT_EQ(entry(*api, kMPOAuthCredentialRequestToken), row.after.request);
        EXPECT_EQ(entry(*api, kMPOAuthCredentialRequestTokenSecret), row.after.requestSecret);
        EXPECT_EQ(entry(*api, kMPOAuthCredentialAccessToken), row.after.access);
        EXPECT_EQ(entry(*api, kMPOAuthCredentialAccessTokenSecret), row.after.accessSecret);
    }
}

TEST_F(MPOAuthAPITest, ARejectedRequestTokenLeavesTheKeychainToo)
{
    auto api = makeAPI();
    api->setCredential("rt", kMPOAuthCredentialRequestToken);
    api->setCredential("rs", kMPOAuthCredentialRequestTokenSecret);
    bool done = false;
    MPOAuthAPITarget target;
    target.internalAction = [&](MPOAuthAPIRequestLoader&, const Data&) { done = true; };
    load(*api, 401, "oauth_problem=token_rejected", target, done);
    // A rejected request token is cleared from the keychain as well as from the credentials in
    // memory.
    EXPECT_FALSE(api->credentials()->requestToken());
    EXPECT_FALSE(api->credentials()->findValueFromKeychainUsingName(kMPOAuthCredentialRequestToken));
    EXPECT_FALSE(api->credentials()->findValueFromKeychainUsingName(kMPOAuthCredentialRequestTokenSecret));
}

TEST_F(MPOAuthAPITest, EachKindOfTargetGetsItsOwnArguments)
{
    auto api = makeAPI();
    URL address = url(server().url("/status/200"));
    // Internal clients (the API, the handshake) get the loader and the bytes.
    bool done = false;
    // Both callbacks are set, so the test shows which form the loader picks for an internal
    // target.
    MPOAuthAPITarget internal;
    internal.internalAction = [&](MPOAuthAPIRequestLoader& loader, const Data& data) {
        EXPECT_EQ(std::string(data.begin(), data.end()), "caf\xc3\xa9");
        // The same address shows that the loader hands over its own buffer.
        EXPECT_EQ(&data, &loader.data());
        EXPECT_EQ(loader.oauthResponse().urlResponse()->statusCode, 200);
        done = true;
    };
    internal.action
        = [](const URL&, const std::optional<std::string>&) { ADD_FAILURE() << "the other form was called"; };
    api->performMethod(std::nullopt, address, {{"body", "caf\xc3\xa9"}}, internal);
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return done; }, 30s));

    // Other targets get the request URL and the text, decoded by the response's character set.
    struct Row {
        const char* contentType;
        std::string body;
        std::optional<std::string> text;
    };
    // The ISO-8859-1 row reads each UTF-8 byte as a character of its own and re-encodes it: C3
    // becomes C3 83 and A9 becomes C2 A9.
    const Row rows[] = {
        {"text/plain; charset=utf-8", "caf\xc3\xa9", "caf\xc3\xa9"},
        {"text/plain", "caf\xc3\xa9", "caf\xc3\xa9"}, // UTF-8 when the response names no character set
        {"text/plain; charset=iso-8859-1", "caf\xc3\xa9", "caf\xc3\x83\xc2\xa9"},
    };
    for (const Row& row : rows) {
        done = false;
        MPOAuthAPITarget other;
        other.action = [&](const URL& requestURL, const std::optional<std::string>& text) {
            EXPECT_EQ(requestURL, address);
            EXPECT_EQ(text, row.text) << row.contentType;
            done = true;
        };
        // The header parameter has the server send the given Content-Type line, which selects the
        // decoding.
        api->performMethod(std::nullopt, address,
            {{"body", row.body}, {"header", std::string("Content-Type:") + row.contentType}}, other);
        ASSERT_TRUE(RunLoop::current().runUntil([&] { return done; }, 30s));
    }
}

TEST_F(MPOAuthAPITest, TransportFailuresReachOnlyATargetThatAsks)
{
    auto api = makeAPI();
    std::optional<Error> failure;
    bool acted = false;
    MPOAuthAPITarget target;
    target.internalAction = [&](MPOAuthAPIRequestLoader&, const Data&) { acted = true; };
    target.loaderDidFailWithError = [&](MPOAuthAPIRequestLoader&, const Error& error) { failure = error; };
    // The URL-domain error shows that this request fails in transport, so only
    // loaderDidFailWithError runs and the action does not.
    api->performMethod(std::nullopt, url(server().url("/reset")), {{"after", "10"}}, target);
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return failure.has_value(); }, 30s));
    EXPECT_EQ(failure->domain(), kURLErrorDomain);
    EXPECT_FALSE(acted);

    // Without loaderDidFailWithError the failure is silent; the loader still ends and goes.
    MPOAuthAPITarget silent;
    silent.internalAction = [&](MPOAuthAPIRequestLoader&, const Data&) { acted = true; };
    // performMethod hands back the loader shared. Holding it weakly lets the test see the API
    // release it after the failure.
    std::weak_ptr<MPOAuthAPIRequestLoader> loader
        = api->performMethod(std::nullopt, url(server().url("/reset")), {{"after", "10"}}, silent);
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return loader.expired(); }, 30s));
    EXPECT_FALSE(acted);
}

TEST_F(MPOAuthAPITest, MethodsResolveAgainstTheURL)
{
    auto api = makeAPI();
    URL base = url(server().url("/1/"));
    struct Row {
        std::optional<std::string> method;
        std::string path;
    };
    // Methods resolve as URI references. A relative path joins the base's directory, an absolute
    // path replaces it, "../" climbs one level, and no method keeps the URL as given.
    const Row rows[] = {{"a/b", "/1/a/b"}, {"/abs", "/abs"}, {"../up", "/up"}, {std::nullopt, "/1/"}};
    std::vector<std::weak_ptr<MPOAuthAPIRequestLoader>> running;
    for (const Row& row : rows) {
        auto loader = api->performMethod(row.method, base, {}, MPOAuthAPITarget());
        EXPECT_EQ(loader->oauthRequest().url().path(), row.path);
        running.push_back(loader);
    }
    // performMethod(method, target) works relative to the base URL.
    auto loader = api->performMethod("echo", MPOAuthAPITarget());
    EXPECT_EQ(loader->oauthRequest().url(), url(server().url("/echo")));
    running.push_back(loader);
    // The test's own reference is dropped, so expiry shows that the API has let go of every loader
    // once it finished.
    loader.reset();
    EXPECT_TRUE(RunLoop::current().runUntil(
        [&] { return std::all_of(running.begin(), running.end(), [](auto& l) { return l.expired(); }); }, 30s));
}

TEST_F(MPOAuthAPITest, ProgrammingErrorsThrowAndSendNothing)
{
    auto api = makeAPI();
    struct Row {
        const char* description;
        std::function<void()> call;
        const char* name;
        std::string reason;
    };
    // A reason quotes the URL, or "(null)" when there is none. The RSA-SHA1 row leaves the API on
    // that scheme, so it must stay last.
    const std::vector<Row> rows = {
        {"no method, no URL", [&] { api->performMethod(std::nullopt, std::nullopt, {}, {}); },
            "MPOAuthNilMethodRequestException", "Nil was passed as the method to be performed on (null)"},
        {"no method, a URL without path or query",
            [&] { api->performMethod(std::nullopt, url("http://127.0.0.1:1"), {}, {}); },
            "MPOAuthNilMethodRequestException", "Nil was passed as the method to be performed on http://127.0.0.1:1"},
        {"no request", [&] { api->performURLRequest(std::nullopt, {}); }, "MPOAuthNilMethodRequestException",
            "Nil was passed as the method to be performed on (null)"},
        {"a method that is no reference", [&] { api->performMethod("a b", MPOAuthAPITarget()); },
            "MPOAuthBadMethodRequestException", "The method \"a b\" to be performed is not a URI reference"},
        {"PUT", [&] { api->performMethod("x", url(server().url("/")), {}, {}, "PUT"); }, "UnhandledHTTPMethodException",
            "The requested HTTP method, PUT, is not supported"},
        {"RSA-SHA1",
            [&] {
                api->setSignatureScheme(MPOAuthAPI::kMPOAuthSignatureSchemeRSASHA1);
                api->performMethod("x", MPOAuthAPITarget());
            },
            "Unsupported Signature Method",
            "The signature method \"RSA-SHA1\" is not currently support by MPOAuthConnection"},
    };
    for (const Row& row : rows) {
        try {
            row.call();
            ADD_FAILURE() << row.description << ": nothing thrown";
        } catch (const Exception& exception) {
            EXPECT_EQ(exception.name(), row.name) << row.description;
            EXPECT_EQ(exception.reason(), row.reason) << row.description;
        }
    }
}

TEST_F(MPOAuthAPITest, SignatureSchemesSetTheStoresMethod)
{
    auto api = makeAPI();
    // A new API starts on scheme 1, and its store on HMAC-SHA1.
    EXPECT_EQ(api->signatureScheme(), 1);
    EXPECT_EQ(api->credentials()->signatureMethod(), "HMAC-SHA1");
    // Schemes 0 to 2 map to PLAINTEXT, HMAC-SHA1 and RSA-SHA1. Any other value, here 7 and -1, is
    // kept as given, but the store falls back to HMAC-SHA1.
    const std::pair<int, const char*> rows[]
        = {{0, "PLAINTEXT"}, {1, "HMAC-SHA1"}, {2, "RSA-SHA1"}, {7, "HMAC-SHA1"}, {-1, "HMAC-SHA1"}};
    for (const auto& [scheme, method] : rows) {
        api->setSignatureScheme(scheme);
        EXPECT_EQ(api->signatureScheme(), scheme);
        EXPECT_EQ(api->credentials()->signatureMethod(), method) << scheme;
    }
}

TEST_F(MPOAuthAPITest, SynchronousDataExaminesTheBodyButCallsNoTarget)
{
    auto api = makeAPI();
    std::vector<std::string> events;
    vemo::test::OAuthNotificationRecorder recorder(events);
    // dataForURL returns the bytes once the response has arrived. It still examines the body as a
    // loader does, posting the notification and storing the token, but no target is involved.
    Data data = api->dataForURL(
        url(server().url("/status/200")), std::nullopt, {{"body", "oauth_token=t&oauth_token_secret=s"}});
    EXPECT_EQ(std::string(data.begin(), data.end()), "oauth_token=t&oauth_token_secret=s");
    EXPECT_EQ(events, std::vector<std::string> {"RequestTokenReceived"});
    EXPECT_EQ(api->credentials()->requestToken(), "t");
    // A failed exchange gives no bytes.
    EXPECT_TRUE(api->dataForURL(url("http://127.0.0.1:1/x"), std::nullopt, {}).empty());
    // dataForMethod resolves against the base URL.
    Data echoed = api->dataForMethod("echo", {{"q", "1"}});
    // The echo endpoint reports the request back, including its path, which shows where the method
    // resolved.
    EXPECT_NE(std::string(echoed.begin(), echoed.end()).find("\"path\": \"/echo\""), std::string::npos);
}

TEST_F(MPOAuthAPITest, DiscardingCredentialsForgetsTheTokensAndTheState)
{
    auto api = makeAPI();
    api->setCredential("at", kMPOAuthCredentialAccessToken);
    api->setCredential("as", kMPOAuthCredentialAccessTokenSecret);
    api->setCredential("sh", kMPOAuthCredentialSessionHandle);
    // Discarding must reset whatever state was set, back to 0, and make isAuthenticated false.
    api->setAuthenticationState(2);
    EXPECT_TRUE(api->isAuthenticated());
    api->discardCredentials();
    EXPECT_FALSE(api->isAuthenticated());
    EXPECT_EQ(api->authenticationState(), 0);
    for (std::string_view name :
        {kMPOAuthCredentialAccessToken, kMPOAuthCredentialAccessTokenSecret, kMPOAuthCredentialSessionHandle}) {
        EXPECT_FALSE(api->credentialNamed(name)) << name;
        EXPECT_FALSE(api->credentials()->findValueFromKeychainUsingName(name)) << name;
    }
    // The consumer key survives: only the tokens, the session handle and the state are forgotten.
    EXPECT_EQ(api->credentials()->consumerKey(), "ck");
}

} // namespace

// The token handshake against the fake OAuth 1.0a provider (testing/fake_oauth_provider.py) over
// HTTPS on loopback, which checks every signature on its own, with the stub browser of
// testing/stub-browser approving the authorisation page: the class choice from the configuration
// file, the callback and 1.0a rules, the authorisation page, the expiry date and the refresh timer,
// failures, and the whole handshake from an empty keychain to signed requests and back after a
// restart.

#include "OAuthTestEnvironment.h"
#include "vemo/core/Date.h"
#include "vemo/core/Exception.h"
#include "vemo/core/RunLoop.h"
#include "vemo/json/DBJsonConversions.h"
#include "vemo/oauth/MPOAuthAPI.h"
#include "vemo/oauth/MPOAuthAuthenticationMethodOAuth.h"
#include "vemo/testing/FakeOAuthProvider.h"

#include <gtest/gtest.h>

#include <regex>

using namespace vemo;
using namespace std::chrono_literals;
using vemo::test::url;

namespace {

using Provider = vemo::testing::FakeOAuthProviderSuite;

Dictionary consumer()
{
    return {{"kMPOAuthCredentialConsumerKey", "vemo-consumer"},
        {"kMPOAuthCredentialConsumerSecret", "vemo consumer&secret"}};
}

// The reference dynamic_cast throws std::bad_cast when the API picked another method class, so a
// test built on the OAuth handshake fails at once instead of working on a null pointer.
MPOAuthAuthenticationMethodOAuth& handshakeOf(MPOAuthAPI& api)
{
    return dynamic_cast<MPOAuthAuthenticationMethodOAuth&>(api.authenticationMethod());
}

// Gives the handshake a delegate that keeps the failure it hears of.
void catchFailures(MPOAuthAPI& api, std::optional<Error>& failure)
{
    // The lambda holds the caller's optional by reference, so that optional must outlive the API
    // whose handshake may still report a failure.
    MPOAuthAuthenticationMethodOAuthDelegate delegate;
    delegate.authenticationDidFailWithError = [&failure](const Error& error) { failure = error; };
    handshakeOf(api).setDelegate(delegate);
}

std::string parameter(const std::string& text, const std::string& name)
{
    std::smatch match;
    return std::regex_search(text, match, std::regex("[?&]" + name + "=([^&\\s]*)")) ? match[1].str() : "";
}

// What the provider saw, one entry per request.
List providerLog()
{
    // If the provider's answer does not parse or is not a list, the result is an empty list, so
    // assertions see zero requests instead of touching a missing value.
    auto parsed = JSONValue(Provider::get("/oauth/log"));
    return parsed && parsed->list() ? *parsed->list() : List();
}

std::vector<std::string> endpointsSeen()
{
    std::vector<std::string> seen;
    for (const Value& entry : providerLog()) {
        // Each entry becomes "<endpoint> <status>", such as "request_token 200". The JSON number
        // goes through double to an int so the status prints without a decimal part.
        std::string text = std::string(*entry.find("endpoint")->text()) + " "
            + std::to_string(static_cast<int>(entry.find("status")->number()->toDouble()));
        seen.push_back(text);
    }
    return seen;
}

// Each test gets its own scratch folder, and SetUp points the loopback host's OAuth endpoints at
// the running provider before any API is made.
class MPOAuthAuthenticationTest : public vemo::testing::FakeOAuthProviderSuite {
protected:
    void SetUp() override
    {
        FakeOAuthProviderSuite::SetUp();
        // Returns early when the base suite skipped or failed, so no configuration is written for
        // a test that will not run.
        if (IsSkipped() || HasFatalFailure())
            return;
        scratch_.writeConfiguration(configuration());
    }

    static std::string configuration()
    {
        return R"({"127.0.0.1": {"MPOAuthAuthenticationPreferredMethods": ["MPOAuthAuthenticationMethodOAuth"],
            "MPOAuthAuthenticationMethodOAuth": {"MPOAuthRequestTokenURL": ")"
            + endpoint("request_token") + R"(", "MPOAuthUserAuthorizationURL": ")" + endpoint("authorize")
            + R"(", "MPOAuthAccessTokenURL": ")" + endpoint("access_token") + R"("}}})";
    }

    // The base URL is used for both URL arguments. Every API made in one test shares the scratch
    // stores, which lets a second API find what the first one wrote to the keychain and defaults.
    std::unique_ptr<MPOAuthAPI> makeAPI(Dictionary credentials = consumer())
    {
        URL base = url(endpoint(""));
        return std::make_unique<MPOAuthAPI>(std::move(credentials), base, base, false, scratch_.stores());
    }

    // Runs the loop until the browser log holds the text. The log is written by another
    // process, so the loop is woken now and then to look.
    bool waitForBrowser(const std::string& text)
    {
        // The empty repeating timer is only there to wake the loop every 20 ms so that the
        // predicate reads the log again. runUntil gives false if the text has not appeared within
        // 30 s.
        Subscription poll = RunLoop::current().addTimer(20ms, true, [] {});
        return RunLoop::current().runUntil([&] { return scratch_.browserLog().find(text) != std::string::npos; }, 30s);
    }

    // A delegate that reads the verifier from the page the stub browser fetched (or from the
    // redirect to the callback), as a user would copy it.
    MPOAuthAuthenticationMethodOAuthDelegate verifierFromBrowser()
    {
        MPOAuthAuthenticationMethodOAuthDelegate delegate;
        // The verifier comes from the text "verifier: X" on the page first. Failing that, it comes
        // from the callback redirect's oauth_verifier, which stays percent-encoded. With neither,
        // the result is nullopt.
        delegate.oauthVerifierForCompletedUserAuthorization = [this]() -> std::optional<std::string> {
            std::string log = scratch_.browserLog();
            std::smatch match;
            if (std::regex_search(log, match, std::regex("verifier: (\\S+)")))
                return match[1].str();
            std::string fromRedirect = parameter(log, "oauth_verifier");
            return fromRedirect.empty() ? std::nullopt : std::optional<std::string>(fromRedirect);
        };
        // With this delegate, any failure the handshake reports during a test becomes a test
        // failure, with the error's text attached.
        delegate.authenticationDidFailWithError = [](const Error& error) { ADD_FAILURE() << error.toString(); };
        return delegate;
    }

    // The whole handshake: request token, the browser approving, access token.
    void authorize(MPOAuthAPI& api)
    {
        // The first call fetches the request token and opens the authorisation page. Only once the
        // stub browser has logged "done 0" does the second call ask for the access token, with the
        // verifier read by verifierFromBrowser.
        api.authenticate();
        ASSERT_TRUE(waitForBrowser("done 0")) << scratch_.browserLog();
        api.authenticate();
        ASSERT_TRUE(RunLoop::current().runUntil([&] { return api.isAuthenticated(); }, 30s));
    }

    // Performs and waits; the status and the body.
    std::pair<int, std::string> perform(
        MPOAuthAPI& api, const std::string& HTTPMethod, std::vector<MPURLRequestParameter> parameters)
    {
        // The result is filled by whichever callback fires. Status 0 with the error text marks a
        // load failure, and -1 with an empty body means neither callback came within the wait.
        std::optional<std::pair<int, std::string>> result;
        MPOAuthAPITarget target;
        target.internalAction = [&](MPOAuthAPIRequestLoader& loader, const Data& data) {
            result.emplace(loader.oauthResponse().urlResponse()->statusCode, std::string(data.begin(), data.end()));
        };
        target.loaderDidFailWithError
            = [&](MPOAuthAPIRequestLoader&, const Error& error) { result.emplace(0, error.toString()); };
        // The "resource" request goes to the provider's base URL. The provider checks its
        // signature and echoes the method and the decoded parameters as JSON.
        api.performMethod("resource", api.baseURL(), std::move(parameters), target, HTTPMethod);
        EXPECT_TRUE(RunLoop::current().runUntil([&] { return result.has_value(); }, 30s));
        return result.value_or(std::pair<int, std::string>(-1, ""));
    }

    // This holds the per-test folder behind the configuration file, the browser log, the keychain
    // and the defaults that every API in the test shares.
    vemo::test::OAuthScratch scratch_;
};

// A method class of the configuration's own, for the factory's choice.
class BareMethod : public MPOAuthAuthenticationMethod {
public:
    // The base is given no configuration, but the one the factory passed is kept in a field, so a
    // test can see what it received. authenticate stays the base version, which throws.
    BareMethod(MPOAuthAPI& api, std::optional<Dictionary> configuration)
        : MPOAuthAuthenticationMethod(api, std::nullopt)
        , configuration(std::move(configuration))
    {
    }
    std::optional<Dictionary> configuration;
};

// Each row writes a configuration file, or none at all. It then checks the class and configuration
// the lookup chooses for a URL, and that an API built on that URL gets the same ones.
TEST(MPOAuthAuthenticationMethodChoice, ClassAndConfigurationComeFromTheFirstMatchingDomain)
{
    // The registration is by name and global. It lets the factory build BareMethod wherever a
    // configuration lists "BareMethod" among its preferred methods.
    MPOAuthAuthenticationMethod::registerClass(
        "BareMethod", [](MPOAuthAPI& api, const URL&, std::optional<Dictionary> configuration) {
            return std::make_shared<BareMethod>(api, std::move(configuration));
        });
    const std::string oauth = R"({"MPOAuthRequestTokenURL": "https://x.example/rt"})";
    struct Row {
        const char* description;
        std::optional<std::string> file; // nothing: no file at all
        const char* url;
        const char* className;
        std::optional<std::string> requestTokenURL; // of the configuration chosen
    };
    // A domain key matches a host that ends with it, so "example.com" serves "api.example.com".
    // Where no preferred method resolves to a registered class, the OAuth method is used with
    // whatever configuration was found.
    const Row rows[] = {
        {"no file", std::nullopt, "https://api.example.com/", "MPOAuthAuthenticationMethodOAuth", std::nullopt},
        {"empty file", "{}", "https://api.example.com/", "MPOAuthAuthenticationMethodOAuth", std::nullopt},
        {"not JSON", "{", "https://api.example.com/", "MPOAuthAuthenticationMethodOAuth", std::nullopt},
        {"no matching domain", R"({"other.org": {"MPOAuthRequestTokenURL": "https://o/"}})", "https://api.example.com/",
            "MPOAuthAuthenticationMethodOAuth", std::nullopt},
        {"entry without methods is the configuration", R"({"example.com": )" + oauth + "}", "https://api.example.com/",
            "MPOAuthAuthenticationMethodOAuth", "https://x.example/rt"},
        {"empty list of methods",
            R"({"example.com": {"MPOAuthAuthenticationPreferredMethods": [], "MPOAuthRequestTokenURL": "https://e/"}})",
            "https://api.example.com/", "MPOAuthAuthenticationMethodOAuth", "https://e/"},
        {"the first method named wins",
            R"({"example.com": {"MPOAuthAuthenticationPreferredMethods": ["BareMethod", "MPOAuthAuthenticationMethodOAuth"],
                "BareMethod": {"MPOAuthRequestTokenURL": "https://bare/"}, "MPOAuthAuthenticationMethodOAuth": )"
                + oauth + "}}",
            "https://api.example.com/", "BareMethod", "https://bare/"},
        {"an unknown class: the default with that name's configuration",
            R"({"example.com": {"MPOAuthAuthenticationPreferredMethods": ["NoSuchMethod"],
                "NoSuchMethod": {"MPOAuthRequestTokenURL": "https://none/"}}})",
            "https://api.example.com/", "MPOAuthAuthenticationMethodOAuth", "https://none/"},
        {"domains in file order: the first match wins",
            R"({"example.com": {"MPOAuthRequestTokenURL": "https://first/"}, "api.example.com": {"MPOAuthRequestTokenURL": "https://second/"}})",
            "https://api.example.com/", "MPOAuthAuthenticationMethodOAuth", "https://first/"},
        {"an IP address matches itself", R"({"10.0.0.1": {"MPOAuthRequestTokenURL": "https://ip/"}})",
            "https://10.0.0.1:8443/", "MPOAuthAuthenticationMethodOAuth", "https://ip/"},
    };
    // Each row gets a fresh scratch, so a file written for one row cannot be seen by the next.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.description);
        vemo::test::OAuthScratch scratch;
        if (row.file)
            scratch.writeConfiguration(*row.file);
        auto choice = MPOAuthAuthenticationMethod::authorizationMethodClassForURL(url(row.url));
        EXPECT_EQ(choice.className, row.className);
        // rt is null when no configuration was chosen or it lacks a request token URL. Both cases
        // compare as nullopt against the row.
        const Value* rt = choice.configuration ? choice.configuration->find("MPOAuthRequestTokenURL") : nullptr;
        EXPECT_EQ(rt && rt->text() ? std::optional<std::string>(*rt->text()) : std::nullopt, row.requestTokenURL);

        // The API's factory makes that class with that configuration.
        MPOAuthAPI api(consumer(), url(row.url), url(row.url), false, scratch.stores());
        // Only the BareMethod row gets that class. Its authenticate throws because the base class
        // does not implement one.
        if (std::string(row.className) == "BareMethod") {
            auto* bare = dynamic_cast<BareMethod*>(&api.authenticationMethod());
            ASSERT_TRUE(bare);
            EXPECT_TRUE(bare->configuration);
            EXPECT_THROW(api.authenticate(), Exception);
        } else {
            // For the OAuth method, the request token URL it was built with must equal the one in
            // the chosen configuration, or be absent in both.
            auto& method = handshakeOf(api);
            EXPECT_EQ(method.oauthRequestTokenURL()
                    ? std::optional<std::string>(method.oauthRequestTokenURL()->absoluteString())
                    : std::nullopt,
                row.requestTokenURL);
            // The method keeps a reference to the API that made it, not a copy.
            EXPECT_EQ(&method.oauthAPI(), &api);
        }
    }
}

TEST(MPOAuthAuthenticationMethodChoice, TheBaseClassCannotAuthenticate)
{
    vemo::test::OAuthScratch scratch;
    // The configuration lists only BareMethod, with no endpoints. The factory therefore builds the
    // bare class and authenticate reaches the base implementation.
    scratch.writeConfiguration(R"({"example.com": {"MPOAuthAuthenticationPreferredMethods": ["BareMethod"]}})");
    // The host must be longer than the domain it matches.
    MPOAuthAuthenticationMethod::registerClass(
        "BareMethod", [](MPOAuthAPI& api, const URL&, std::optional<Dictionary> configuration) {
            return std::make_shared<BareMethod>(api, std::move(configuration));
        });
    MPOAuthAPI api(
        consumer(), url("https://api.example.com/"), url("https://api.example.com/"), false, scratch.stores());
    try {
        // The exception's name and reason are checked word for word, so changing either text in
        // the base class breaks this test.
        api.authenticate();
        FAIL() << "nothing thrown";
    } catch (const Exception& exception) {
        EXPECT_EQ(exception.name(), "Not Implemented");
        EXPECT_EQ(exception.reason(),
            "All subclasses of MPOAuthAuthenticationMethod are required to implement -authenticate");
    }
}

TEST(MPOAuthAuthenticationMethodChoice, TheFileIsLookedUpInTheConfigurationHomeThenTheDataFolders)
{
    vemo::test::OAuthScratch scratch;
    // Without XDG_DATA_DIRS, the list has two entries: the configuration-home file, then the file
    // under the scratch's data folder, keyed by the bundle identifier.
    auto paths = MPOAuthAuthenticationMethod::configurationFilePaths();
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], scratch.configurationPath());
    EXPECT_EQ(paths[1], scratch.folder() + "/data/" + mainBundle().identifier + "/oauthAutoConfig.json");

    (void)writeFileAtomically(paths[1], R"({"example.com": {"MPOAuthRequestTokenURL": "https://data/"}})");
    auto fromData = MPOAuthAuthenticationMethod::authorizationMethodClassForURL(url("https://api.example.com/"));
    ASSERT_TRUE(fromData.configuration);
    EXPECT_EQ(*fromData.configuration->find("MPOAuthRequestTokenURL")->text(), "https://data/");
    scratch.writeConfiguration(R"({"example.com": {"MPOAuthRequestTokenURL": "https://home/"}})");
    auto fromHome = MPOAuthAuthenticationMethod::authorizationMethodClassForURL(url("https://api.example.com/"));
    EXPECT_EQ(*fromHome.configuration->find("MPOAuthRequestTokenURL")->text(), "https://home/");

    // The relative entry is dropped and the trailing slash of "/b/" is trimmed. Each absolute
    // folder gets the bundle identifier and the file name, placed after the home path, for three
    // paths in all.
    vemo::testing::ScopedEnvironment several("XDG_DATA_DIRS", "relative/ignored:/a:/b/");
    paths = MPOAuthAuthenticationMethod::configurationFilePaths();
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths[1], "/a/" + mainBundle().identifier + "/oauthAutoConfig.json");
    EXPECT_EQ(paths[2], "/b/" + mainBundle().identifier + "/oauthAutoConfig.json");
}

TEST(MPOAuthAuthenticationMethodChoice, TheShippedConfigurationNamesDropboxEndpoints)
{
    vemo::test::OAuthScratch scratch;
    // VEMO_OAUTH_CONFIGURATION names the configuration file that ships with the library. Copying
    // it into the home location makes the lookup use it.
    auto bytes = readFile(VEMO_OAUTH_CONFIGURATION);
    ASSERT_TRUE(bytes);
    scratch.writeConfiguration(std::string(bytes->begin(), bytes->end()));
    MPOAuthAPI api(
        consumer(), url("https://api.dropbox.com/1/"), url("https://api.dropbox.com/1/"), false, scratch.stores());
    auto& method = handshakeOf(api);
    EXPECT_EQ(method.oauthRequestTokenURL()->absoluteString(), "https://api.dropbox.com/1/oauth/request_token");
    EXPECT_EQ(method.oauthAuthorizeTokenURL()->absoluteString(), "https://www.dropbox.com/1/oauth/authorize");
    EXPECT_EQ(method.oauthGetAccessTokenURL()->absoluteString(), "https://api.dropbox.com/1/oauth/access_token");
}

TEST_F(MPOAuthAuthenticationTest, FromAnEmptyKeychainToSignedRequestsAndBackAfterARestart)
{
    // The whole flow runs once per signature scheme. Each pass must leave the shared keychain
    // empty, and the discardCredentials at its end does that.
    for (const char* method : {"HMAC-SHA1", "PLAINTEXT"}) {
        SCOPED_TRACE(method);
        (void)removeItem(scratch_.folder() + "/browser.log");
        auto api = makeAPI();
        if (std::string(method) == "PLAINTEXT")
            api->setSignatureScheme(MPOAuthAPI::kMPOAuthSignatureSchemePlainText);
        handshakeOf(*api).setDelegate(verifierFromBrowser());
        // The access token must be absent from the keychain at the start, which proves the
        // handshake itself is what stores it.
        EXPECT_FALSE(api->credentials()->findValueFromKeychainUsingName(kMPOAuthCredentialAccessToken));
        authorize(*api);

        auto accessToken = api->credentials()->accessToken();
        ASSERT_TRUE(accessToken);
        EXPECT_TRUE(accessToken->starts_with("at-"));
        // After the exchange the request token is gone, while the access token and its secret are
        // in both the credentials and the keychain.
        EXPECT_FALSE(api->credentials()->requestToken());
        EXPECT_EQ(api->credentials()->findValueFromKeychainUsingName(kMPOAuthCredentialAccessToken), accessToken);
        EXPECT_EQ(api->credentials()->findValueFromKeychainUsingName(kMPOAuthCredentialAccessTokenSecret),
            api->credentials()->accessTokenSecret());
        EXPECT_TRUE(handshakeOf(*api).oauth10aModeActive());

        // Protected requests, checked by the provider.
        auto [getStatus, getBody] = perform(*api, "GET", {{"q", "a b&c/é"}});
        EXPECT_EQ(getStatus, 200) << getBody;
        EXPECT_EQ(getBody, R"({"method": "GET", "parameters": {"q": "a b&c/é"}})");
        auto [postStatus, postBody] = perform(*api, "POST", {{"file", "x y.png"}, {"n", "1"}});
        EXPECT_EQ(postStatus, 200) << postBody;
        EXPECT_EQ(postBody, R"({"method": "POST", "parameters": {"file": "x y.png", "n": "1"}})");

        // A restart: a new API finds the tokens in the keychain.
        api.reset();
        auto again = makeAPI();
        // The count of values restored is two here: the access token and its secret, stored by the
        // handshake above.
        EXPECT_EQ(again->restoreCredentialsFromKeychain(), 2);
        EXPECT_EQ(again->credentials()->accessToken(), accessToken);
        // Restored tokens do not mark the API as authenticated, yet requests signed with them are
        // accepted.
        EXPECT_FALSE(again->isAuthenticated());
        // The signature scheme is not kept in the keychain, so the new API needs it set again.
        if (std::string(method) == "PLAINTEXT")
            again->setSignatureScheme(MPOAuthAPI::kMPOAuthSignatureSchemePlainText);
        auto [status, body] = perform(*again, "GET", {{"after", "restart"}});
        EXPECT_EQ(status, 200) << body;

        // A wrong secret is refused by the provider's own check.
        again->credentials()->setAccessTokenSecret("wrong");
        auto [refusedStatus, refusedBody] = perform(*again, "GET", {});
        EXPECT_EQ(refusedStatus, 401);
        EXPECT_EQ(refusedBody, "oauth_problem=signature_invalid");
        again->discardCredentials();
    }
}

TEST_F(MPOAuthAuthenticationTest, CallbackAnd10aRules)
{
    struct Row {
        const char* description;
        bool providerConfirms;
        bool delegateCallback;
        const char* callbackSent;
        bool callbackOnPage;
        bool mode10a;
    };
    // oauth_callback is "oob" unless the delegate supplies a callback. In 1.0a mode the callback
    // travels only with the request token and is left off the authorisation page.
    const Row rows[] = {
        {"no delegate, OAuth 1.0", false, false, "oob", false, false},
        {"no delegate, 1.0a", true, false, "oob", false, true},
        {"delegate callback, OAuth 1.0", false, true, "https://app.example/done?x=1", true, false},
        {"delegate callback, 1.0a: the page carries none", true, true, "https://app.example/done?x=1", false, true},
    };
    // With approval off, the stub browser only logs "open <url>". The handshake therefore stops
    // after the request token and the page can be inspected.
    vemo::testing::ScopedEnvironment noApproval("VEMO_STUB_BROWSER_APPROVE", "0");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.description);
        // reset=1 clears the provider's log, which is why exactly one request is expected below.
        // confirm_callback decides whether the provider answers in 1.0a style.
        control(std::string("reset=1&confirm_callback=") + (row.providerConfirms ? "1" : "0"));
        (void)removeItem(scratch_.folder() + "/browser.log");
        auto api = makeAPI();
        if (row.delegateCallback) {
            MPOAuthAuthenticationMethodOAuthDelegate delegate;
            delegate.callbackURLForCompletedUserAuthorization = [] { return url("https://app.example/done?x=1"); };
            handshakeOf(*api).setDelegate(delegate);
        }
        api->authenticate();
        ASSERT_TRUE(waitForBrowser("open "));
        List log = providerLog();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(*log[0].find("parameters")->find("oauth_callback")->text(), row.callbackSent);
        std::string page = scratch_.browserLog();
        std::string token = *api->credentials()->requestToken();
        // rfind from position 0 returns 0 only when the page line starts with the authorize URL
        // and "?".
        EXPECT_EQ(page.rfind("open " + endpoint("authorize") + "?", 0), 0u) << page;
        EXPECT_EQ(parameter(page, "oauth_token"), token);
        EXPECT_EQ(page.find("oauth_callback=") != std::string::npos, row.callbackOnPage) << page;
        // 1.0a mode follows the provider's confirmation alone, whether or not the delegate gave a
        // callback.
        EXPECT_EQ(handshakeOf(*api).oauth10aModeActive(), row.mode10a);
        // The request token went to the keychain.
        EXPECT_EQ(api->credentials()->findValueFromKeychainUsingName(kMPOAuthCredentialRequestToken), token);
        // The credentials are discarded so that the next row starts with no request token in
        // memory or in the keychain.
        api->discardCredentials();
    }
}

TEST_F(MPOAuthAuthenticationTest, TheServiceMayNameItsOwnAuthorisationPage)
{
    vemo::testing::ScopedEnvironment noApproval("VEMO_STUB_BROWSER_APPROVE", "0");
    // The provider is told to return its own authorisation URL. The query "?via=service" is
    // percent-encoded so it survives inside the control string.
    control("auth_url=" + endpoint("authorize") + "%3Fvia%3Dservice");
    auto api = makeAPI();
    api->authenticate();
    ASSERT_TRUE(waitForBrowser("open "));
    // The token joins the page's own query (the parameters added come first).
    EXPECT_EQ(scratch_.browserLog(),
        "open " + endpoint("authorize") + "?oauth_token=" + *api->credentials()->requestToken() + "&via=service\n");
}

TEST_F(MPOAuthAuthenticationTest, ADelegateMayKeepTheBrowserClosed)
{
    auto api = makeAPI();
    std::optional<std::pair<URL, std::optional<URL>>> asked;
    MPOAuthAuthenticationMethodOAuthDelegate delegate;
    delegate.callbackURLForCompletedUserAuthorization = [] { return url("vemo://done"); };
    // Returning false keeps the browser closed. The delegate is still handed the authorisation
    // page and the callback, and the browser log stays empty.
    delegate.automaticallyRequestAuthenticationFromURL = [&](const URL& page, const std::optional<URL>& callback) {
        asked.emplace(page, callback);
        return false;
    };
    handshakeOf(*api).setDelegate(delegate);
    // Without confirmation the handshake stays in 1.0 mode, so the callback is placed on the page,
    // percent-encoded as "vemo%3A%2F%2Fdone".
    control("confirm_callback=0");
    api->authenticate();
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return asked.has_value(); }, 30s));
    EXPECT_EQ(parameter(asked->first.absoluteString(), "oauth_token"), *api->credentials()->requestToken());
    EXPECT_EQ(asked->second, url("vemo://done"));
    EXPECT_EQ(parameter(asked->first.absoluteString(), "oauth_callback"), "vemo%3A%2F%2Fdone");
    EXPECT_EQ(scratch_.browserLog(), "");
}

TEST_F(MPOAuthAuthenticationTest, NoRequestTokenMeansNoBrowserButAnError)
{
    struct Row {
        const char* description;
        std::string control; // what the provider is told first
        const char* domain;
        std::int64_t code;
        int status;
        std::optional<std::string> problem;
        std::vector<std::string> notifications;
    };
    // A zero code or status skips that check. The dropped connection fails with a URL-domain error
    // and posts no notification, unlike the two 401 answers.
    const Row rows[] = {
        {"401 with a problem", "fail=request_token:problem:consumer_key_refused", kMPOAuthErrorDomain,
            kMPOAuthErrorNoRequestToken, 401, "consumer_key_refused", {"ErrorHasOccurred"}},
        {"a wrong signature", "", kMPOAuthErrorDomain, kMPOAuthErrorNoRequestToken, 401, "signature_invalid",
            {"ErrorHasOccurred"}},
        {"the connection dropped", "fail=request_token:drop", kURLErrorDomain, 0, 0, std::nullopt, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.description);
        // For the row with an empty control string, the text sent is just "reset=1&".
        control("reset=1&" + row.control);
        (void)removeItem(scratch_.folder() + "/browser.log");
        Dictionary credentials = consumer();
        // An empty control string marks the row whose failure comes from the provider rejecting a
        // signature made with the wrong consumer secret.
        if (row.control.empty()) // signed with a secret the provider does not know
            credentials.set("kMPOAuthCredentialConsumerSecret", "wrong");
        auto api = makeAPI(credentials);
        std::optional<Error> failure;
        catchFailures(*api, failure);
        std::vector<std::string> events;
        // The recorder lives for one row, so each row's list holds only the notifications posted
        // during that row.
        vemo::test::OAuthNotificationRecorder recorder(events);
        api->authenticate();
        ASSERT_TRUE(RunLoop::current().runUntil([&] { return failure.has_value(); }, 30s));
        EXPECT_EQ(failure->domain(), row.domain);
        if (row.code) {
            EXPECT_EQ(failure->code(), row.code);
        }
        if (row.status) {
            EXPECT_EQ(failure->userInfoValue(kMPOAuthErrorHTTPStatusKey)->number()->toDouble(), row.status);
            const Value* problem = failure->userInfoValue(kMPOAuthErrorProblemKey);
            EXPECT_EQ(problem ? std::optional<std::string>(*problem->text()) : std::nullopt, row.problem);
        }
        EXPECT_EQ(events, row.notifications);
        // When no request token arrives, no page is opened and no token is left in the
        // credentials.
        EXPECT_EQ(scratch_.browserLog(), "");
        EXPECT_FALSE(api->credentials()->requestToken());
    }
    // An empty answer with status 200 gives no token either.
    URL empty = url(server().url("/status/200"));
    auto api = makeAPI();
    handshakeOf(*api).setOauthRequestTokenURL(empty);
    std::optional<Error> failure;
    catchFailures(*api, failure);
    api->authenticate();
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return failure.has_value(); }, 30s));
    EXPECT_EQ(failure->localizedDescription(), "The service gave no request token (HTTP status 200)");
    EXPECT_FALSE(failure->userInfoValue(kMPOAuthErrorProblemKey));
}

TEST_F(MPOAuthAuthenticationTest, ARejectedRequestTokenStartsOverOnTheNextAuthenticate)
{
    vemo::testing::ScopedEnvironment noApproval("VEMO_STUB_BROWSER_APPROVE", "0");
    auto api = makeAPI();
    api->authenticate();
    ASSERT_TRUE(waitForBrowser("open "));
    std::string first = *api->credentials()->requestToken();
    // The provider is told to refuse this request token when it is exchanged for an access token.
    control("reject=" + first);

    std::vector<std::string> events;
    vemo::test::OAuthNotificationRecorder recorder(events);
    api->authenticate(); // asks for the access token: rejected
    // The rejection posts RequestTokenRejected and then ErrorHasOccurred. It also removes the
    // request token and its secret from memory and from the keychain.
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return events.size() == 2; }, 30s));
    EXPECT_EQ(events, (std::vector<std::string> {"RequestTokenRejected", "ErrorHasOccurred"}));
    EXPECT_FALSE(api->credentials()->requestToken());
    EXPECT_FALSE(api->credentials()->findValueFromKeychainUsingName(kMPOAuthCredentialRequestToken));
    EXPECT_FALSE(api->credentials()->findValueFromKeychainUsingName(kMPOAuthCredentialRequestTokenSecret));

    // With no request token left, authenticate starts again from a new request token instead of
    // retrying the exchange. The provider's log shows that order.
    api->authenticate(); // starts over
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return api->credentials()->requestToken().has_value(); }, 30s));
    EXPECT_NE(*api->credentials()->requestToken(), first);
    EXPECT_EQ(
        endpointsSeen(), (std::vector<std::string> {"request_token 200", "access_token 401", "request_token 200"}));
}

TEST_F(MPOAuthAuthenticationTest, AccessTokenLifetimeSetsTheExpiryAndTheRefreshTimer)
{
    struct Row {
        std::optional<std::string> expiresIn;
        std::optional<double> offset; // of the stored expiry from now, in seconds
        bool timer;
    };
    // Row examples: "3600" stores an expiry 3600 s from now and starts the timer. "0" and "-5"
    // store now or five seconds ago but start no timer. "12abc" is read as 12, with a timer. An
    // absent lifetime stores nothing.
    const Row rows[] = {{"3600", 3600, true}, {"0", 0, false}, {"-5", -5, false}, {"12abc", 12, true},
        {std::nullopt, std::nullopt, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expiresIn.value_or("absent"));
        // The stored date is set to 1.0 before each row. The row with no lifetime can therefore
        // only pass if receiving the token removes an earlier date.
        scratch_.defaults().setObject(Value(1.0), kMPOAuthTokenRefreshDateDefaultsKey);
        // The API starts with a request token. Posting the access-token notification with this
        // API's credentials as sender plays the part of the provider's answer.
        auto api = makeAPI(Dictionary {{"kMPOAuthCredentialRequestToken", "rt"}});
        Dictionary parameters {{"oauth_token", "at"}, {"oauth_token_secret", "as"}, {"oauth_session_handle", "sh"}};
        if (row.expiresIn)
            parameters.set("oauth_expires_in", *row.expiresIn);
        // The expected expiry is bounded by the times read before and after the post. The checks
        // that follow rely on the handler running during post.
        double before = Date::now().secondsSinceReferenceDate();
        NotificationCenter::defaultCenter().post(
            kMPOAuthNotificationAccessTokenReceived, api->credentials().get(), parameters);
        double after = Date::now().secondsSinceReferenceDate();

        EXPECT_TRUE(api->isAuthenticated());
        EXPECT_EQ(api->credentials()->findValueFromKeychainUsingName(kMPOAuthCredentialSessionHandle), "sh");
        auto stored = scratch_.defaults().objectForKey(kMPOAuthTokenRefreshDateDefaultsKey);
        EXPECT_EQ(stored.has_value(), row.offset.has_value());
        if (stored && row.offset) {
            double expiry = stored->number()->toDouble();
            EXPECT_GE(expiry, before + *row.offset);
            EXPECT_LE(expiry, after + *row.offset);
        }
        // A refresh timer exists only when the lifetime read is above zero.
        EXPECT_EQ(static_cast<bool>(api->authenticationMethod().refreshTimer()), row.timer);
        api->discardCredentials();
    }
}

TEST_F(MPOAuthAuthenticationTest, TheRefreshTimerRenewsTheAccessTokenBySessionHandle)
{
    // A one-second lifetime with a session handle makes the refresh timer fire again and again
    // after the handshake.
    control("expires_in=1&session_handle=1");
    auto api = makeAPI();
    handshakeOf(*api).setDelegate(verifierFromBrowser());
    authorize(*api);
    ASSERT_TRUE(api->authenticationMethod().refreshTimer());
    std::string first = *api->credentials()->accessToken();
    std::string handle = *api->credentials()->sessionHandle();

    std::vector<std::string> events;
    vemo::test::OAuthNotificationRecorder recorder(events);
    // Events are recorded only from here on, so the two refresh notifications awaited both come
    // from the timer.
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return events.size() >= 2; }, 30s));
    EXPECT_EQ(events[0], "AccessTokenRefreshed");
    EXPECT_EQ(events[1], "AccessTokenRefreshed");
    std::string renewed = *api->credentials()->accessToken();
    EXPECT_NE(renewed, first);
    // The renewed token signs requests the provider accepts.
    events.clear();
    auto [status, body] = perform(*api, "GET", {});
    EXPECT_EQ(status, 200) << body;
    List log = providerLog();
    int refreshes = 0;
    // Only refresh requests carry oauth_session_handle. Every one of them must send the handle
    // from the handshake, and at least two must have been made.
    for (const Value& entry : log) {
        const Value* sent = entry.find("parameters")->find("oauth_session_handle");
        if (sent) {
            EXPECT_EQ(*sent->text(), handle);
            ++refreshes;
        }
    }
    EXPECT_GE(refreshes, 2);
}

TEST_F(MPOAuthAuthenticationTest, AuthenticateWithAnAccessTokenRefreshesOnlyPastItsExpiry)
{
    control("session_handle=1");
    auto api = makeAPI();
    handshakeOf(*api).setDelegate(verifierFromBrowser());
    authorize(*api);
    // The provider gave no lifetime in this test, so no refresh date is stored after the
    // handshake.
    EXPECT_FALSE(scratch_.defaults().objectForKey(kMPOAuthTokenRefreshDateDefaultsKey));

    // An API made with an access token is not authenticated until a handshake completes.
    Dictionary restored = consumer();
    // The new API is given the access token, its secret and the session handle as plain
    // credentials, instead of reading them from the keychain.
    for (std::string_view name :
        {kMPOAuthCredentialAccessToken, kMPOAuthCredentialAccessTokenSecret, kMPOAuthCredentialSessionHandle})
        restored.set(std::string(name), *api->credentialNamed(name));
    api.reset();
    auto again = makeAPI(restored);
    std::vector<std::string> events;
    vemo::test::OAuthNotificationRecorder recorder(events);
    // This records the number of provider requests so far. Exactly one more after the three
    // authenticate calls shows that only the call with a past expiry reached the provider.
    std::size_t requests = providerLog().size();

    again->authenticate(); // no expiry stored: nothing
    scratch_.defaults().setObject(
        Value(Date::now().secondsSinceReferenceDate() + 3600), kMPOAuthTokenRefreshDateDefaultsKey);
    again->authenticate(); // not yet expired: nothing
    scratch_.defaults().setObject(
        Value(Date::now().secondsSinceReferenceDate() - 1), kMPOAuthTokenRefreshDateDefaultsKey);
    again->authenticate(); // expired: refresh
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return !events.empty(); }, 30s));
    EXPECT_EQ(events, std::vector<std::string> {"AccessTokenRefreshed"});
    EXPECT_EQ(providerLog().size(), requests + 1);
    // A refresh replaces the token but does not mark the API as authenticated.
    EXPECT_FALSE(again->isAuthenticated());
}

TEST_F(MPOAuthAuthenticationTest, AHandshakeHearsOnlyItsOwnAPIsLoads)
{
    auto mine = makeAPI();
    auto other = makeAPI(Dictionary {{"kMPOAuthCredentialConsumerKey", "other"}});
    // The request-token notification is posted with the other API's credentials as sender. Only
    // that API's handshake takes the token and switches to 1.0a mode.
    NotificationCenter::defaultCenter().post(kMPOAuthNotificationRequestTokenReceived, other->credentials().get(),
        Dictionary {{"oauth_token", "theirs"}, {"oauth_callback_confirmed", "true"}});
    EXPECT_FALSE(handshakeOf(*mine).oauth10aModeActive());
    EXPECT_TRUE(handshakeOf(*other).oauth10aModeActive());
    EXPECT_EQ(other->credentialNamed(kMPOAuthCredentialRequestToken), "theirs");
    EXPECT_FALSE(mine->credentialNamed(kMPOAuthCredentialRequestToken));
}

TEST_F(MPOAuthAuthenticationTest, TransportFailuresOfTheAccessTokenReachTheDelegate)
{
    Dictionary credentials = consumer();
    credentials.set("kMPOAuthCredentialRequestToken", "rt");
    // Because the API starts with a request token, authenticate goes straight to the access-token
    // exchange, which the provider is told to drop.
    auto api = makeAPI(credentials);
    control("fail=access_token:drop");
    std::optional<Error> failure;
    catchFailures(*api, failure);
    api->authenticate();
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return failure.has_value(); }, 30s));
    EXPECT_EQ(failure->domain(), kURLErrorDomain);
    // A transport failure keeps the request token, unlike a rejection, so a later authenticate can
    // try the exchange again.
    EXPECT_EQ(api->credentials()->requestToken(), "rt");
}

} // namespace

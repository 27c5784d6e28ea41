/*
 * Tests MPOAuthCredentialConcreteStore, which holds credentials in its own copy of a dictionary,
 * builds the OAuth signing key and protocol parameters from them, and persists chosen values as
 * internet-password items in a keychain. Tests that do not concern the keychain give each store a
 * ScratchKeychain, a file keychain in its own temporary directory. The keychain rules run once for
 * each backend through the parameterised CredentialKeychain fixture. That fixture names hosts and
 * items after the test's tag and registers each item left behind through track, so TearDown can
 * remove it.
 */
#include "vemo/oauth/MPOAuthCredentialConcreteStore.h"

#include "TestSupport.h"
#include "vemo/core/Log.h"
#include "vemo/platform/Bundle.h"
#include "vemo/platform/Files.h"
#include "vemo/testing/KeychainBackendTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <regex>

using namespace vemo;
using vemo::test::url;

namespace {

using Parameters = std::vector<MPURLRequestParameter>;

// A private file keychain for the tests that are not about the keychain itself.
class ScratchKeychain {
public:
    // The globally unique suffix gives every instance its own directory and keychain file, so
    // items written in one test are never found by another.
    ScratchKeychain()
        : directory_(temporaryDirectory() + "/oauth-store-test-" + globallyUniqueString())
    {
        (void)createDirectory(directory_);
        keychain_ = Keychain::openFile(directory_ + "/keychain.json");
    }
    // Removing the directory takes the keychain file with it; the result is discarded because a
    // failed cleanup should not fail the test.
    ~ScratchKeychain() { (void)removeItem(directory_); }
    // Returns a non-owning pointer that is valid only while this ScratchKeychain lives.
    Keychain* get() const { return keychain_.get(); }

private:
    // Declared before keychain_ and set in the initialiser list, so the path is ready when the
    // constructor body opens the file under it.
    std::string directory_;
    std::unique_ptr<Keychain> keychain_;
};

// Signing key = percent-encoded consumer secret + "&" + percent-encoded token secret, e.g. "cs"
// and "a&s" give "cs&a%26s". A missing consumer secret gives "&". The access token is preferred
// over the request token, and its secret is taken only from the matching secret entry: an access
// token beside a request-token secret yields "cs&" and an empty token secret.
TEST(MPOAuthCredentialConcreteStore, SigningKeyAndToken)
{
    struct Row {
        const char* description;
        Dictionary credentials;
        const char* signingKey;
        // nullopt means oauthTokenParameter is expected to return no parameter at all.
        std::optional<std::string> token;
        const char* tokenSecret;
    };
    const Row rows[] = {
        {"no token yet", {{"kMPOAuthCredentialConsumerSecret", "cs"}}, "cs&", std::nullopt, ""},
        {"blank in the consumer secret", {{"kMPOAuthCredentialConsumerSecret", "c s"}}, "c%20s&", std::nullopt, ""},
        {"no consumer secret", {}, "&", std::nullopt, ""},
        {"request token",
            {{"kMPOAuthCredentialConsumerSecret", "cs"}, {"kMPOAuthCredentialRequestToken", "rt"},
                {"kMPOAuthCredentialRequestTokenSecret", "r/s"}},
            "cs&r%2Fs", "rt", "r/s"},
        {"access token",
            {{"kMPOAuthCredentialConsumerSecret", "cs"}, {"kMPOAuthCredentialAccessToken", "at"},
                {"kMPOAuthCredentialAccessTokenSecret", "a&s"}},
            "cs&a%26s", "at", "a&s"},
        {"both tokens: the access token wins",
            {{"kMPOAuthCredentialConsumerSecret", "cs"}, {"kMPOAuthCredentialRequestToken", "rt"},
                {"kMPOAuthCredentialRequestTokenSecret", "rs"}, {"kMPOAuthCredentialAccessToken", "at"},
                {"kMPOAuthCredentialAccessTokenSecret", "as"}},
            "cs&as", "at", "as"},
        {"a token without its secret",
            {{"kMPOAuthCredentialConsumerSecret", "cs"}, {"kMPOAuthCredentialAccessToken", "at"},
                {"kMPOAuthCredentialRequestTokenSecret", "rs"}},
            "cs&", "at", ""},
    };
    // One keychain serves every row, because the rows only read from their stores and write
    // nothing.
    ScratchKeychain keychain;
    for (const Row& row : rows) {
        MPOAuthCredentialConcreteStore store(row.credentials, keychain.get());
        EXPECT_EQ(store.signingKey(), row.signingKey) << row.description;
        EXPECT_EQ(store.tokenSecret(), row.tokenSecret) << row.description;
        auto token = store.oauthTokenParameter();
        // A missing parameter is mapped to nullopt, so that rows without a token compare equal to
        // an absent parameter.
        EXPECT_EQ(token ? token->value : std::nullopt, row.token) << row.description;
        if (token) {
            EXPECT_EQ(token->name, "oauth_token");
        }
    }
}

TEST(MPOAuthCredentialConcreteStore, ProtocolParameters)
{
    ScratchKeychain keychain;
    MPOAuthCredentialConcreteStore store(
        {{"kMPOAuthCredentialConsumerKey", "ck"}, {"kMPOAuthCredentialAccessToken", "at"},
            {"kMPOAuthSignatureMethod", "PLAINTEXT"}},
        keychain.get());
    // Two calls are made so that the nonce can be shown to change from one call to the next.
    Parameters first = store.oauthParameters();
    Parameters second = store.oauthParameters();

    std::vector<std::string> names;
    for (const auto& p : first)
        names.push_back(p.name.value_or(""));
    // The order of the protocol parameters is fixed: consumer key, token, signature method,
    // timestamp, nonce, version.
    EXPECT_EQ(names,
        (std::vector<std::string> {"oauth_consumer_key", "oauth_token", "oauth_signature_method", "oauth_timestamp",
            "oauth_nonce", "oauth_version"}));
    EXPECT_EQ(first[0].value, "ck");
    EXPECT_EQ(first[1].value, "at");
    EXPECT_EQ(first[2].value, "PLAINTEXT");
    EXPECT_EQ(first[5].value, "1.0");

    // The nonce has an uppercase hexadecimal UUID shape and is freshly generated on each call.
    const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    EXPECT_TRUE(std::regex_match(*first[4].value, uuid)) << *first[4].value;
    EXPECT_NE(first[4].value, second[4].value);

    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    // Asserted rather than expected, because stoll throws on text that is not digits.
    ASSERT_TRUE(std::regex_match(*first[3].value, std::regex("[0-9]+"))) << *first[3].value;
    // The timestamp is in seconds since the epoch; the five-second tolerance allows for the clock
    // moving on during the test.
    EXPECT_LE(std::llabs(std::stoll(*first[3].value) - now.count()), 5);
}

TEST(MPOAuthCredentialConcreteStore, ProtocolParametersWithoutTokenOrConsumerKey)
{
    ScratchKeychain keychain;
    // A "versionParameter" entry of the form "name=value" replaces the default oauth_version value
    // of "1.0".
    MPOAuthCredentialConcreteStore store({{"versionParameter", "oauth_version=1.0a"}}, keychain.get());
    Parameters parameters = store.oauthParameters();
    // With no token, the token parameter is left out, which gives five entries instead of six.
    ASSERT_EQ(parameters.size(), 5u);
    // A consumer key or signature method with no value is still sent, encoded as its name followed
    // by "=".
    EXPECT_EQ(parameters[0].URLEncodedParameterString(), "oauth_consumer_key=");
    EXPECT_EQ(parameters[1].URLEncodedParameterString(), "oauth_signature_method=");
    EXPECT_EQ(parameters[4], MPURLRequestParameter("oauth_version", "1.0a"));
}

// The named accessors read the dictionary, and credentialNamed renders the non-string value 42 as
// "42".
TEST(MPOAuthCredentialConcreteStore, EntriesAndSignatureMethod)
{
    ScratchKeychain keychain;
    Dictionary given {{"kMPOAuthCredentialConsumerKey", "ck"}, {"kMPOAuthCredentialUsername", "u"},
        {"kMPOAuthCredentialPassword", "p"}, {"quota", 42}};
    MPOAuthCredentialConcreteStore store(given, keychain.get());
    EXPECT_EQ(store.consumerKey(), "ck");
    EXPECT_EQ(store.consumerSecret(), std::nullopt);
    EXPECT_EQ(store.username(), "u");
    EXPECT_EQ(store.password(), "p");
    EXPECT_EQ(store.credentialNamed("quota"), "42");
    EXPECT_EQ(store.signatureMethod(), std::nullopt);

    store.setSignatureMethod("HMAC-SHA1");
    EXPECT_EQ(store.signatureMethod(), "HMAC-SHA1");
    EXPECT_EQ(store.oauthSignatureMethodParameter(), MPURLRequestParameter("oauth_signature_method", "HMAC-SHA1"));
    // Setters change only the store's dictionary; the keychain is not touched here.
    store.setAccessToken("at");
    store.setSessionHandle("h");
    EXPECT_EQ(store.sessionHandle(), "h");
    // The caller's dictionary is the store's starting point only.
    EXPECT_EQ(given.find("kMPOAuthCredentialAccessToken"), nullptr);
    EXPECT_EQ(*store.store().find("kMPOAuthCredentialAccessToken"), Value("at"));
    // Setting nullopt removes the signature method entirely rather than storing an empty one.
    store.setSignatureMethod(std::nullopt);
    EXPECT_EQ(store.signatureMethod(), std::nullopt);
}

TEST(MPOAuthCredentialConcreteStore, InitialisersSetTheUrls)
{
    ScratchKeychain keychain;
    MPOAuthCredentialConcreteStore none({}, keychain.get());
    EXPECT_FALSE(none.baseURL());
    EXPECT_FALSE(none.authenticationURL());
    // With only a base URL given, the authentication URL defaults to that base URL.
    MPOAuthCredentialConcreteStore base({}, url("https://api.example.com/1/"), keychain.get());
    EXPECT_EQ(base.baseURL(), url("https://api.example.com/1/"));
    EXPECT_EQ(base.authenticationURL(), url("https://api.example.com/1/"));
    MPOAuthCredentialConcreteStore both(
        {}, url("https://api.example.com/1/"), url("https://www.example.com/"), keychain.get());
    EXPECT_EQ(both.authenticationURL(), url("https://www.example.com/"));
}

TEST(MPOAuthCredentialConcreteStore, KeychainFailuresAreNotFatal)
{
    // A keychain file that can never be written.
    auto keychain = Keychain::openFile("/dev/null/keychain.json");
    std::vector<std::string> logged;
    // setLogSink returns the sink it replaces; that sink is restored right after the call, before
    // the lambda's captured vector goes out of scope.
    LogSink previous = setLogSink([&](std::string_view line) { logged.emplace_back(line); });
    MPOAuthCredentialConcreteStore store({}, url("https://api.example.com/"), keychain.get());
    std::int32_t status = store.setCredential("secret", "kMPOAuthCredentialAccessToken");
    setLogSink(previous);

    EXPECT_NE(status, KeychainStatus::Success);
    // A failed keychain write still updates the in-memory value.
    EXPECT_EQ(store.accessToken(), "secret");
    // The keychain holds nothing, so a lookup there finds nothing even though the store has the
    // value.
    EXPECT_EQ(store.findValueFromKeychainUsingName("kMPOAuthCredentialAccessToken"), std::nullopt);
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const std::string& line) {
        // The failure is logged under the item's account name, which is the bundle identifier, a
        // ".", and the credential name.
        return line.find("could not store " + mainBundle().identifier + ".kMPOAuthCredentialAccessToken") != std::string::npos;
    }));
}

TEST(MPOAuthCredentialConcreteStore, StoreWithoutUrlsRewritesItsOwnItemBehindAnotherServers)
{
    // The file keychain finds items in the order they were added: the search of a store without
    // URLs meets the server's item first, and its own serverless item is still there to update.
    ScratchKeychain keychain;
    const char* name = "kMPOAuthCredentialAccessToken";
    MPOAuthCredentialConcreteStore service({}, url("https://api.example.com/"), keychain.get());
    ASSERT_EQ(service.setCredential("service token", name), KeychainStatus::Success);
    // The item is built with the attributes a store without URLs writes, which the ItemAttributes
    // test checks: no server, an account of bundle identifier "." name, protocol "oaut", port 0
    // and type "dflt". This makes it the plain store's own item.
    KeychainAttributes serverless;
    serverless.account = mainBundle().identifier + "." + name;
    serverless.port = 0;
    serverless.protocol = "oaut";
    serverless.authenticationType = "dflt";
    ASSERT_EQ(keychain.get()->addInternetPassword(serverless, Data {'o', 'l', 'd'}), KeychainStatus::Success);

    MPOAuthCredentialConcreteStore plain({}, keychain.get());
    EXPECT_EQ(plain.setCredential("new token", name), KeychainStatus::Success);
    EXPECT_EQ(plain.findValueFromKeychainUsingName(name), "new token");
}

// The keychain rules, against both keychains. Items live under hosts (and, for stores without
// URLs, names) made of the test's tag.
class CredentialKeychain : public vemo::testing::KeychainBackendTest {
protected:
    // The test's tag is built into the host names, so backends shared across tests never mix items
    // from different tests.
    URL apiURL() const { return url("https://api-" + tag() + ".example.com/1/"); }
    URL webURL() const { return url("https://www-" + tag() + ".example.com/"); }

    // Every item the test may leave behind, for TearDown.
    void track(MPOAuthCredentialConcreteStore& store, std::string_view name)
    {
        // Looks the item up the same way the store does; if one is found, it is handed to forget
        // for removal in TearDown, and if none is found nothing is registered.
        std::optional<KeychainItem> item;
        store.findValueFromKeychainUsingName(name, &item);
        if (item)
            forget(*item);
    }
};

TEST_P(CredentialKeychain, SettersChangeOnlyTheStoreAndSetCredentialWritesTheKeychain)
{
    MPOAuthCredentialConcreteStore store({}, apiURL(), &keychain());
    const char* name = "kMPOAuthCredentialAccessToken";

    store.setAccessToken("token-1");
    EXPECT_EQ(store.accessToken(), "token-1");
    // The setter changes only the store, so nothing has reached the keychain yet.
    EXPECT_EQ(store.findValueFromKeychainUsingName(name), std::nullopt);

    // setCredential updates the store and writes the keychain in a single call.
    EXPECT_EQ(store.setCredential("token-2", name), KeychainStatus::Success);
    track(store, name);
    EXPECT_EQ(store.accessToken(), "token-2");
    EXPECT_EQ(store.findValueFromKeychainUsingName(name), "token-2");
    // A second store for the same service reads what the first persisted.
    MPOAuthCredentialConcreteStore later({}, apiURL(), &keychain());
    EXPECT_EQ(later.findValueFromKeychainUsingName(name), "token-2");

    // Clearing with nullopt also removes the persisted item, as the lookup that follows shows.
    store.setAccessToken(std::nullopt);
    EXPECT_EQ(store.accessToken(), std::nullopt);
    EXPECT_EQ(store.findValueFromKeychainUsingName(name), std::nullopt);
}

TEST_P(CredentialKeychain, SetCredentialTwiceLeavesOneItem)
{
    MPOAuthCredentialConcreteStore store({}, apiURL(), webURL(), &keychain());
    const char* name = "kMPOAuthCredentialRequestToken";
    // The second write replaces the first item instead of adding a second one.
    store.setCredential("first", name);
    store.setCredential("second", name);
    track(store, name);

    KeychainAttributes query;
    query.server = "api-" + tag() + ".example.com";
    query.account = mainBundle().identifier + "." + name;
    KeychainFindResult found = keychain().findInternetPassword(query);
    ASSERT_EQ(found.status, KeychainStatus::Success);
    EXPECT_EQ(std::string(found.data.begin(), found.data.end()), "second");
    // Removing the one item that was found leaves nothing for the same query, which proves no
    // duplicate remains.
    ASSERT_EQ(keychain().remove(*found.item), KeychainStatus::Success);
    EXPECT_EQ(keychain().findInternetPassword(query).status, KeychainStatus::ItemNotFound);
}

// The item's server is the host of the base URL, and its security domain is the host of the
// authentication URL, or of the base URL when no authentication URL is given.
TEST_P(CredentialKeychain, ItemAttributes)
{
    struct Row {
        const char* description;
        std::optional<URL> base, authentication;
        std::optional<std::string> server, securityDomain;
    };
    std::string api = "api-" + tag() + ".example.com";
    std::string web = "www-" + tag() + ".example.com";
    const Row rows[] = {
        {"base and authentication URL", apiURL(), webURL(), api, web},
        {"base URL alone", apiURL(), apiURL(), api, api},
    };
    for (const Row& row : rows) {
        MPOAuthCredentialConcreteStore store({}, row.base, row.authentication, &keychain());
        store.setCredential("v", "kMPOAuthCredentialAccessTokenSecret");
        std::optional<KeychainItem> item;
        EXPECT_EQ(store.findValueFromKeychainUsingName("kMPOAuthCredentialAccessTokenSecret", &item), "v");
        ASSERT_TRUE(item) << row.description;
        // The item is registered before the attribute checks, so TearDown can still remove it if
        // the later removal is not reached.
        forget(*item);
        EXPECT_EQ(item->itemClass, KeychainItemClass::InternetPassword);
        EXPECT_EQ(item->attributes.server, row.server) << row.description;
        EXPECT_EQ(item->attributes.securityDomain, row.securityDomain) << row.description;
        EXPECT_EQ(item->attributes.account, mainBundle().identifier + ".kMPOAuthCredentialAccessTokenSecret");
        EXPECT_EQ(item->attributes.protocol, "oaut");
        EXPECT_EQ(item->attributes.port, 0);
        EXPECT_EQ(item->attributes.path, std::nullopt);
        EXPECT_EQ(item->attributes.authenticationType, "dflt");
        store.removeValueFromKeychainUsingName("kMPOAuthCredentialAccessTokenSecret");
    }
}

TEST_P(CredentialKeychain, StoreWithoutUrlsUsesItemsWithoutServer)
{
    // A store without URLs has no host to keep tests apart, so the tag is put into the item name
    // instead.
    std::string name = "vemoTest." + tag();
    MPOAuthCredentialConcreteStore store({}, &keychain());
    store.setCredential("plain", name);
    track(store, name);
    std::optional<KeychainItem> item;
    EXPECT_EQ(store.findValueFromKeychainUsingName(name, &item), "plain");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->attributes.server, std::nullopt);
    EXPECT_EQ(item->attributes.securityDomain, std::nullopt);
    EXPECT_EQ(item->attributes.account, mainBundle().identifier + "." + name);
}

TEST_P(CredentialKeychain, StoreWithoutUrlsSearchesEveryServer)
{
    std::string name = "vemoTest." + tag();
    // The query gives only the account and the protocol, so it matches an item with any server.
    KeychainAttributes anyServer;
    anyServer.account = mainBundle().identifier + "." + name;
    anyServer.protocol = "oaut";

    MPOAuthCredentialConcreteStore service({}, apiURL(), &keychain());
    MPOAuthCredentialConcreteStore otherService({}, webURL(), &keychain());
    MPOAuthCredentialConcreteStore plain({}, &keychain());
    service.setCredential("service secret", name);
    track(service, name);

    // A search leaves out what the store has no URL for, and an absent attribute matches any
    // value; a store with URLs searches for exactly its own server and security domain.
    EXPECT_EQ(plain.findValueFromKeychainUsingName(name), "service secret");
    // The other service's server differs, so its exact search does not match the service's item.
    EXPECT_EQ(otherService.findValueFromKeychainUsingName(name), std::nullopt);

    // Writing replaces the item the search found.
    plain.setCredential("plain secret", name);
    track(plain, name);
    EXPECT_EQ(plain.findValueFromKeychainUsingName(name), "plain secret");
    // The service's item was replaced by one without a server, so the service's own exact search
    // no longer finds anything.
    EXPECT_EQ(service.findValueFromKeychainUsingName(name), std::nullopt);
    KeychainFindResult remaining = keychain().findInternetPassword(anyServer);
    ASSERT_EQ(remaining.status, KeychainStatus::Success);
    EXPECT_EQ(remaining.item->attributes.server, std::nullopt);

    // Removing deletes what the search finds, whatever its server.
    service.setCredential("service secret", name);
    track(service, name);
    // Two calls are made because two items now match the plain search: the serverless item and the
    // one the service just wrote.
    plain.removeCredentialNamed(name);
    plain.removeCredentialNamed(name);
    EXPECT_EQ(keychain().findInternetPassword(anyServer).status, KeychainStatus::ItemNotFound);
    // Removing when nothing matches reports ItemNotFound rather than success.
    EXPECT_EQ(plain.removeValueFromKeychainUsingName(name), KeychainStatus::ItemNotFound);
}

TEST_P(CredentialKeychain, DiscardRemovesTokensAndKeepsTheConsumer)
{
    MPOAuthCredentialConcreteStore store(
        {{"kMPOAuthCredentialConsumerKey", "ck"}, {"kMPOAuthCredentialConsumerSecret", "cs"}}, apiURL(), &keychain());
    const char* names[] = {"kMPOAuthCredentialRequestToken", "kMPOAuthCredentialRequestTokenSecret",
        "kMPOAuthCredentialAccessToken", "kMPOAuthCredentialAccessTokenSecret", "kMPOAuthCredentialSessionHandle"};
    for (const char* name : names) {
        store.setCredential(std::string("value of ") + name, name);
        track(store, name);
    }
    EXPECT_EQ(store.requestToken(), "value of kMPOAuthCredentialRequestToken");

    // Discarding clears the five token and session entries from both the store and the keychain,
    // but keeps the consumer key and secret.
    store.discardOAuthCredentials();
    for (const char* name : names) {
        EXPECT_EQ(store.credentialNamed(name), std::nullopt) << name;
        EXPECT_EQ(store.findValueFromKeychainUsingName(name), std::nullopt) << name;
    }
    EXPECT_EQ(store.consumerKey(), "ck");
    EXPECT_EQ(store.consumerSecret(), "cs");
    // With no token left, the signing key falls back to the encoded consumer secret followed by
    // "&".
    EXPECT_EQ(store.signingKey(), "cs&");
}

TEST_P(CredentialKeychain, RemoveCredentialAndEmptyValues)
{
    MPOAuthCredentialConcreteStore store({}, apiURL(), &keychain());
    store.setCredential("x", "custom");
    track(store, "custom");
    EXPECT_EQ(store.credentialNamed("custom"), "x");
    store.removeCredentialNamed("custom");
    EXPECT_EQ(store.credentialNamed("custom"), std::nullopt);
    EXPECT_EQ(store.findValueFromKeychainUsingName("custom"), std::nullopt);

    // An item holding no bytes is found, but gives no value.
    store.setCredential("", "empty");
    std::optional<KeychainItem> item;
    EXPECT_EQ(store.findValueFromKeychainUsingName("empty", &item), std::nullopt);
    ASSERT_TRUE(item);
    forget(*item);
    EXPECT_EQ(store.credentialNamed("empty"), "");

    // A search that finds nothing leaves the caller's item as it was.
    EXPECT_EQ(store.findValueFromKeychainUsingName("custom", &item), std::nullopt);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->attributes.account, mainBundle().identifier + ".empty");
}

// Runs every CredentialKeychain test once for each backend in kKeychainBackends, using the
// backend's name as the test-name suffix.
INSTANTIATE_TEST_SUITE_P(Keychains, CredentialKeychain, ::testing::ValuesIn(vemo::testing::kKeychainBackends),
    [](const ::testing::TestParamInfo<vemo::testing::KeychainBackend>& info) { return std::string(info.param.name); });

} // namespace

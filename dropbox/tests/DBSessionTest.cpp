/*
 * Tests how DBSession reads, migrates, saves and deletes its stored credentials, checks its host
 * setters and shared session, and checks the warnings it logs when the keychain fails. The
 * parameterised fixture runs each TEST_P once for every keychain backend in kKeychainBackends. For
 * each run it points DBKeychain's process-wide stores at that backend and at a settings file of
 * its own, and collects log lines in `logged`. The helpers above the fixture build stored records
 * in each layout a new session must read. The tests that are not parameterised pass in a failing
 * keychain, or no keychain at all, and detach the stores again before they return.
 */
#include "vemo/dropbox/DBSession.h"

#include "vemo/dropbox/DBKeychain.h"
#include "vemo/dropbox/DBLog.h"
#include "vemo/platform/Bundle.h"
#include "vemo/platform/Files.h"
#include "vemo/platform/UserDefaults.h"
#include "vemo/testing/KeychainBackendTest.h"

#include <gtest/gtest.h>

namespace vemo {
namespace {

using testing::KeychainBackendTest;

// Every session here is created with kKey; records made with kOtherKey belong to another app, and
// creation must never list their users.
constexpr const char* kKey = "appkey";
constexpr const char* kOtherKey = "otherkey";

// Builds one entry of a record's user list: the id, then the OAuth access token and its secret
// under the library's credential keys.
Dictionary userEntry(const std::string& id, const std::string& token, const std::string& secret)
{
    return Dictionary {{"kDBDropboxUserId", id}, {std::string(kMPOAuthCredentialAccessToken), token},
        {std::string(kMPOAuthCredentialAccessTokenSecret), secret}};
}

// Builds a whole record of consumer key and user list; DBCredentialVersion is written only when a
// version is given, so the "no version" row can store a record without that field.
Dictionary record(const char* key, std::optional<int> version, List users)
{
    Dictionary d {{std::string(kMPOAuthCredentialConsumerKey), key}, {"kDBDropboxUserCredentials", std::move(users)}};
    if (version)
        d.set("DBCredentialVersion", *version);
    return d;
}

// A version-1 record keeps one token pair at the top level, with no user list and no id; the rows
// expect it to come back as the single user "unknown".
Dictionary versionOneRecord(const char* key)
{
    return Dictionary {{std::string(kMPOAuthCredentialConsumerKey), key}, {"DBCredentialVersion", 1},
        {std::string(kMPOAuthCredentialAccessToken), "t1"}, {std::string(kMPOAuthCredentialAccessTokenSecret), "s1"}};
}

// Each test gets its own keychain item (the service name carries the test's tag, since a real
// keyring is shared) and its own settings file.
class DBSessionTest : public KeychainBackendTest {
protected:
    void SetUp() override
    {
        KeychainBackendTest::SetUp();
        // If the base fixture skipped the test or failed, it returns before the bundle or the
        // stores are touched, so TearDown only undoes what was set.
        if (IsSkipped() || HasFatalFailure())
            return;
        registerMainBundle({"dropbox-tests-" + tag(), "", "org.vemo.tests." + tag(), "", ""});
        settingsPath_ = temporaryDirectory() + "/dbsession-" + tag() + ".json";
        settings_ = std::make_unique<UserDefaults>(settingsPath_);
        // DBKeychain's stores are global, so TearDown must set them back to null; the later tests
        // that are not parameterised rely on starting from their own stores.
        DBKeychain::useStores(&keychain(), settings_.get());
        forget(item());
        DBLoggingSetCallback([this](DBLoggingLevel, std::string_view message) { logged.emplace_back(message); });
    }
    void TearDown() override
    {
        // The callback captures `this`, so it is cleared first, before the stores are detached and
        // the settings file is removed.
        DBLoggingSetCallback({});
        DBKeychain::useStores(nullptr, nullptr);
        (void)removeItem(settingsPath_);
        KeychainBackendTest::TearDown();
    }
    UserDefaults& settings() { return *settings_; }

    // The service/account pair DBKeychain stores under; rows remove it through this so that each
    // row starts with no item.
    static KeychainItem item()
    {
        KeychainItem item;
        item.attributes.service = DBKeychain::serviceName();
        item.attributes.account = DBKeychain::kAccount;
        return item;
    }
    // The raw item as the keychain holds it.
    KeychainFindResult storedItem()
    {
        return keychain().findGenericPassword(DBKeychain::serviceName(), DBKeychain::kAccount);
    }
    std::vector<std::string> logged;

private:
    std::string settingsPath_;
    std::unique_ptr<UserDefaults> settings_;
};

// One layout to migrate: what is put in the keychain and in the two old settings keys before
// creation, the ids the session should then list, and what should become of the keychain item.
// Untouched means the same bytes, Rewritten means it is read back as version 3, and Deleted/Absent
// mean there is no item and no linked flag: Deleted where a row had stored one, Absent where none
// was written.
struct MigrationRow {
    const char* name;
    std::optional<Dictionary> stored; // in the keychain
    std::optional<Dictionary> oldSingle; // settings "kDBDropboxSavedCredentialsKey"
    std::optional<Dictionary> oldList; // settings "kDBDropboxSavedCredentials"
    std::vector<std::string> expectedUsers;
    enum { Untouched, Rewritten, Deleted, Absent } afterwards;
};

TEST_P(DBSessionTest, CreationReadsEveryStoredLayout)
{
    // Versions 0 and 2 and a missing version are rewritten as version 3, while versions 3 and 4
    // stay byte for byte. An entry without a secret is dropped without a rewrite. Another app's
    // keychain record is deleted, and another app's settings keys are removed without anything
    // being written.
    const MigrationRow rows[] = {
        {"nothing stored", std::nullopt, std::nullopt, std::nullopt, {}, MigrationRow::Absent},
        {"version 1", versionOneRecord(kKey), std::nullopt, std::nullopt, {"unknown"}, MigrationRow::Rewritten},
        {"version 2", record(kKey, 2, {userEntry("7", "a", "b")}), std::nullopt, std::nullopt, {"7"},
            MigrationRow::Rewritten},
        {"no version", record(kKey, std::nullopt, {userEntry("7", "a", "b")}), std::nullopt, std::nullopt, {"7"},
            MigrationRow::Rewritten},
        {"version 0", record(kKey, 0, {userEntry("7", "a", "b")}), std::nullopt, std::nullopt, {"7"},
            MigrationRow::Rewritten},
        {"version 3, two users", record(kKey, 3, {userEntry("7", "a", "b"), userEntry("8", "c", "d")}), std::nullopt,
            std::nullopt, {"7", "8"}, MigrationRow::Untouched},
        {"version 4", record(kKey, 4, {userEntry("7", "a", "b")}), std::nullopt, std::nullopt, {"7"},
            MigrationRow::Untouched},
        {"entry without a secret", record(kKey, 3, {userEntry("7", "a", "b"), Dictionary {{"kDBDropboxUserId", "9"}}}),
            std::nullopt, std::nullopt, {"7"}, MigrationRow::Untouched},
        {"another app key", record(kOtherKey, 3, {userEntry("7", "a", "b")}), std::nullopt, std::nullopt, {},
            MigrationRow::Deleted},
        {"another app key, version 1", versionOneRecord(kOtherKey), std::nullopt, std::nullopt, {},
            MigrationRow::Deleted},
        {"old single settings key", std::nullopt,
            Dictionary {{std::string(kMPOAuthCredentialConsumerKey), kKey},
                {std::string(kMPOAuthCredentialAccessToken), "t"},
                {std::string(kMPOAuthCredentialAccessTokenSecret), "s"}},
            std::nullopt, {"unknown"}, MigrationRow::Rewritten},
        {"old single settings key, other app", std::nullopt,
            Dictionary {{std::string(kMPOAuthCredentialConsumerKey), kOtherKey},
                {std::string(kMPOAuthCredentialAccessToken), "t"},
                {std::string(kMPOAuthCredentialAccessTokenSecret), "s"}},
            std::nullopt, {}, MigrationRow::Absent},
        {"old list settings key", std::nullopt, std::nullopt, record(kKey, std::nullopt, {userEntry("5", "e", "f")}),
            {"5"}, MigrationRow::Rewritten},
        {"old list settings key, other app", std::nullopt, std::nullopt,
            record(kOtherKey, std::nullopt, {userEntry("5", "e", "f")}), {}, MigrationRow::Absent},
    };
    for (const MigrationRow& row : rows) {
        SCOPED_TRACE(row.name);
        DBKeychain::useStores(&keychain(), &settings());
        Data before;
        if (row.stored) {
            DBKeychain::setCredentials(*row.stored);
            // The raw bytes are taken right after writing, so the Untouched case can compare the
            // item exactly.
            before = storedItem().data;
        }
        if (row.oldSingle)
            settings().setObject(*row.oldSingle, "kDBDropboxSavedCredentialsKey");
        if (row.oldList)
            settings().setObject(*row.oldList, "kDBDropboxSavedCredentials");

        // Creation alone does the reading and the migrating. In every row, even another app's,
        // both old settings keys are gone afterwards.
        DBSession session(kKey, "secret", "dropbox");
        EXPECT_EQ(session.userIds(), row.expectedUsers);
        EXPECT_EQ(session.isLinked(), !row.expectedUsers.empty());
        EXPECT_FALSE(settings().objectForKey("kDBDropboxSavedCredentialsKey"));
        EXPECT_FALSE(settings().objectForKey("kDBDropboxSavedCredentials"));
        KeychainFindResult after = storedItem();
        switch (row.afterwards) {
        case MigrationRow::Untouched:
            EXPECT_EQ(after.data, before);
            break;
        case MigrationRow::Rewritten: {
            auto stored = DBKeychain::credentials();
            ASSERT_TRUE(stored);
            EXPECT_EQ(*stored->find("DBCredentialVersion"), Value(3));
            EXPECT_EQ(*stored->find(kMPOAuthCredentialConsumerKey), Value(kKey));
            const List* users = stored->find("kDBDropboxUserCredentials")->list();
            ASSERT_TRUE(users);
            ASSERT_EQ(users->size(), row.expectedUsers.size());
            for (std::size_t i = 0; i < users->size(); ++i)
                EXPECT_EQ(*(*users)[i].find("kDBDropboxUserId"), Value(row.expectedUsers[i]));
            break;
        }
        case MigrationRow::Deleted:
        case MigrationRow::Absent:
            EXPECT_EQ(after.status, KeychainStatus::ItemNotFound);
            EXPECT_FALSE(settings().objectForKey(DBKeychain::kLinkedKey));
            break;
        }
        // Clean slate for the next row.
        session.unlinkAll();
        (void)keychain().remove(item());
        settings().removeObject(DBKeychain::kLinkedKey);
    }
}

TEST_P(DBSessionTest, LinkingSavingAndUnlinking)
{
    {
        DBSession session(kKey, "secret", "sandbox");
        EXPECT_EQ(session.root(), "sandbox");
        EXPECT_FALSE(session.isLinked());
        // The placeholder "unknown" is saved first; the next update, which has the real id 42,
        // takes its place instead of adding a second user.
        session.updateAccessToken("t1", "s1", "unknown");
        session.updateAccessToken("t2", "s2", "42");
        // A real id replaces the placeholder.
        EXPECT_EQ(session.userIds(), std::vector<std::string> {"42"});
        // A new id is added beside 42, and 42 keeps its own token pair, t2/s2.
        session.updateAccessToken("t3", "s3", "43");
        ASSERT_TRUE(session.credentialStoreForUserId("42"));
        EXPECT_EQ(session.credentialStoreForUserId("42")->accessToken(), "t2");
        EXPECT_EQ(session.credentialStoreForUserId("42")->accessTokenSecret(), "s2");
        EXPECT_EQ(session.credentialStoreForUserId("42")->consumerKey(), kKey);
        // Each user's store signs with PLAINTEXT and carries the app key as its consumer key.
        EXPECT_EQ(session.credentialStoreForUserId("42")->signatureMethod(), "PLAINTEXT");
        EXPECT_EQ(session.credentialStoreForUserId("44"), nullptr);
        // anonymousStore returns the same object on every call, and that object has no token.
        EXPECT_EQ(&session.anonymousStore(), &session.anonymousStore());
        EXPECT_FALSE(session.anonymousStore().accessToken());
    }
    {
        // A fresh session reads back both users saved by the first block; the different root does
        // not affect the stored users.
        DBSession session(kKey, "secret", "dropbox");
        EXPECT_EQ(session.userIds(), (std::vector<std::string> {"42", "43"}));
        EXPECT_EQ(session.credentialStoreForUserId("43")->accessToken(), "t3");
        // A user whose token was cleared on its store is left out of the record.
        session.credentialStoreForUserId("43")->setAccessTokenSecret(std::nullopt);
        // Unlinking 42 saves the record. 43 is still listed in memory, but it is saved without a
        // usable token.
        session.unlinkUserId("42");
        EXPECT_EQ(session.userIds(), std::vector<std::string> {"43"});
    }
    {
        // The record is still there, with no usable user; the flag stays.
        DBSession session(kKey, "secret", "dropbox");
        // Both users are gone (42 was unlinked and 43 has no secret), but the item and the flag
        // remain until unlinkAll.
        EXPECT_FALSE(session.isLinked());
        EXPECT_TRUE(settings().boolForKey(DBKeychain::kLinkedKey));
        EXPECT_EQ(storedItem().status, KeychainStatus::Success);
        session.updateAccessToken("t4", "s4", "44");
        session.unlinkAll();
        EXPECT_FALSE(session.isLinked());
        EXPECT_EQ(storedItem().status, KeychainStatus::ItemNotFound);
        EXPECT_FALSE(settings().objectForKey(DBKeychain::kLinkedKey));
    }
    EXPECT_FALSE(DBSession(kKey, "secret", "dropbox").isLinked());
    // gtest builds the streamed message only when the expectation fails, and then `logged` is not
    // empty, so front() has an element to return.
    EXPECT_TRUE(logged.empty()) << logged.front();
}

TEST_P(DBSessionTest, WithoutTheFlagTheKeychainIsNotRead)
{
    DBKeychain::setCredentials(record(kKey, 3, {userEntry("7", "a", "b")}));
    // Without the linked flag, credentials() gives nothing and creation links nobody, although the
    // item is there.
    settings().removeObject(DBKeychain::kLinkedKey);
    EXPECT_FALSE(DBKeychain::credentials());
    EXPECT_FALSE(DBSession(kKey, "secret", "dropbox").isLinked());
    // The item is still there: nothing read it, nothing deleted it.
    EXPECT_EQ(storedItem().status, KeychainStatus::Success);
}

// Names each instance after its backend, so a failure shows which keychain it ran on.
INSTANTIATE_TEST_SUITE_P(Keychains, DBSessionTest, ::testing::ValuesIn(testing::kKeychainBackends),
    [](const auto& info) { return std::string(info.param.name); });

// With a keychain that fails every call: creation warns with the status and links nobody,
// saving warns, and unlinking (which finds no item to delete) leaves the flag set.
void expectKeychainWarnings(Keychain& keychain, std::int32_t status, const std::string& scratch)
{
    UserDefaults settings(scratch + "/settings.json");
    // The flag is set first; without it creation would not read the keychain at all, and no read
    // warning would be logged.
    settings.setObject(true, DBKeychain::kLinkedKey);
    DBKeychain::useStores(&keychain, &settings);
    std::vector<std::string> logged;
    DBLoggingSetCallback([&](DBLoggingLevel, std::string_view message) { logged.emplace_back(message); });

    DBSession session(kKey, "secret", "dropbox");
    EXPECT_FALSE(session.isLinked());
    session.updateAccessToken("t", "s", "1");
    session.unlinkAll();

    DBLoggingSetCallback({});
    DBKeychain::useStores(nullptr, nullptr);
    // The read warning must be the first line; the save warning may come anywhere after it. Both
    // carry the status as a decimal number.
    ASSERT_GE(logged.size(), 2u);
    std::string number = std::to_string(status);
    EXPECT_EQ(logged[0], "[WARNING] DropboxSDK: error reading stored credentials (" + number + ")");
    EXPECT_NE(std::find(logged.begin(), logged.end(),
                  "[WARNING] DropboxSDK: error setting stored credentials (" + number + ")"),
        logged.end());
    EXPECT_TRUE(settings.boolForKey(DBKeychain::kLinkedKey));
}

TEST(DBSessionKeychainFailure, AnUnreadableKeychainFileIsWarnedAboutAndLinksNobody)
{
    std::string scratch = temporaryDirectory() + "/dbsession-broken-" + globallyUniqueString();
    ASSERT_TRUE(createDirectory(scratch));
    // The file exists but does not hold a keychain; every call on the opened keychain is expected
    // to fail with NotAvailable.
    ASSERT_TRUE(writeFileAtomically(scratch + "/keychain.json", std::string_view("this is not a keychain")));
    auto keychain = Keychain::openFile(scratch + "/keychain.json");
    expectKeychainWarnings(*keychain, KeychainStatus::NotAvailable, scratch);
    (void)removeItem(scratch);
}

// Runs under platform/tests/with-locked-keyring.sh (a Secret Service whose keyring is locked and
// cannot prompt, holding the session's item of service "locked-test"), as the ctest entry
// DBSessionKeychainFailure.UnderALockedKeyring.
TEST(DBSessionKeychainFailure, ALockedSecretServiceIsWarnedAboutAndLinksNobody)
{
    // Skipped unless the variable is set, because the test needs the locked Secret Service that
    // the script prepares.
    if (!std::getenv("VEMO_TEST_LOCKED_KEYRING"))
        GTEST_SKIP() << "runs under platform/tests/with-locked-keyring.sh";
    registerMainBundle({"locked-test", "", "org.vemo.tests.locked", "", ""});
    // The service name follows the bundle's first field, so the session looks for the item the
    // script left under "locked-test".
    ASSERT_EQ(DBKeychain::serviceName(), "locked-test");
    std::string scratch = temporaryDirectory() + "/dbsession-locked-" + globallyUniqueString();
    ASSERT_TRUE(createDirectory(scratch));
    auto keychain = Keychain::openSecretService(std::chrono::seconds(5));
    ASSERT_NE(keychain, nullptr);
    // A locked keyring that cannot prompt is expected to report InteractionNotAllowed on reading
    // and saving.
    expectKeychainWarnings(*keychain, KeychainStatus::InteractionNotAllowed, scratch);
    (void)removeItem(scratch);
}

TEST(DBSessionHosts, DefaultsAndWhatASetterTakes)
{
    UserDefaults settings(temporaryDirectory() + "/dbsession-hosts-" + globallyUniqueString() + ".json");
    // Only a settings store is given; the keychain is null, since these checks need no
    // credentials.
    DBKeychain::useStores(nullptr, &settings);
    DBSession session(kKey, "secret", "dropbox");
    EXPECT_EQ(session.apiHost(), "api.dropbox.com");
    EXPECT_EQ(session.contentHost(), "api-content.dropbox.com");
    EXPECT_EQ(session.webHost(), "www.dropbox.com");
    // A valid host is a name, an IPv4 address or a bracketed IPv6 address, optionally with a port
    // from 1 to 65535. The rows reject a scheme, a path, an empty string, ports 0, 65536 or empty,
    // a space, an unclosed or non-address bracket, and empty labels.
    const std::pair<const char*, bool> rows[] = {{"127.0.0.1:8443", true}, {"localhost", true},
        {"api.example.com:443", true}, {"[::1]:8443", true}, {"[::1]", true}, {"", false}, {"https://a.com", false},
        {"a.com/path", false}, {"a.com:0", false}, {"a.com:65536", false}, {"a.com:", false}, {"a b", false},
        {"[::1", false}, {"[nope]:1", false}, {"a..b", false}, {".a", false}};
    for (auto [host, valid] : rows) {
        EXPECT_EQ(DBSession::isValidHost(host), valid) << host;
        EXPECT_EQ(session.setAPIHost(host), valid) << host;
    }
    // "[::1]" is the last valid row; the six invalid rows after it returned false and left apiHost
    // as it was.
    EXPECT_EQ(session.apiHost(), "[::1]");
    EXPECT_TRUE(session.setContentHost("127.0.0.1:1"));
    EXPECT_TRUE(session.setWebHost("127.0.0.1:2"));
    EXPECT_EQ(session.contentHost(), "127.0.0.1:1");
    EXPECT_EQ(session.webHost(), "127.0.0.1:2");
    (void)removeItem(settings.path());
    DBKeychain::useStores(nullptr, nullptr);
}

TEST(DBSessionShared, IsReplacedAndKept)
{
    UserDefaults settings(temporaryDirectory() + "/dbsession-shared-" + globallyUniqueString() + ".json");
    DBKeychain::useStores(nullptr, &settings);
    // No shared session exists until one is set, and setting null clears it again.
    EXPECT_EQ(DBSession::sharedSession(), nullptr);
    auto session = std::make_shared<DBSession>(kKey, "secret", "dropbox");
    DBSession::setSharedSession(session);
    EXPECT_EQ(DBSession::sharedSession(), session);
    DBSession::setSharedSession(nullptr);
    EXPECT_EQ(DBSession::sharedSession(), nullptr);
    (void)removeItem(settings.path());
    DBKeychain::useStores(nullptr, nullptr);
}

} // namespace
} // namespace vemo

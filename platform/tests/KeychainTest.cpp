/*
 * Runs a table of keychain behaviours against every backend in kKeychainBackends through the
 * KeychainBackendTest fixture, then checks the file keychain and the choice of the standard
 * keychain. Backend tests suffix names with tag() and pass each successfully added item to
 * forget(). The file tests use unique folders and check modes and untouched contents. The
 * locked-keyring and silent-service tests skip unless an outside script sets their environment
 * variable.
 */
#include "vemo/platform/Keychain.h"

#include "vemo/core/Log.h"
#include "vemo/platform/Bundle.h"
#include "vemo/platform/Files.h"
#include "vemo/testing/KeychainBackendTest.h"
#include "vemo/testing/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sys/stat.h>

using namespace vemo;

namespace {

Data bytes(std::string_view text)
{
    // The bytes are copied as given, with no terminator added, so embedded zero bytes survive when
    // the string_view holds them.
    return Data(text.begin(), text.end());
}

// Every test of the table runs against both keychains.
class KeychainBackends : public vemo::testing::KeychainBackendTest {
protected:
    KeychainAttributes internet(std::string server, std::string account)
    {
        KeychainAttributes a;
        a.server = server + "." + tag();
        // The server is made unique by the same tag() suffix.
        a.account = account + "." + tag(); // unique too: tests in other processes share the keyring
        // The protocol and port are set explicitly so that queries can reset them and test
        // matching on absent attributes.
        a.protocol = "oaut";
        a.port = 0;
        return a;
    }

    std::int32_t addInternet(const KeychainAttributes& attributes, std::string_view secret)
    {
        KeychainItem item;
        // Only a successful add returns an item to pass to forget(). The raw status is returned so
        // tests can expect DuplicateItem.
        std::int32_t status = keychain().addInternetPassword(attributes, bytes(secret), &item);
        if (status == KeychainStatus::Success)
            forget(item);
        return status;
    }
};

TEST_P(KeychainBackends, GenericPasswordLifecycle)
{
    std::string service = "vemo-test-" + tag();
    KeychainItem item;
    // The explicit length 3 keeps the embedded zero byte in the secret.
    ASSERT_EQ(keychain().addGenericPassword(service, "Dropbox", bytes(std::string("a\0b", 3)), &item),
        KeychainStatus::Success);
    forget(item);
    EXPECT_EQ(keychain().addGenericPassword(service, "Dropbox", bytes("other")), KeychainStatus::DuplicateItem);

    KeychainFindResult found = keychain().findGenericPassword(service, "Dropbox");
    ASSERT_EQ(found.status, KeychainStatus::Success);
    EXPECT_EQ(found.data, bytes(std::string("a\0b", 3))); // bytes, not a C string
    ASSERT_TRUE(found.item);
    // The item returned by find equals the one returned by add.
    EXPECT_EQ(*found.item, item);

    EXPECT_EQ(keychain().modify(*found.item, bytes("second")), KeychainStatus::Success);
    EXPECT_EQ(keychain().findGenericPassword(service, "Dropbox").data, bytes("second"));

    // Only the account differs, and that is enough to miss.
    EXPECT_EQ(keychain().findGenericPassword(service, "Other").status, KeychainStatus::ItemNotFound);
    // The two classes are separate name spaces.
    KeychainAttributes asInternet;
    asInternet.service = service;
    // A generic item with the same service is not found by an internet-password query.
    EXPECT_EQ(keychain().findInternetPassword(asInternet).status, KeychainStatus::ItemNotFound);

    EXPECT_EQ(keychain().remove(item), KeychainStatus::Success);
    EXPECT_EQ(keychain().findGenericPassword(service, "Dropbox").status, KeychainStatus::ItemNotFound);
    // After removal, both a second remove and a modify of the stale item report ItemNotFound.
    EXPECT_EQ(keychain().remove(item), KeychainStatus::ItemNotFound);
    EXPECT_EQ(keychain().modify(item, bytes("x")), KeychainStatus::ItemNotFound);
}

TEST_P(KeychainBackends, AbsentAttributesMatchAnyValue)
{
    // Two items share an account and differ only in the server.
    ASSERT_EQ(addInternet(internet("a", "app.token"), "from a"), KeychainStatus::Success);
    ASSERT_EQ(addInternet(internet("b", "app.token"), "from b"), KeychainStatus::Success);
    KeychainAttributes unnamedServer;
    unnamedServer.account = "app.other-" + tag();
    // This item is stored with an account alone, with no server, protocol or port.
    ASSERT_EQ(addInternet(unnamedServer, "no server"), KeychainStatus::Success);

    struct Row {
        const char* what;
        KeychainAttributes query;
        std::int32_t status;
        const char* secret;
    };
    KeychainAttributes byServer;
    byServer.server = "b." + tag();
    KeychainAttributes byAccountAnyPort = internet("a", "app.token");
    // Dropping port and protocol from the query must still find the item stored with them.
    byAccountAnyPort.port.reset();
    byAccountAnyPort.protocol.reset();
    KeychainAttributes wrongProtocol = internet("a", "app.token");
    wrongProtocol.protocol = "http";
    KeychainAttributes unknownServer = internet("c", "app.token");
    // Absent query attributes match any stored value, while a present attribute must match
    // exactly. A different protocol or server therefore gives ItemNotFound.
    const Row rows[] = {
        {"all attributes", internet("b", "app.token"), KeychainStatus::Success, "from b"},
        {"server only", byServer, KeychainStatus::Success, "from b"},
        {"any port and protocol", byAccountAnyPort, KeychainStatus::Success, "from a"},
        {"item stored without a server", unnamedServer, KeychainStatus::Success, "no server"},
        {"another protocol", wrongProtocol, KeychainStatus::ItemNotFound, ""},
        {"unknown server", unknownServer, KeychainStatus::ItemNotFound, ""},
    };
    for (const Row& row : rows) {
        KeychainFindResult found = keychain().findInternetPassword(row.query);
        EXPECT_EQ(found.status, row.status) << row.what;
        if (row.status == KeychainStatus::Success) {
            EXPECT_EQ(found.data, bytes(row.secret)) << row.what;
        }
    }
}

TEST_P(KeychainBackends, ItemsDifferingOnlyInAnAbsentAttributeAreDistinct)
{
    KeychainAttributes withServer = internet("a", "app.token");
    KeychainAttributes withoutServer = withServer;
    // The second item differs only in having no server at all.
    withoutServer.server.reset();
    ASSERT_EQ(addInternet(withServer, "1"), KeychainStatus::Success);
    ASSERT_EQ(addInternet(withoutServer, "2"), KeychainStatus::Success);
    // An absent server is part of the item's identity: the second add of withoutServer is a
    // duplicate, yet it did not clash with withServer.
    EXPECT_EQ(addInternet(withoutServer, "3"), KeychainStatus::DuplicateItem);

    // Removing the one must leave the other alone.
    ASSERT_EQ(
        keychain().remove(KeychainItem {KeychainItemClass::InternetPassword, withoutServer}), KeychainStatus::Success);
    EXPECT_EQ(keychain().findInternetPassword(withServer).data, bytes("1"));
}

INSTANTIATE_TEST_SUITE_P(Keychains, KeychainBackends, ::testing::ValuesIn(vemo::testing::kKeychainBackends),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileKeychain, IsPrivateToTheUser)
{
    std::string folder = temporaryDirectory() + "/keychain-mode-" + globallyUniqueString();
    ASSERT_TRUE(createDirectory(folder));
    ::umask(022);
    auto keychain = Keychain::openFile(folder + "/keychain.json");
    ASSERT_EQ(keychain->addGenericPassword("s", "a", bytes("secret")), KeychainStatus::Success);
    struct stat info { };
    ASSERT_EQ(::stat((folder + "/keychain.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The second add rewrites the file, and the mode must stay 0600 after that rewrite too.
    ASSERT_EQ(keychain->addGenericPassword("s", "b", bytes("secret")), KeychainStatus::Success);
    ASSERT_EQ(::stat((folder + "/keychain.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    (void)removeItem(folder);
}

TEST(FileKeychain, LeavesAFileItCannotReadAlone)
{
    // Not JSON, and JSON files of another owner: without our format marker, even a file with an
    // item list is someone else's.
    const std::string_view foreignFiles[] = {"not a keychain", R"({"items":[]})", R"({"format":"other","items":[]})"};
    std::string folder = temporaryDirectory() + "/keychain-bad-" + globallyUniqueString();
    ASSERT_TRUE(createDirectory(folder));
    std::string path = folder + "/keychain.json";
    for (std::string_view foreign : foreignFiles) {
        // The foreign content is written with mode 0600.
        ASSERT_TRUE(writeFileAtomically(path, foreign, 0600));
        auto keychain = Keychain::openFile(path);
        // Both writes and reads report NotAvailable for a file without the format marker.
        EXPECT_EQ(keychain->addGenericPassword("s", "a", bytes("secret")), KeychainStatus::NotAvailable) << foreign;
        EXPECT_EQ(keychain->findGenericPassword("s", "a").status, KeychainStatus::NotAvailable) << foreign;
        auto content = readFile(path);
        ASSERT_TRUE(content);
        // The foreign file is left byte for byte as it was.
        EXPECT_EQ(std::string(content->begin(), content->end()), foreign);
    }
    (void)removeItem(folder);
}

} // namespace

namespace {

// Run by tests/with-locked-keyring.sh, which provides a locked keyring and no display.
TEST(LockedKeychain, ReportsAnErrorInsteadOfWaitingForAPrompt)
{
    // The locked keyring comes from the script, so without its variable the test cannot run.
    if (!std::getenv("VEMO_TEST_LOCKED_KEYRING"))
        GTEST_SKIP() << "runs under tests/with-locked-keyring.sh";
    // The five-second bound caps each call, so a call that waited for a prompt would end in an
    // error.
    auto keychain = Keychain::openSecretService(std::chrono::seconds(5));
    ASSERT_NE(keychain, nullptr);
    KeychainFindResult found = keychain->findGenericPassword("locked-test", "a");
    // A locked keyring yields InteractionNotAllowed with empty data, and adds are refused the same
    // way.
    EXPECT_EQ(found.status, KeychainStatus::InteractionNotAllowed);
    EXPECT_TRUE(found.data.empty());
    EXPECT_EQ(keychain->addGenericPassword("locked-test", "b", Data {1}), KeychainStatus::InteractionNotAllowed);
}

} // namespace

namespace {

// The process's keychain falls back to the file, once and with one warning, when no Secret
// Service answers. (Keychain::standard() is chosen once per process; ctest runs each test in a
// process of its own, and no other test of this program asks for it.)
TEST(StandardKeychain, FallsBackToTheFileWithOneWarning)
{
    std::string home = temporaryDirectory() + "/keychain-fallback-" + globallyUniqueString();
    ASSERT_TRUE(createDirectory(home));
    // Put back afterwards what the other tests of a whole-program run rely on.
    vemo::testing::ScopedEnvironment environment {{"XDG_DATA_HOME", home},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home + "/no-bus"}, {"VEMO_KEYCHAIN", std::nullopt}};

    std::vector<std::string> lines;
    // Log lines are captured only while the keychain is chosen, and the previous sink is restored
    // right after.
    LogSink previous = setLogSink([&](std::string_view line) { lines.emplace_back(line); });
    Keychain& keychain = Keychain::standard();
    // A second call returns the same object.
    EXPECT_EQ(&Keychain::standard(), &keychain);
    setLogSink(previous);

    // The fallback file lives at XDG_DATA_HOME/<bundle identifier>/keychain.json.
    std::string path = home + "/" + mainBundle().identifier + "/keychain.json";
    EXPECT_EQ(keychain.description(), "file " + path);
    // Exactly one warning is logged, and it names that file.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(path), std::string::npos) << lines[0];
    ASSERT_EQ(keychain.addGenericPassword("s", "a", bytes("secret")), KeychainStatus::Success);
    EXPECT_TRUE(fileExists(path));
    (void)removeItem(home);
}

} // namespace

namespace {

// A Secret Service that owns its bus name but never answers costs the first keychain user the
// probe's bound, then the file keychain takes over (tests/with-silent-secret-service.sh).
TEST(StandardKeychain, GivesUpOnASilentSecretServiceAfterTheProbe)
{
    if (!std::getenv("VEMO_TEST_SILENT_SECRET_SERVICE"))
        GTEST_SKIP() << "runs under tests/with-silent-secret-service.sh";
    std::vector<std::string> lines;
    LogSink previous = setLogSink([&](std::string_view line) { lines.emplace_back(line); });
    Keychain& keychain = Keychain::standard();
    setLogSink(previous);
    // After the probe gives up, the default file path is used.
    EXPECT_EQ(keychain.description(), "file " + Keychain::defaultFilePath().string());
    EXPECT_EQ(keychain.addGenericPassword("service", "account", Data {1, 2}), KeychainStatus::Success);
    // Again exactly one warning is logged.
    ASSERT_EQ(lines.size(), 1u);
}

} // namespace

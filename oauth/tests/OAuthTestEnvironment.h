#pragma once

// What the API and handshake tests share: a scratch folder holding the keychain file, the settings
// file and the configuration folders the handshake looks in, with the environment pointing there
// (the stub browser first on PATH, the test CA as the system's store), and a few helpers.

#include "TestSupport.h"
#include "vemo/core/NotificationCenter.h"
#include "vemo/oauth/MPOAuthAPI.h"
#include "vemo/platform/Bundle.h"
#include "vemo/platform/Files.h"
#include "vemo/platform/Keychain.h"
#include "vemo/platform/UserDefaults.h"
#include "vemo/testing/ScopedEnvironment.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace vemo::test {

class OAuthScratch {
public:
    OAuthScratch()
        : folder_(temporaryDirectory() + "/oauth-api-test-" + globallyUniqueString())
        , environment_ {{"XDG_CONFIG_HOME", folder_ + "/config"}, {"XDG_DATA_DIRS", folder_ + "/data"},
              {"PATH", std::string(VEMO_TESTING_DIR "/stub-browser:") + std::getenv("PATH")},
              {"VEMO_STUB_BROWSER_LOG", folder_ + "/browser.log"}, {"VEMO_STUB_BROWSER_APPROVE", std::nullopt},
              {"SSL_CERT_FILE", certificate("ca.pem")}}
    {
        (void)createDirectory(folder_ + "/config/" + mainBundle().identifier);
        (void)createDirectory(folder_ + "/data/" + mainBundle().identifier);
        keychain_ = Keychain::openFile(folder_ + "/keychain.json");
        defaults_ = std::make_unique<UserDefaults>(folder_ + "/settings.json");
    }
    ~OAuthScratch() { (void)removeItem(folder_); }
    OAuthScratch(const OAuthScratch&) = delete;
    OAuthScratch& operator=(const OAuthScratch&) = delete;

    static std::string certificate(const std::string& name)
    {
        const char* certs = std::getenv("VEMO_TEST_CERTS");
        return certs && *certs ? std::string(certs) + "/" + name : std::string("/nonexistent/") + name;
    }

    const std::string& folder() const { return folder_; }
    MPOAuthAPIStores stores() const { return {keychain_.get(), defaults_.get()}; }
    Keychain& keychain() const { return *keychain_; }
    UserDefaults& defaults() const { return *defaults_; }

    // Writes the configuration file the handshake reads first.
    void writeConfiguration(const std::string& json) const { (void)writeFileAtomically(configurationPath(), json); }
    std::string configurationPath() const
    {
        return folder_ + "/config/" + mainBundle().identifier + "/oauthAutoConfig.json";
    }
    std::string browserLog() const
    {
        auto bytes = readFile(folder_ + "/browser.log");
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    }

private:
    std::string folder_;
    vemo::testing::ScopedEnvironment environment_;
    std::unique_ptr<Keychain> keychain_;
    std::unique_ptr<UserDefaults> defaults_;
};

// The names of the OAuth notifications posted while it lives, in order.
class OAuthNotificationRecorder {
public:
    explicit OAuthNotificationRecorder(std::vector<std::string>& events)
        : subscription_(NotificationCenter::defaultCenter().addObserver("", nullptr, [&events](const Notification& n) {
            if (n.name.starts_with("MPOAuthNotification"))
                events.push_back(n.name.substr(std::string("MPOAuthNotification").size()));
        }))
    {
    }

private:
    Subscription subscription_;
};

} // namespace vemo::test

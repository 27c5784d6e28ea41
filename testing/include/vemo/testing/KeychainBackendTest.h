#pragma once

// A test fixture that runs each test against both keychains: the file keychain in a scratch
// folder and the desktop's Secret Service (the keyring scripts/test starts). Items should be named
// with tag(), which is unique to the test, so that a keyring shared with other tests, running at
// the same time in other processes, and with earlier runs never interferes; items passed to
// forget() are removed after the test.

#include "vemo/platform/Files.h"
#include "vemo/platform/Keychain.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace vemo::testing {

struct KeychainBackend {
    const char* name;
    std::function<std::unique_ptr<Keychain>(const std::string& scratch)> open;

    friend void PrintTo(const KeychainBackend& backend, std::ostream* out) { *out << backend.name; }
};

inline const KeychainBackend kKeychainBackends[] = {
    {"File", [](const std::string& scratch) { return Keychain::openFile(scratch + "/keychain.json"); }},
    {"SecretService", [](const std::string&) { return Keychain::openSecretService(std::chrono::seconds(10)); }},
};

class KeychainBackendTest : public ::testing::TestWithParam<KeychainBackend> {
protected:
    void SetUp() override
    {
        scratch_ = temporaryDirectory() + "/keychain-test-" + globallyUniqueString();
        ASSERT_TRUE(createDirectory(scratch_));
        if (std::string(GetParam().name) == "SecretService" && !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no session bus; scripts/test starts one with a keyring";
        keychain_ = GetParam().open(scratch_);
        ASSERT_NE(keychain_, nullptr) << "no Secret Service answered";
        // Lower case, so that it can stand in host names too.
        tag_ = globallyUniqueString();
        for (char& c : tag_)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }

    void TearDown() override
    {
        for (const KeychainItem& item : forgotten_)
            keychain_->remove(item);
        (void)removeItem(scratch_);
    }

    const std::string& tag() const { return tag_; }
    Keychain& keychain() { return *keychain_; }
    // Removes the item when the test ends.
    void forget(const KeychainItem& item) { forgotten_.push_back(item); }

private:
    std::string scratch_;
    std::unique_ptr<Keychain> keychain_;
    std::string tag_;
    std::vector<KeychainItem> forgotten_;
};

} // namespace vemo::testing

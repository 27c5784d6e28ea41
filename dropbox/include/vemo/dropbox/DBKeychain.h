#pragma once

#include "vemo/core/Value.h"
#include "vemo/platform/Keychain.h"

#include <optional>
#include <string>

namespace vemo {

class UserDefaults;

// The Dropbox session's one stored record: a generic-password item of the keychain, service = the
// application's name (its identifier when it has no name), account "Dropbox", holding the record
// as a keyed archive. The settings flag "DropboxLinked" says whether the item is believed to
// exist; while it is not set, reads do not touch the keychain at all (no unlock prompt for a user
// who never linked). Keychain failures are logged as warnings with their status and otherwise
// behave as if nothing were stored. Safe to call from any thread; the item last found is kept
// under a lock.
class DBKeychain {
public:
    static constexpr const char* kAccount = "Dropbox";
    static constexpr const char* kLinkedKey = "DropboxLinked";

    // The stored record, or nothing (not linked, not found, unreadable).
    static std::optional<Dictionary> credentials();
    // Stores the record, replacing the item's data when it exists, and sets the flag.
    static void setCredentials(const Dictionary& record);
    // Deletes the item and clears the flag; when the delete fails the flag stays set.
    static void deleteCredentials();

    static std::optional<KeychainItem> itemRef();
    static void setItemRef(std::optional<KeychainItem> item);

    // The service name of the item, fixed on first use from the main bundle.
    static const std::string& serviceName();

    // Where the record and the flag are kept: by default Keychain::standard() and
    // UserDefaults::standard(). A program with stores of its own (and the tests) names them here,
    // before the session is made; nullptr goes back to the default. Forgets the item last found.
    static void useStores(Keychain* keychain, UserDefaults* defaults);
    // The stores in use.
    static Keychain& keychain();
    static UserDefaults& userDefaults();
};

} // namespace vemo

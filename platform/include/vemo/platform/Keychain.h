#pragma once

#include "vemo/core/Value.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vemo {

// Status codes of keychain operations. The numbers are the ones callers of a system keychain
// know (and that credential code logs), so they are kept as they are.
struct KeychainStatus {
    static constexpr std::int32_t Success = 0;
    static constexpr std::int32_t ItemNotFound = -25300;
    static constexpr std::int32_t DuplicateItem = -25299;
    // The keychain is locked and could not be unlocked: no prompt was possible, the user
    // dismissed it, or it did not answer in time.
    static constexpr std::int32_t InteractionNotAllowed = -25308;
    // No keychain could be reached, or it failed to store or read.
    static constexpr std::int32_t NotAvailable = -25291;
    static constexpr std::int32_t BadParameter = -50;
};

enum class KeychainItemClass { GenericPassword, InternetPassword };

// The attributes that identify an item. Generic passwords use service and account; internet
// passwords use server, security domain, account, path, port, protocol and authentication type.
// An absent attribute is not stored when an item is added, and matches any value (present or not)
// when items are searched.
struct KeychainAttributes {
    std::optional<std::string> service;
    std::optional<std::string> account;
    std::optional<std::string> server;
    std::optional<std::string> securityDomain;
    std::optional<std::string> path;
    std::optional<std::uint16_t> port;
    std::optional<std::string> protocol; // four-character code, such as "oaut"
    std::optional<std::string> authenticationType; // four-character code

    friend bool operator==(const KeychainAttributes&, const KeychainAttributes&) = default;
};

// A reference to a stored item: its class and every attribute it was stored with. Within a
// keychain no two items of one class have the same attributes, so this names exactly one item.
struct KeychainItem {
    KeychainItemClass itemClass = KeychainItemClass::GenericPassword;
    KeychainAttributes attributes;

    friend bool operator==(const KeychainItem&, const KeychainItem&) = default;
};

struct KeychainFindResult {
    std::int32_t status = KeychainStatus::ItemNotFound;
    Data data; // the secret, when found
    std::optional<KeychainItem> item; // the item found
};

// A store of secrets addressed by attributes. Two implementations exist: the desktop's Secret
// Service (through libsecret) and a private file; `standard()` picks one for the process.
class Keychain {
public:
    virtual ~Keychain() = default;

    // The keychain of this process, chosen on first use: the file keychain when VEMO_KEYCHAIN=file,
    // otherwise the Secret Service when one answers, otherwise (with one warning in the log) the file.
    // Choosing costs the caller at most kStandardProbeTimeout, and nothing at all when the session
    // has no bus (no bus is started for it).
    static Keychain& standard();
    static constexpr std::chrono::milliseconds kStandardProbeTimeout {2000};

    // The Secret Service keychain, or nullptr when no Secret Service answers within
    // `connectTimeout` (by default `timeout`). Every later call gives up after `timeout`,
    // reporting InteractionNotAllowed: a locked keyring whose unlock prompt cannot be shown or is
    // never answered never blocks the caller.
    static std::unique_ptr<Keychain> openSecretService(
        std::chrono::milliseconds timeout, std::optional<std::chrono::milliseconds> connectTimeout = std::nullopt);
    // A keychain kept in one file (created with mode 0600, replaced atomically on every change).
    static std::unique_ptr<Keychain> openFile(std::filesystem::path path);
    // Where the standard file keychain lives: $XDG_DATA_HOME/<app identifier>/keychain.json.
    static std::filesystem::path defaultFilePath();

    // Short name for log lines: "Secret Service" or "file <path>".
    virtual std::string description() const = 0;

    // Adds an item; DuplicateItem when an item of the class with exactly these attributes exists.
    virtual std::int32_t add(const KeychainItem& item, const Data& secret) = 0;
    // The first item of the class whose attributes match the query (absent attributes match any).
    virtual KeychainFindResult find(KeychainItemClass itemClass, const KeychainAttributes& query) = 0;
    // Replaces the secret of the item; its attributes stay.
    virtual std::int32_t modify(const KeychainItem& item, const Data& secret) = 0;
    virtual std::int32_t remove(const KeychainItem& item) = 0;

    // Conveniences for the two item classes.
    std::int32_t addGenericPassword(
        std::string service, std::string account, const Data& secret, KeychainItem* itemOut = nullptr);
    KeychainFindResult findGenericPassword(std::optional<std::string> service, std::optional<std::string> account);
    std::int32_t addInternetPassword(
        const KeychainAttributes& attributes, const Data& secret, KeychainItem* itemOut = nullptr);
    KeychainFindResult findInternetPassword(const KeychainAttributes& query);
};

// True when every attribute present in the query has the same value in the item's attributes.
bool keychainAttributesMatch(const KeychainAttributes& query, const KeychainAttributes& attributes);

// The attributes that are present, as (name, text) pairs, for backends that store attributes as
// text: "service", "account", "server", "security-domain", "path", "port" (decimal), "protocol",
// "authentication-type".
std::vector<std::pair<const char*, std::string>> keychainAttributeTexts(const KeychainAttributes& attributes);
// Sets one attribute from its name and text; false for an unknown name or a malformed port.
bool setKeychainAttributeText(KeychainAttributes& attributes, std::string_view name, std::string text);

} // namespace vemo

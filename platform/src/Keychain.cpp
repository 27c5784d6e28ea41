/*
 * Chooses the process-wide keychain and supplies helpers shared by keychain back ends. The choice
 * honours VEMO_KEYCHAIN=file, otherwise tries the Secret Service when a session bus may be
 * reachable, and otherwise uses the file keychain and logs that it did. Attribute sets are matched
 * field by field for queries and converted to and from named text pairs. The generic and internet
 * password methods build an item or query and hand it to the virtual add and find.
 */
#include "vemo/platform/Keychain.h"

#include "vemo/core/Log.h"
#include "vemo/core/ProcessWide.h"
#include "vemo/platform/Files.h"

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace vemo {
namespace {

// An unset query field matches anything; a set one must equal the item's value, so an item lacking
// that field does not match.
template <typename T> bool attributeMatches(const std::optional<T>& wanted, const std::optional<T>& actual)
{
    return !wanted || wanted == actual;
}

// Whether a session bus can be reached without starting one: with neither an address nor the
// runtime directory's socket, asking would make the bus library launch a bus of its own, which
// would outlive the process.
bool sessionBusMayExist()
{
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && *runtime && fileExists(std::string(runtime) + "/bus");
}

std::unique_ptr<Keychain> chooseStandardKeychain()
{
    const char* choice = std::getenv("VEMO_KEYCHAIN");
    if (choice && std::string_view(choice) == "file")
        return Keychain::openFile(Keychain::defaultFilePath());
    if (sessionBusMayExist()) {
        // A null result falls through to the file keychain below.
        if (auto secretService = Keychain::openSecretService(std::chrono::seconds(10), Keychain::kStandardProbeTimeout))
            return secretService;
    }
    auto file = Keychain::openFile(Keychain::defaultFilePath());
    log("No Secret Service answered; keeping secrets in the file keychain at " + Keychain::defaultFilePath().string());
    return file;
}

} // namespace

// All eight fields must match, so an empty query matches every item.
bool keychainAttributesMatch(const KeychainAttributes& query, const KeychainAttributes& attributes)
{
    return attributeMatches(query.service, attributes.service) && attributeMatches(query.account, attributes.account)
        && attributeMatches(query.server, attributes.server)
        && attributeMatches(query.securityDomain, attributes.securityDomain)
        && attributeMatches(query.path, attributes.path) && attributeMatches(query.port, attributes.port)
        && attributeMatches(query.protocol, attributes.protocol)
        && attributeMatches(query.authenticationType, attributes.authenticationType);
}

std::vector<std::pair<const char*, std::string>> keychainAttributeTexts(const KeychainAttributes& a)
{
    // Pairs come in a fixed order, unset fields are left out, and the port is written as decimal
    // text.
    std::vector<std::pair<const char*, std::string>> texts;
    auto put = [&](const char* name, const std::optional<std::string>& value) {
        if (value)
            texts.emplace_back(name, *value);
    };
    put("service", a.service);
    put("account", a.account);
    put("server", a.server);
    put("security-domain", a.securityDomain);
    put("path", a.path);
    if (a.port)
        texts.emplace_back("port", std::to_string(*a.port));
    put("protocol", a.protocol);
    put("authentication-type", a.authenticationType);
    return texts;
}

bool setKeychainAttributeText(KeychainAttributes& a, std::string_view name, std::string text)
{
    // The port must be whole decimal text no larger than 65535: "8080" is accepted, while "70000"
    // and "80x" return false and leave `a` unchanged.
    if (name == "port") {
        unsigned port = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
        if (error != std::errc() || end != text.data() + text.size() || port > 65535)
            return false;
        a.port = static_cast<std::uint16_t>(port);
        return true;
    }
    std::optional<std::string>* slot = name == "service" ? &a.service
        : name == "account"                              ? &a.account
        : name == "server"                               ? &a.server
        : name == "security-domain"                      ? &a.securityDomain
        : name == "path"                                 ? &a.path
        : name == "protocol"                             ? &a.protocol
        : name == "authentication-type"                  ? &a.authenticationType
                                                         : nullptr;
    // An unknown name returns false without changing `a`.
    if (!slot)
        return false;
    *slot = std::move(text);
    return true;
}

Keychain& Keychain::standard()
{
    return processWide<Keychain>(chooseStandardKeychain);
}

std::int32_t Keychain::addGenericPassword(
    std::string service, std::string account, const Data& secret, KeychainItem* itemOut)
{
    // The built item is copied to itemOut only when add reports Success; otherwise itemOut is not
    // touched.
    KeychainItem item {KeychainItemClass::GenericPassword, {}};
    item.attributes.service = std::move(service);
    item.attributes.account = std::move(account);
    std::int32_t status = add(item, secret);
    if (status == KeychainStatus::Success && itemOut)
        *itemOut = std::move(item);
    return status;
}

KeychainFindResult Keychain::findGenericPassword(std::optional<std::string> service, std::optional<std::string> account)
{
    KeychainAttributes query;
    // Unset arguments stay unset in the query rather than becoming empty strings.
    query.service = std::move(service);
    query.account = std::move(account);
    return find(KeychainItemClass::GenericPassword, query);
}

std::int32_t Keychain::addInternetPassword(
    const KeychainAttributes& attributes, const Data& secret, KeychainItem* itemOut)
{
    KeychainItem item {KeychainItemClass::InternetPassword, attributes};
    std::int32_t status = add(item, secret);
    if (status == KeychainStatus::Success && itemOut)
        *itemOut = std::move(item);
    return status;
}

KeychainFindResult Keychain::findInternetPassword(const KeychainAttributes& query)
{
    return find(KeychainItemClass::InternetPassword, query);
}

} // namespace vemo

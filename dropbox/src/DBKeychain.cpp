/*
 * Keeps the session's credential record as one generic-password keychain item, under the app's
 * service name and a fixed account, and sets a user-defaults flag when a record is written.
 * Records are archived with detail::archiveValue and read back with valueFromArchive. One
 * process-wide state behind a mutex holds the last found item reference and optional replacement
 * keychain and defaults (useStores). Every read checks the flag first and only then searches.
 * Writing and deleting both search first, so the item reference they act on is fresh.
 */
#include "vemo/dropbox/DBKeychain.h"

#include "DBArchiveValues_p.h"
#include "vemo/core/ProcessWide.h"
#include "vemo/dropbox/DBLog.h"
#include "vemo/platform/Bundle.h"
#include "vemo/platform/KeyedArchive.h"
#include "vemo/platform/UserDefaults.h"

#include <mutex>

namespace vemo {

namespace {

struct KeychainState {
    std::mutex mutex;
    std::optional<KeychainItem> item;
    // Null means the standard keychain or defaults; the same holds for `defaults`.
    Keychain* keychain = nullptr;
    UserDefaults* defaults = nullptr;
};

KeychainState& state()
{
    return processWide<KeychainState>();
}

} // namespace

Keychain& DBKeychain::keychain()
{
    std::lock_guard lock(state().mutex);
    // The lock covers only the choice of store; the returned reference is used after the lock is
    // released.
    return state().keychain ? *state().keychain : Keychain::standard();
}

UserDefaults& DBKeychain::userDefaults()
{
    std::lock_guard lock(state().mutex);
    return state().defaults ? *state().defaults : UserDefaults::standard();
}

namespace {

void warn(const char* what, std::int32_t status)
{
    DBLoggingWarning("DropboxSDK: error " + std::string(what) + " stored credentials (" + std::to_string(status) + ")");
}

} // namespace

const std::string& DBKeychain::serviceName()
{
    // Computed once per process: the bundle name when present and non-empty, otherwise the bundle
    // identifier.
    static const std::string name = [] {
        auto bundleName = infoDictionaryValue("CFBundleName");
        return bundleName && !bundleName->empty() ? *bundleName : mainBundle().identifier;
    }();
    return name;
}

std::optional<KeychainItem> DBKeychain::itemRef()
{
    std::lock_guard lock(state().mutex);
    return state().item;
}

void DBKeychain::setItemRef(std::optional<KeychainItem> item)
{
    std::lock_guard lock(state().mutex);
    state().item = std::move(item);
}

void DBKeychain::useStores(Keychain* keychain, UserDefaults* defaults)
{
    std::lock_guard lock(state().mutex);
    state().keychain = keychain;
    state().defaults = defaults;
    // The reference found in the previous stores is dropped, so it is never modified or removed
    // through the new ones.
    state().item.reset();
}

namespace {

// The stored record and the status of the search (Success with nothing: unreadable data).
std::pair<std::int32_t, std::optional<Dictionary>> readCredentials()
{
    // Without the flag the keychain is not searched at all, and an existing item reads as absent.
    if (!DBKeychain::userDefaults().boolForKey(DBKeychain::kLinkedKey))
        return {KeychainStatus::ItemNotFound, std::nullopt};
    KeychainFindResult found
        = DBKeychain::keychain().findGenericPassword(DBKeychain::serviceName(), DBKeychain::kAccount);
    if (found.status == KeychainStatus::ItemNotFound)
        return {found.status, std::nullopt};
    if (found.status != KeychainStatus::Success) {
        warn("reading", found.status);
        return {found.status, std::nullopt};
    }
    // The reference is kept before decoding, so an item with unreadable data can still be
    // overwritten or removed.
    DBKeychain::setItemRef(found.item);
    auto archived = KeyedArchive::unarchive(found.data);
    // Failed unarchiving and an empty result both give Success with no record.
    if (!archived || !*archived)
        return {found.status, std::nullopt};
    auto record = detail::valueFromArchive(**archived);
    if (!record || !record->dictionary())
        return {found.status, std::nullopt};
    return {found.status, std::move(*record->dictionary())};
}

} // namespace

std::optional<Dictionary> DBKeychain::credentials()
{
    return readCredentials().second;
}

void DBKeychain::setCredentials(const Dictionary& record)
{
    Data bytes = KeyedArchive::archivedData(detail::archiveValue(Value(record)));
    // The flag is set before the write, so it stays set even when the write fails.
    userDefaults().setObject(true, kLinkedKey);
    // Points the item reference at the existing item, if any. When the keychain could not be
    // searched (locked, unreachable), adding would only make a second item beside the one that
    // could not be seen, so the search's failure is the outcome.
    std::int32_t status = readCredentials().first;
    if (status == KeychainStatus::Success || status == KeychainStatus::ItemNotFound) {
        // Modifies only when this search found the item; on ItemNotFound a reference left over
        // from earlier is ignored and a new item is added.
        if (auto item = itemRef(); item && status == KeychainStatus::Success) {
            status = keychain().modify(*item, bytes);
        } else {
            KeychainItem added;
            status = keychain().addGenericPassword(serviceName(), kAccount, bytes, &added);
            if (status == KeychainStatus::Success)
                setItemRef(added);
        }
    }
    if (status != KeychainStatus::Success)
        warn("setting", status);
}

void DBKeychain::deleteCredentials()
{
    (void)credentials();
    auto item = itemRef();
    // No item was found (flag absent, not found, or search failed): nothing is removed and the
    // flag stays.
    if (!item)
        return;
    std::int32_t status = keychain().remove(*item);
    // The reference is cleared even when removal failed; a later call searches again.
    setItemRef(std::nullopt);
    if (status != KeychainStatus::Success) {
        warn("deleting", status);
        return;
    }
    // The flag goes only after a successful removal, so a failed delete leaves the next read still
    // searching.
    userDefaults().removeObject(kLinkedKey);
}

} // namespace vemo

// The keychain in a private file, for sessions without a Secret Service. The file is created with
// mode 0600 and replaced atomically under a lock on every change, so concurrent processes neither
// corrupt it nor lose each other's items. It looks like this:
//
//   {"format": "vemo.keychain", "version": 1, "items": [
//     {"class": "internet", "attributes": {"server": "api.example.com", "account": "...", "port": "0", "protocol":
//     "oaut"},
//      "secret": "<Base64>"}]}

#include "FileLock_p.h"
#include "vemo/core/Log.h"
#include "vemo/json/DBJsonConversions.h"
#include "vemo/json/DBJsonParser.h"
#include "vemo/platform/Base64.h"
#include "vemo/platform/Bundle.h"
#include "vemo/platform/Files.h"
#include "vemo/platform/Keychain.h"
#include "vemo/platform/SecureMemory.h"

#include <cerrno>

namespace vemo {
namespace {

// The "format" member that save writes and load requires. A file whose "format" differs is left
// alone rather than overwritten.
constexpr const char* kFormat = "vemo.keychain";

// One decoded file entry: the item's class and attributes plus its raw secret bytes. The
// destructor wipes the secret, so each copy made while loading, editing or returning an item
// clears its bytes when it goes away.
struct StoredItem {
    KeychainItem item;
    Data secret;

    StoredItem(KeychainItem item, Data secret)
        : item(std::move(item))
        , secret(std::move(secret))
    {
    }
    StoredItem(const StoredItem&) = default;
    StoredItem(StoredItem&&) noexcept = default;
    StoredItem& operator=(const StoredItem&) = default;
    StoredItem& operator=(StoredItem&&) noexcept = default;
    ~StoredItem() { wipeSecret(secret); }
};

// Maps the class to the text stored under "class". Every class other than GenericPassword is
// written as "internet", and load maps only those two texts back.
const char* className(KeychainItemClass itemClass)
{
    return itemClass == KeychainItemClass::GenericPassword ? "generic" : "internet";
}

// Builds the "attributes" object from the name/text pairs that keychainAttributeTexts yields.
// attributesFromJson reads it back.
Value attributesToJson(const KeychainAttributes& attributes)
{
    Dictionary json;
    for (auto& [name, text] : keychainAttributeTexts(attributes))
        json.set(name, std::move(text));
    return json;
}

// Returns nullopt when the value is not an object, when any member is not text, or when
// setKeychainAttributeText rejects a name or its text. load then skips the whole entry instead of
// keeping a partial set of attributes.
std::optional<KeychainAttributes> attributesFromJson(const Value& json)
{
    const Dictionary* members = json.dictionary();
    if (!members)
        return std::nullopt;
    KeychainAttributes attributes;
    for (const auto& [name, value] : *members) {
        if (!value.text() || !setKeychainAttributeText(attributes, name, std::string(*value.text())))
            return std::nullopt;
    }
    return attributes;
}

class FileKeychain final : public Keychain {
public:
    explicit FileKeychain(std::filesystem::path path)
        : path_(std::move(path))
    {
    }

    std::string description() const override { return "file " + path_.string(); }

    // Runs under the lock through change. An item comparing equal to a stored one gives
    // DuplicateItem, and the file is not rewritten.
    std::int32_t add(const KeychainItem& item, const Data& secret) override
    {
        return change([&](std::vector<StoredItem>& items) {
            for (const StoredItem& stored : items) {
                if (stored.item == item)
                    return KeychainStatus::DuplicateItem;
            }
            items.push_back({item, secret});
            return KeychainStatus::Success;
        });
    }

    // Reads through load without taking the file lock. It returns the first stored item, in file
    // order, whose class is itemClass and whose attributes keychainAttributesMatch accepts for the
    // query. A missing file loads as an empty list and so gives ItemNotFound.
    KeychainFindResult find(KeychainItemClass itemClass, const KeychainAttributes& query) override
    {
        KeychainFindResult result;
        std::vector<StoredItem> items;
        result.status = load(items);
        if (result.status != KeychainStatus::Success)
            return result;
        for (StoredItem& stored : items) {
            if (stored.item.itemClass == itemClass && keychainAttributesMatch(query, stored.item.attributes)) {
                // Moving out is fine here because the local items vector is dropped on return, and
                // its destructors still wipe what is left.
                result.data = std::move(stored.secret);
                result.item = std::move(stored.item);
                return result;
            }
        }
        result.status = KeychainStatus::ItemNotFound;
        return result;
    }

    // Replaces only the secret of the first equal item, and its attributes stay as they were. No
    // equal item gives ItemNotFound, and the file is not written.
    std::int32_t modify(const KeychainItem& item, const Data& secret) override
    {
        return change([&](std::vector<StoredItem>& items) {
            for (StoredItem& stored : items) {
                if (stored.item == item) {
                    stored.secret = secret;
                    return KeychainStatus::Success;
                }
            }
            return KeychainStatus::ItemNotFound;
        });
    }

    std::int32_t remove(const KeychainItem& item) override
    {
        return change([&](std::vector<StoredItem>& items) {
            // erase_if returns how many entries it removed, so every entry equal to item goes, not
            // just the first. Zero removed gives ItemNotFound and no write.
            auto removed = std::erase_if(items, [&](const StoredItem& stored) { return stored.item == item; });
            return removed ? KeychainStatus::Success : KeychainStatus::ItemNotFound;
        });
    }

private:
    // Runs `edit` on the stored items under the file lock and writes them back when it succeeds.
    template <typename Edit> std::int32_t change(Edit edit)
    {
        // Makes the parent directory so that the lock and the file can be created on first use.
        // Its error is discarded here.
        std::error_code ignored;
        std::filesystem::create_directories(path_.parent_path(), ignored);
        auto lock = FileLock::acquire(path_.string());
        if (!lock) {
            log("Keychain file lock failed: " + lock.error().localizedDescription());
            return KeychainStatus::NotAvailable;
        }
        // The items are loaded only after the lock is held, and save runs before the lock is
        // released at return. An edit therefore applies to what another process last wrote, and
        // that process's items are kept.
        std::vector<StoredItem> items;
        if (std::int32_t status = load(items); status != KeychainStatus::Success)
            return status;
        // A failing edit returns its status before save, so the file stays exactly as it was.
        std::int32_t status = edit(items);
        if (status != KeychainStatus::Success)
            return status;
        return save(items);
    }

    // Appends the decoded entries to items. A missing file (ENOENT) counts as an empty keychain
    // and gives Success, while any other read error gives NotAvailable. Entries whose class,
    // attributes or secret cannot be decoded are skipped, so they are not in the list that change
    // passes to save.
    std::int32_t load(std::vector<StoredItem>& items) const
    {
        auto bytes = readFile(path_.string());
        if (!bytes)
            return bytes.error().code() == ENOENT ? KeychainStatus::Success : KeychainStatus::NotAvailable;
        std::string text(bytes->begin(), bytes->end());
        // The raw bytes and the text copy both carry every secret in Base64. Each one is wiped as
        // soon as the next stage holds its own copy.
        wipeSecret(*bytes);
        DBJsonParser parser;
        std::optional<Value> json = parser.objectWithString(text);
        wipeSecret(text);
        // The parsed file holds every secret in Base64.
        struct Wiper {
            std::optional<Value>& json;
            // Being a destructor, it also wipes the parsed tree on the early NotAvailable return
            // below.
            ~Wiper()
            {
                if (json)
                    wipeSecrets(*json);
            }
        } wiper {json};
        const Value* format = json ? json->find("format") : nullptr;
        const Value* list = json ? json->find("items") : nullptr;
        if (!format || !format->text() || *format->text() != kFormat || !list || !list->list()) {
            // Refuse to touch a file we do not understand: writing would destroy its secrets.
            log("The keychain file " + path_.string() + " is not readable as a keychain; leaving it as it is");
            return KeychainStatus::NotAvailable;
        }
        for (const Value& entry : *list->list()) {
            const Value* itemClass = entry.find("class");
            const Value* attributes = entry.find("attributes");
            const Value* secret = entry.find("secret");
            auto decodedAttributes = attributes ? attributesFromJson(*attributes) : std::nullopt;
            auto decodedSecret = secret && secret->text() ? base64Decode(*secret->text()) : std::nullopt;
            if (!itemClass || !itemClass->text() || !decodedAttributes || !decodedSecret)
                continue;
            KeychainItemClass cls;
            // Only the exact texts "generic" and "internet" are accepted. Any other class text,
            // such as "Generic", skips the entry.
            if (*itemClass->text() == "generic")
                cls = KeychainItemClass::GenericPassword;
            else if (*itemClass->text() == "internet")
                cls = KeychainItemClass::InternetPassword;
            else
                continue;
            items.emplace_back(KeychainItem {cls, std::move(*decodedAttributes)}, std::move(*decodedSecret));
        }
        return KeychainStatus::Success;
    }

    // Builds the whole document, turns it into text, then replaces the file with mode 0600. The
    // JSON tree and its text both hold Base64 secrets and are wiped once used. If serialization
    // fails, nothing is written.
    std::int32_t save(const std::vector<StoredItem>& items) const
    {
        List list;
        list.reserve(items.size());
        for (const StoredItem& stored : items) {
            list.push_back(Dictionary {{"class", className(stored.item.itemClass)},
                {"attributes", attributesToJson(stored.item.attributes)}, {"secret", base64Encode(stored.secret)}});
        }
        // "version" is always written as 1, and load never reads it back.
        Value file(Dictionary {{"format", kFormat}, {"version", 1}, {"items", std::move(list)}});
        auto text = JSONRepresentation(file);
        wipeSecrets(file);
        if (!text)
            return KeychainStatus::NotAvailable;
        auto written = writeFileAtomically(path_.string(), *text, 0600);
        wipeSecret(*text);
        if (!written) {
            log("Could not write the keychain file: " + written.error().localizedDescription());
            return KeychainStatus::NotAvailable;
        }
        return KeychainStatus::Success;
    }

    // The only state the object holds. Each call re-reads the file, so no items are cached between
    // calls.
    std::filesystem::path path_;
};

} // namespace

// Touches no file yet. The file is first read by find or change, and first written by a successful
// change.
std::unique_ptr<Keychain> Keychain::openFile(std::filesystem::path path)
{
    return std::make_unique<FileKeychain>(std::move(path));
}

// The file goes under the data directory that xdgDirectory returns, in a subdirectory named by the
// main bundle's identifier.
std::filesystem::path Keychain::defaultFilePath()
{
    std::filesystem::path dataHome = xdgDirectory("XDG_DATA_HOME", ".local/share");
    return dataHome / mainBundle().identifier / "keychain.json";
}

} // namespace vemo

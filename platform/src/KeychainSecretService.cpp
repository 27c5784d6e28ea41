// The keychain on the desktop's Secret Service (gnome-keyring, KWallet, KeePassXC), through libsecret.
// Items carry a schema of our own whose attributes are the keychain attributes plus the item class;
// an absent attribute is simply not stored, so the service's own search gives "absent matches any".

#include "vemo/core/Log.h"
#include "vemo/platform/Keychain.h"

#include <condition_variable>
#include <libsecret/secret.h>
#include <mutex>
#include <thread>

namespace vemo {
namespace {

const SecretSchema kSchema = {
    "org.vemo.Vemo.Password",
    SECRET_SCHEMA_NONE,
    {
        {"class", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"security-domain", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"path", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"port", SECRET_SCHEMA_ATTRIBUTE_INTEGER},
        {"protocol", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"authentication-type", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

const char* className(KeychainItemClass itemClass)
{
    return itemClass == KeychainItemClass::GenericPassword ? "generic" : "internet";
}

// RAII holders for the GLib objects we touch.
struct GObjectDeleter {
    void operator()(void* object) const { g_object_unref(object); }
};
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;

struct HashTableDeleter {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableDeleter>;

struct SecretValueDeleter {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueDeleter>;

struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() { g_clear_error(&error); }
    GError** out() { return &error; }
};

struct ItemList {
    GList* items = nullptr;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

// Cancels a GCancellable when a deadline passes, so that a call waiting on an unlock prompt (or on
// a service that stopped answering) returns instead of blocking its caller.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds timeout)
        : cancellable_(g_cancellable_new())
        , watcher_([this, timeout] {
            std::unique_lock lock(mutex_);
            if (!finished_.wait_for(lock, timeout, [this] { return done_; }))
                g_cancellable_cancel(cancellable_.get());
        })
    {
    }
    ~Deadline()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        finished_.notify_one();
        watcher_.join();
    }
    GCancellable* cancellable() { return cancellable_.get(); }

private:
    GObjectPtr<GCancellable> cancellable_;
    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
    std::thread watcher_;
};

std::int32_t statusFor(const GError* error)
{
    if (!error)
        return KeychainStatus::Success;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)
        || g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED))
        return KeychainStatus::InteractionNotAllowed;
    log(std::string("Secret Service: ") + error->message);
    return KeychainStatus::NotAvailable;
}

HashTablePtr attributeTable(KeychainItemClass itemClass, const KeychainAttributes& attributes)
{
    HashTablePtr table(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free));
    g_hash_table_insert(table.get(), const_cast<char*>("class"), g_strdup(className(itemClass)));
    for (const auto& [name, text] : keychainAttributeTexts(attributes))
        g_hash_table_insert(table.get(), const_cast<char*>(name), g_strdup(text.c_str()));
    return table;
}

KeychainAttributes attributesOf(SecretItem* item)
{
    HashTablePtr table(secret_item_get_attributes(item));
    KeychainAttributes attributes;
    GHashTableIter iterator;
    gpointer name, value;
    g_hash_table_iter_init(&iterator, table.get());
    while (g_hash_table_iter_next(&iterator, &name, &value)) {
        // "class" and the schema name are ours, not keychain attributes.
        setKeychainAttributeText(attributes, static_cast<const char*>(name), static_cast<const char*>(value));
    }
    return attributes;
}

std::string labelFor(const KeychainItem& item)
{
    const KeychainAttributes& a = item.attributes;
    std::string label = "Vemo: ";
    if (item.itemClass == KeychainItemClass::InternetPassword && a.server)
        label += *a.server + " ";
    label += a.account.value_or(a.service.value_or("password"));
    return label;
}

class SecretServiceKeychain final : public Keychain {
public:
    SecretServiceKeychain(GObjectPtr<SecretService> service, std::chrono::milliseconds timeout)
        : service_(std::move(service))
        , timeout_(timeout)
    {
    }

    std::string description() const override { return "Secret Service"; }

    std::int32_t add(const KeychainItem& item, const Data& secret) override
    {
        Deadline deadline(timeout_);
        ItemList matches;
        if (auto status = search(item.itemClass, item.attributes, false, deadline, matches);
            status != KeychainStatus::Success)
            return status;
        if (exactMatch(matches, item))
            return KeychainStatus::DuplicateItem;

        // Create rather than "store": storing replaces any item whose attributes include the new
        // ones, which would overwrite an item that merely has one attribute more.
        ErrorHolder error;
        GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
            service_.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, deadline.cancellable(), error.out()));
        if (!collection)
            return error.error ? statusFor(error.error) : KeychainStatus::NotAvailable;
        if (secret_collection_get_locked(collection.get())) {
            GList single {collection.get(), nullptr, nullptr};
            secret_service_unlock_sync(service_.get(), &single, deadline.cancellable(), nullptr, error.out());
            if (error.error || secret_collection_get_locked(collection.get()))
                return KeychainStatus::InteractionNotAllowed;
        }
        HashTablePtr attributes = attributeTable(item.itemClass, item.attributes);
        SecretValuePtr value(secret_value_new(reinterpret_cast<const char*>(secret.data()),
            static_cast<gssize>(secret.size()), "application/octet-stream"));
        GObjectPtr<SecretItem> created(secret_item_create_sync(collection.get(), &kSchema, attributes.get(),
            labelFor(item).c_str(), value.get(), SECRET_ITEM_CREATE_NONE, deadline.cancellable(), error.out()));
        return created ? KeychainStatus::Success : statusFor(error.error);
    }

    KeychainFindResult find(KeychainItemClass itemClass, const KeychainAttributes& query) override
    {
        Deadline deadline(timeout_);
        ItemList matches;
        KeychainFindResult result;
        result.status = search(itemClass, query, true, deadline, matches);
        if (result.status != KeychainStatus::Success)
            return result;
        if (!matches.items) {
            result.status = KeychainStatus::ItemNotFound;
            return result;
        }
        auto* item = static_cast<SecretItem*>(matches.items->data);
        SecretValuePtr value(secret_item_get_secret(item));
        if (!value) {
            // Still locked: the unlock was refused or could not be asked for.
            result.status = KeychainStatus::InteractionNotAllowed;
            return result;
        }
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        result.data.assign(
            reinterpret_cast<const std::uint8_t*>(bytes), reinterpret_cast<const std::uint8_t*>(bytes) + length);
        result.item = KeychainItem {itemClass, attributesOf(item)};
        return result;
    }

    std::int32_t modify(const KeychainItem& item, const Data& secret) override
    {
        return withItem(item, [&](SecretItem* target, Deadline& deadline, GError** error) {
            SecretValuePtr value(secret_value_new(reinterpret_cast<const char*>(secret.data()),
                static_cast<gssize>(secret.size()), "application/octet-stream"));
            secret_item_set_secret_sync(target, value.get(), deadline.cancellable(), error);
        });
    }

    std::int32_t remove(const KeychainItem& item) override
    {
        return withItem(item, [](SecretItem* target, Deadline& deadline, GError** error) {
            secret_item_delete_sync(target, deadline.cancellable(), error);
        });
    }

private:
    std::int32_t search(KeychainItemClass itemClass, const KeychainAttributes& query, bool loadSecrets,
        Deadline& deadline, ItemList& out)
    {
        HashTablePtr attributes = attributeTable(itemClass, query);
        int flags = SECRET_SEARCH_ALL;
        if (loadSecrets)
            flags |= SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS;
        ErrorHolder error;
        out.items = secret_service_search_sync(service_.get(), &kSchema, attributes.get(),
            static_cast<SecretSearchFlags>(flags), deadline.cancellable(), error.out());
        return statusFor(error.error);
    }

    // Finds the item the reference names and runs `action` on it; ItemNotFound when it is gone.
    template <typename Action> std::int32_t withItem(const KeychainItem& item, Action action)
    {
        Deadline deadline(timeout_);
        ItemList matches;
        if (auto status = search(item.itemClass, item.attributes, false, deadline, matches);
            status != KeychainStatus::Success)
            return status;
        SecretItem* target = exactMatch(matches, item);
        if (!target)
            return KeychainStatus::ItemNotFound;
        ErrorHolder error;
        action(target, deadline, error.out());
        return statusFor(error.error);
    }

    // Item references name an item by all of its attributes, so a search for them (which also
    // returns items with further attributes) is narrowed to the one whose attributes are equal.
    static SecretItem* exactMatch(const ItemList& matches, const KeychainItem& item)
    {
        for (GList* node = matches.items; node; node = node->next) {
            auto* candidate = static_cast<SecretItem*>(node->data);
            if (attributesOf(candidate) == item.attributes)
                return candidate;
        }
        return nullptr;
    }

    GObjectPtr<SecretService> service_;
    std::chrono::milliseconds timeout_;
};

} // namespace

std::unique_ptr<Keychain> Keychain::openSecretService(
    std::chrono::milliseconds timeout, std::optional<std::chrono::milliseconds> connectTimeout)
{
    Deadline deadline(connectTimeout.value_or(timeout));
    ErrorHolder error;
    // A private connection (not the process-wide shared one) so that a service that vanished
    // before is asked again, and so that nothing is cached across tests.
    SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
        static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION), deadline.cancellable(), error.out());
    if (!service)
        return nullptr;
    return std::make_unique<SecretServiceKeychain>(GObjectPtr<SecretService>(service), timeout);
}

} // namespace vemo

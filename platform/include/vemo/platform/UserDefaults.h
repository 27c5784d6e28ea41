#pragma once

#include "vemo/core/Error.h"
#include "vemo/core/Subscription.h"
#include "vemo/core/Value.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vemo {

// The per-user settings store. Two layers answer a read: the persistent layer, a JSON file that
// every change is written to at once, and the registration layer of defaults, which lives in
// memory only and answers for keys the persistent layer lacks.
//
// Each change re-reads the file under a lock, applies just that change and replaces the file
// atomically, so several processes sharing one store never lose each other's writes. A file that
// cannot be parsed is moved aside (the log says where) and the store starts empty. A file that
// exists but cannot be read (no permission, a directory, a FIFO, an I/O error) is never written
// over: from then on the store runs from memory only, leaves the file alone and says so once in
// the log (see readError()). A change the file does not take (a full disk, say) stays in memory
// and lastWriteError() tells why.
//
// Every change posts kDidChangeNotification through the default notification centre (sender: the
// store), and observers of a key hear of each change of that key's value.
class UserDefaults {
public:
    static constexpr const char* kDidChangeNotification = "NSUserDefaultsDidChangeNotification";

    // The application's store: $XDG_CONFIG_HOME/<app identifier>/settings.json.
    static UserDefaults& standard();
    static std::filesystem::path standardPath();

    explicit UserDefaults(std::filesystem::path file);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }

    // Reads. A key absent from both layers gives nothing (or the zero of the type).
    std::optional<Value> objectForKey(std::string_view key) const;
    // Text, or a number's decimal text.
    std::optional<std::string> stringForKey(std::string_view key) const;
    // Numbers, booleans (1 or 0) and texts that hold a number; 0 otherwise.
    double doubleForKey(std::string_view key) const;
    float floatForKey(std::string_view key) const { return static_cast<float>(doubleForKey(key)); }
    std::int64_t integerForKey(std::string_view key) const;
    // Booleans, non-zero numbers, and the texts "YES", "true" and "1" (any case); false otherwise.
    bool boolForKey(std::string_view key) const;
    std::optional<Data> dataForKey(std::string_view key) const;

    // Writes to the persistent layer.
    void setObject(Value value, const std::string& key);
    // Nothing removes the key, as removeObject does.
    void setValue(std::optional<Value> value, const std::string& key);
    void removeObject(const std::string& key);

    // Adds to the registration layer (replacing earlier registrations of the same keys).
    void registerDefaults(const Dictionary& defaults);

    // Reads the file again, taking in what other processes wrote. False when the file could not
    // be read or parsed; a store that runs from memory does not read it again.
    bool synchronize();

    // Why the store runs from memory: the file exists but could not be read. Nothing while the
    // store reads and writes its file.
    std::optional<Error> readError() const;
    // Why the latest change is held in memory only: the file could not be written, or the store
    // runs from memory. Nothing when the latest change reached the file.
    std::optional<Error> lastWriteError() const;

    // Calls `callback` with the key's new value (nullptr when it has none) whenever it changes,
    // until the subscription ends; with `initial`, once right away with the current value too. An
    // observer whose subscription ends during a delivery (ended by another observer) is not called.
    using KeyObserver = std::function<void(const Value* newValue)>;
    Subscription addObserver(std::string key, KeyObserver callback, bool initial = false);

private:
    struct Observer;
    struct Observers;

    // Locks the file, reads it, applies `change` to what it holds, writes the result and takes it
    // as the persistent layer; then tells observers what changed.
    void update(const std::function<void(Dictionary&)>& change);
    // The file's content (empty when there is no file). Nothing when the file cannot be used:
    // an unparsable file has been moved aside, and for one that cannot be read readError_ is set.
    // Caller holds mutex_.
    std::optional<Dictionary> readFile();
    const Value* lookup(std::string_view key) const; // caller holds mutex_
    void announce(const Dictionary& before, const Dictionary& registeredBefore);

    std::filesystem::path path_;
    mutable std::recursive_mutex mutex_;
    Dictionary persistent_;
    Dictionary registered_;
    std::optional<Error> readError_;
    std::optional<Error> lastWriteError_;
    std::shared_ptr<Observers> observers_;
};

} // namespace vemo

/*
 * Keeps application settings as a persistent dictionary loaded from a JSON file, layered over
 * registered defaults that are never written, with lookups checking the persistent layer first.
 * Every change goes through update, which rereads the file under a file lock, applies the change,
 * writes the result back atomically and then announces it. announce compares effective values
 * before and after, calls per-key observers outside the lock and posts a store-wide notification.
 * A file that cannot be read puts the store into memory-only mode, while a file that cannot be
 * parsed is moved aside. mutex_ guards both layers and the error fields, and where both locks are
 * held it is taken before the observer list's mutex.
 */
#include "vemo/platform/UserDefaults.h"

#include "FileLock_p.h"
#include "vemo/core/Log.h"
#include "vemo/core/NotificationCenter.h"
#include "vemo/core/ProcessWide.h"
#include "vemo/json/DBJsonParser.h"
#include "vemo/json/DBJsonWriter.h"
#include "vemo/platform/Bundle.h"
#include "vemo/platform/Files.h"
#include "vemo/platform/PosixError.h"
#include "vemo/platform/TaggedJson.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <strings.h>

namespace vemo {

// There is one per addObserver call. The list and any delivery in progress each hold a shared_ptr,
// so the observer outlives its removal until that delivery ends.
struct UserDefaults::Observer {
    std::string key;
    KeyObserver callback;
    // Set when the subscription ends, so that a delivery holding the observer skips it.
    std::atomic<bool> removed {false};
};

// Shared with the subscriptions, which may outlive the store.
struct UserDefaults::Observers {
    // Guards only the list; when the store's mutex_ is also needed, that one is taken first.
    std::mutex mutex;
    std::vector<std::shared_ptr<Observer>> list;
};
namespace {

// Gives the local time as year, month and day, a dash, then hour, minute and second, zero-padded,
// for naming a file set aside. The 32 bytes hold these 15 characters and the terminator.
std::string timestampForFileName()
{
    std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

} // namespace

UserDefaults& UserDefaults::standard()
{
    // processWide is handed a factory that builds the store at standardPath().
    return processWide<UserDefaults>([] { return std::make_unique<UserDefaults>(standardPath()); });
}

std::filesystem::path UserDefaults::standardPath()
{
    // Yields the directory xdgDirectory gives for XDG_CONFIG_HOME and ".config", then the bundle
    // identifier, then settings.json.
    return std::filesystem::path(xdgDirectory("XDG_CONFIG_HOME", ".config")) / mainBundle().identifier
        / "settings.json";
}

UserDefaults::UserDefaults(std::filesystem::path file)
    : path_(std::move(file))
    , observers_(std::make_shared<Observers>())
{
    // readFile may set readError_, which mutex_ guards, so the lock is held even during
    // construction. A read that fails starts the store from an empty dictionary.
    std::lock_guard lock(mutex_);
    persistent_ = readFile().value_or(Dictionary());
}

UserDefaults::~UserDefaults() = default;

// The caller must hold mutex_. A missing file gives an empty dictionary, a readable tagged JSON
// object gives its settings, and anything else gives nullopt. Only a read failure other than
// ENOENT sets readError_, and only the first such failure is logged, because readError_ is never
// reset here.
std::optional<Dictionary> UserDefaults::readFile()
{
    auto bytes = readRegularFile(path_.string());
    if (!bytes) {
        if (bytes.error().code() == ENOENT)
            return Dictionary();
        // Whatever the file holds may be all the user's settings: writing ours over it would lose
        // them for good, so it is left as it is.
        if (!readError_) {
            readError_ = bytes.error();
            log("Could not read the settings file (" + bytes.error().localizedDescription()
                + "): changes to the settings are kept in memory only, and the file is left as it is");
        }
        return std::nullopt;
    }
    std::string text(bytes->begin(), bytes->end());
    DBJsonParser parser;
    std::optional<Value> json = parser.objectWithString(text);
    // Only a top-level JSON object whose untagging succeeds is accepted; an array, a scalar or bad
    // tagging all count as unparseable.
    if (json && json->isDictionary()) {
        if (auto settings = untagFromJson(*json))
            return std::move(*settings->dictionary());
    }

    // Keep what is there for the user to recover; never write over it.
    std::string aside = path_.string() + ".unreadable-" + timestampForFileName();
    // The name set aside carries the time to the second. Whether the move succeeds changes only
    // what is logged.
    if (auto moved = moveItem(path_.string(), aside))
        log("The settings file " + path_.string() + " could not be parsed; it was moved to " + aside
            + " and the settings start empty");
    else
        log("The settings file " + path_.string()
            + " could not be parsed, nor moved aside: " + moved.error().localizedDescription());
    return std::nullopt;
}

std::optional<Error> UserDefaults::readError() const
{
    std::lock_guard lock(mutex_);
    return readError_;
}

std::optional<Error> UserDefaults::lastWriteError() const
{
    std::lock_guard lock(mutex_);
    return lastWriteError_;
}

// The caller holds mutex_. A stored value hides a registered one under the same key, even when the
// two differ in kind.
const Value* UserDefaults::lookup(std::string_view key) const
{
    if (const Value* value = persistent_.find(key))
        return value;
    return registered_.find(key);
}

std::optional<Value> UserDefaults::objectForKey(std::string_view key) const
{
    std::lock_guard lock(mutex_);
    const Value* value = lookup(key);
    return value ? std::optional<Value>(*value) : std::nullopt;
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const
{
    std::lock_guard lock(mutex_);
    const Value* value = lookup(key);
    if (!value)
        return std::nullopt;
    // Text comes back as it is and numbers as their decimal text. Booleans, data and any other
    // kind give nullopt.
    if (std::optional<std::string_view> text = value->text())
        return std::string(*text);
    if (const Decimal* number = value->number())
        return number->toString();
    return std::nullopt;
}

double UserDefaults::doubleForKey(std::string_view key) const
{
    std::lock_guard lock(mutex_);
    const Value* value = lookup(key);
    if (!value)
        return 0;
    if (const Decimal* number = value->number())
        return number->toDouble();
    if (const bool* boolean = value->boolean())
        return *boolean ? 1 : 0;
    // strtod parses from the start of the text: "3.5kg" gives 3.5, while "kg" consumes nothing and
    // gives 0. The copy supplies the terminator that strtod needs.
    if (std::optional<std::string_view> text = value->text()) {
        std::string terminated(*text);
        char* end = nullptr;
        double parsed = std::strtod(terminated.c_str(), &end);
        return end != terminated.c_str() ? parsed : 0;
    }
    return 0;
}

std::int64_t UserDefaults::integerForKey(std::string_view key) const
{
    // Whole numbers are read exactly: through double, those above 2^53 would lose digits.
    {
        std::lock_guard lock(mutex_);
        const Value* value = lookup(key);
        const Decimal* number = value ? value->number() : nullptr;
        std::optional<Decimal> parsed;
        // Text such as "9007199254740993" is parsed as a Decimal, so it too is read exactly rather
        // than rounded through double.
        if (std::optional<std::string_view> text = value ? value->text() : std::nullopt) {
            parsed = Decimal::fromText(*text);
            number = parsed ? &*parsed : nullptr;
        }
        if (number) {
            if (auto exact = number->toInt64())
                return *exact;
        }
    }
    // This is reached only when no exact whole value was found. doubleForKey takes mutex_ itself,
    // which is why the scope above ends first.
    double value = doubleForKey(key);
    // The comparison also turns NaN away, because every comparison with it is false, and keeps the
    // cast inside int64's range of about ±9.22e18. The cast then truncates toward zero, so 2.9
    // gives 2.
    if (!(value >= -9.2e18 && value <= 9.2e18))
        return 0;
    return static_cast<std::int64_t>(value);
}

bool UserDefaults::boolForKey(std::string_view key) const
{
    std::lock_guard lock(mutex_);
    const Value* value = lookup(key);
    if (!value)
        return false;
    if (const bool* boolean = value->boolean())
        return *boolean;
    if (const Decimal* number = value->number())
        return !number->isZero();
    if (std::optional<std::string_view> text = value->text()) {
        std::string terminated(*text);
        // This matches "yes" or "true" in any case, or exactly "1". "no", "0", "2" and " true" all
        // give false.
        return strcasecmp(terminated.c_str(), "yes") == 0 || strcasecmp(terminated.c_str(), "true") == 0
            || *text == "1";
    }
    return false;
}

std::optional<Data> UserDefaults::dataForKey(std::string_view key) const
{
    std::lock_guard lock(mutex_);
    const Value* value = lookup(key);
    if (value && value->data())
        return *value->data();
    return std::nullopt;
}

void UserDefaults::setObject(Value value, const std::string& key)
{
    update([&](Dictionary& settings) { settings.set(key, std::move(value)); });
}

void UserDefaults::setValue(std::optional<Value> value, const std::string& key)
{
    if (value)
        setObject(std::move(*value), key);
    else
        removeObject(key);
}

void UserDefaults::removeObject(const std::string& key)
{
    update([&](Dictionary& settings) { settings.erase(key); });
}

// Only the registered layer changes, so the current persistent layer serves as its own
// before-state for announce. Nothing is written to disk, and a stored value under the same key
// still hides the one registered here.
void UserDefaults::registerDefaults(const Dictionary& defaults)
{
    std::unique_lock lock(mutex_);
    Dictionary registeredBefore = registered_;
    for (const auto& [key, value] : defaults)
        registered_.set(key, value);
    Dictionary persistent = persistent_;
    lock.unlock();
    // announce takes mutex_ itself, so the lock is released first.
    announce(persistent, registeredBefore);
}

// Replaces the persistent layer with the file's contents. Once a read error has been recorded, it
// returns false without touching anything. If the file cannot be parsed, it returns false and
// leaves the persistent layer empty.
bool UserDefaults::synchronize()
{
    std::unique_lock lock(mutex_);
    if (readError_)
        return false;
    std::optional<Dictionary> fresh = readFile();
    bool ok = fresh.has_value();
    Dictionary before = std::exchange(persistent_, std::move(fresh).value_or(Dictionary()));
    Dictionary registered = registered_;
    lock.unlock();
    announce(before, registered);
    return ok;
}

// change is called exactly once on every path, on the dictionary that then becomes persistent_.
void UserDefaults::update(const std::function<void(Dictionary&)>& change)
{
    std::unique_lock lock(mutex_);
    Dictionary before = persistent_;
    // This is the memory-only path. lastWriteError_ takes the read error, so callers can see that
    // the change was not saved.
    auto keepInMemory = [&] {
        change(persistent_);
        lastWriteError_ = readError_;
        Dictionary registered = registered_;
        lock.unlock();
        announce(before, registered);
    };
    if (readError_)
        return keepInMemory();

    std::error_code ignored;
    std::filesystem::create_directories(path_.parent_path(), ignored);
    auto fileLock = FileLock::acquire(path_.string());
    // Failing to lock is only logged, and the write still goes ahead.
    if (!fileLock)
        log("Could not lock the settings file: " + fileLock.error().localizedDescription());

    // Start from what is on disk now, so that changes other processes made since we last read
    // survive this write. When the file could not be parsed (it has been moved aside), our own
    // copy is the best base there is; when it cannot be read at all, it is not written either.
    std::optional<Dictionary> onDisk = readFile();
    // The readFile call just above may be what set readError_.
    if (readError_)
        return keepInMemory();
    // A missing file reads as an empty dictionary, so the write then starts from nothing rather
    // than from persistent_. Only an unparseable file falls back to the in-memory copy.
    Dictionary settings = std::move(onDisk).value_or(persistent_);
    change(settings);

    // Laid out for people: the settings file is the one place a user may read or mend by hand.
    DBJsonWriter writer;
    writer.setHumanReadable(true);
    auto text = writer.stringWithObject(tagForJson(Value(settings)));
    // The error is cleared first so that a successful write leaves no stale error. persistent_
    // takes the new settings even when encoding or writing fails.
    lastWriteError_.reset();
    if (!text) {
        log("Could not encode the settings for " + path_.string());
        lastWriteError_ = Error(kPOSIXErrorDomain, EINVAL, "The settings could not be encoded as JSON");
    } else if (auto written = writeFileAtomically(path_.string(), *text, 0600); !written) {
        log("Could not write the settings file: " + written.error().localizedDescription());
        lastWriteError_ = written.error();
    }
    persistent_ = std::move(settings);
    Dictionary registered = registered_;
    lock.unlock();
    announce(before, registered);
}

// before and registeredBefore are the two layers as they were; the current layers are read from
// the store itself.
void UserDefaults::announce(const Dictionary& before, const Dictionary& registeredBefore)
{
    // Work out which keys' effective values moved, then call out without holding the lock, since
    // observers commonly read the store again.
    std::vector<std::pair<std::shared_ptr<Observer>, std::optional<Value>>> calls;
    bool anyChange = false;
    {
        std::lock_guard lock(mutex_);
        auto valueIn = [](const Dictionary& persistent, const Dictionary& registered, std::string_view key) {
            const Value* value = persistent.find(key);
            return value ? value : registered.find(key);
        };
        auto changed = [&](std::string_view key) {
            const Value* old = valueIn(before, registeredBefore, key);
            const Value* now = lookup(key);
            // A key counts as changed when it appears, disappears or its effective value differs.
            // A stored value that is removed in favour of an equal registered default does not
            // count.
            return (old == nullptr) != (now == nullptr) || (old && now && !(*old == *now));
        };
        // Scanning the keys of all four layers covers every key that could have changed. The scan
        // stops at the first change, because it only decides whether to post.
        for (const Dictionary* layer : {&before, &registeredBefore, static_cast<const Dictionary*>(&persistent_),
                 static_cast<const Dictionary*>(&registered_)}) {
            for (const auto& entry : *layer) {
                if (changed(entry.key)) {
                    anyChange = true;
                    break;
                }
            }
            if (anyChange)
                break;
        }
        std::lock_guard observersLock(observers_->mutex);
        for (const auto& observer : observers_->list) {
            if (changed(observer->key)) {
                const Value* now = lookup(observer->key);
                calls.emplace_back(observer, now ? std::optional<Value>(*now) : std::nullopt);
            }
        }
    }
    // removed is checked again here, so an observer unsubscribed after the snapshot, even by an
    // earlier callback in this loop, is skipped.
    for (auto& [observer, value] : calls) {
        if (!observer->removed)
            observer->callback(value ? &*value : nullptr);
    }
    // The notification's object is the store itself.
    if (anyChange)
        NotificationCenter::defaultCenter().post(kDidChangeNotification, this);
}

// When initial is set, the callback first receives the current effective value, or null if there
// is none. That value is read under the same lock as the registration.
Subscription UserDefaults::addObserver(std::string key, KeyObserver callback, bool initial)
{
    auto observer = std::make_shared<Observer>();
    observer->key = std::move(key);
    observer->callback = std::move(callback);
    std::optional<Value> current;
    {
        std::lock_guard lock(mutex_);
        if (initial) {
            if (const Value* value = lookup(observer->key))
                current = *value;
        }
        std::lock_guard observersLock(observers_->mutex);
        observers_->list.push_back(observer);
    }
    // The subscription holds only weak references, so ending it after the store or the observer is
    // gone does nothing. It sets removed before erasing, so a delivery already holding the
    // observer skips it.
    Subscription subscription([observers = std::weak_ptr(observers_), observer = std::weak_ptr(observer)] {
        auto alive = observers.lock();
        auto ending = observer.lock();
        if (!alive || !ending)
            return;
        ending->removed = true;
        std::lock_guard lock(alive->mutex);
        std::erase(alive->list, ending);
    });
    // The initial call runs outside both locks, after the subscription exists.
    if (initial)
        observer->callback(current ? &*current : nullptr);
    return subscription;
}

} // namespace vemo

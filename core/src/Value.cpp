#include "vemo/core/Value.h"

#include <cstring>
#include <functional>

namespace vemo {

namespace {

// Freed entry blocks by size class (multiples of 64 bytes up to 4 KiB), as singly linked lists
// threaded through the blocks themselves. Trivially destructible, so that it can be used at any
// time, thread exit included; the reaper below gives the blocks back when the thread ends.
struct BlockCache {
    static constexpr std::size_t kGranule = 64;
    static constexpr std::size_t kClasses = 64;
    static constexpr std::size_t kMaxBytes = std::size_t {4} << 20;

    void* heads[kClasses];
    std::size_t bytes;
    bool reaperRegistered;
    bool closed; // the thread is ending: blocks go straight back to operator delete
};
constinit thread_local BlockCache blockCache {};

void releaseCachedBlocks() noexcept
{
    for (std::size_t c = 0; c < BlockCache::kClasses; ++c) {
        while (void* block = blockCache.heads[c]) {
            std::memcpy(&blockCache.heads[c], block, sizeof block);
            ::operator delete(block);
        }
    }
    blockCache.bytes = 0;
}

struct BlockCacheReaper {
    ~BlockCacheReaper()
    {
        releaseCachedBlocks();
        blockCache.closed = true;
    }
};

std::size_t sizeClass(std::size_t bytes) noexcept
{
    return (bytes + BlockCache::kGranule - 1) / BlockCache::kGranule - 1;
}

} // namespace

void* detail::allocateEntries(std::size_t bytes)
{
    std::size_t c = sizeClass(bytes);
    if (c >= BlockCache::kClasses)
        return ::operator new(bytes);
    if (void* block = blockCache.heads[c]) {
        std::memcpy(&blockCache.heads[c], block, sizeof block);
        blockCache.bytes -= (c + 1) * BlockCache::kGranule;
        return block;
    }
    // Whole size classes, so that any cached block of the class fits any request of it.
    return ::operator new((c + 1) * BlockCache::kGranule);
}

void detail::deallocateEntries(void* block, std::size_t bytes) noexcept
{
    std::size_t c = sizeClass(bytes);
    if (c >= BlockCache::kClasses)
        return ::operator delete(block);
    std::size_t size = (c + 1) * BlockCache::kGranule;
    if (blockCache.closed || blockCache.bytes + size > BlockCache::kMaxBytes)
        return ::operator delete(block);
    if (!blockCache.reaperRegistered) {
        blockCache.reaperRegistered = true;
        thread_local BlockCacheReaper reaper;
        (void)reaper;
    }
    std::memcpy(block, &blockCache.heads[c], sizeof block);
    blockCache.heads[c] = block;
    blockCache.bytes += size;
}

namespace {

constexpr std::size_t kLinearLimit = 12;

std::size_t hashKey(std::string_view key) noexcept
{
    return std::hash<std::string_view> {}(key);
}

} // namespace

Dictionary::Dictionary() = default;

Dictionary::Dictionary(std::initializer_list<DictionaryEntry> entries)
{
    reserve(entries.size());
    for (const auto& entry : entries)
        set(entry.key, entry.value);
}

Dictionary::Dictionary(const Dictionary& other)
    : entries_(other.entries_)
    , index_(other.index_ ? std::make_unique<Index>(*other.index_) : nullptr)
{
}

Dictionary& Dictionary::operator=(const Dictionary& other)
{
    if (this != &other) {
        Dictionary copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void Dictionary::reserve(std::size_t count)
{
    entries_.reserve(count);
}

void Dictionary::clear() noexcept
{
    entries_.clear();
    index_.reset();
}

void Dictionary::rebuildIndex()
{
    if (entries_.size() <= kLinearLimit) {
        index_.reset();
        return;
    }
    std::size_t capacity = 32;
    while (capacity < entries_.size() * 2)
        capacity *= 2;
    if (!index_)
        index_ = std::make_unique<Index>();
    index_->positions.assign(capacity, 0);
    index_->mask = capacity - 1;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        std::size_t slot = hashKey(entries_[i].key) & index_->mask;
        while (index_->positions[slot] != 0)
            slot = (slot + 1) & index_->mask;
        index_->positions[slot] = static_cast<std::uint32_t>(i + 1);
    }
}

std::ptrdiff_t Dictionary::indexOf(std::string_view key) const noexcept
{
    if (!index_) {
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (entries_[i].key == key)
                return static_cast<std::ptrdiff_t>(i);
        }
        return -1;
    }
    for (std::size_t slot = hashKey(key) & index_->mask;; slot = (slot + 1) & index_->mask) {
        std::uint32_t position = index_->positions[slot];
        if (position == 0)
            return -1;
        if (entries_[position - 1].key == key)
            return static_cast<std::ptrdiff_t>(position - 1);
    }
}

Value* Dictionary::find(std::string_view key) noexcept
{
    auto i = indexOf(key);
    return i < 0 ? nullptr : &entries_[static_cast<std::size_t>(i)].value;
}

const Value* Dictionary::find(std::string_view key) const noexcept
{
    auto i = indexOf(key);
    return i < 0 ? nullptr : &entries_[static_cast<std::size_t>(i)].value;
}

Value& Dictionary::set(std::string key, Value value)
{
    auto i = indexOf(key);
    if (i >= 0) {
        Value& slot = entries_[static_cast<std::size_t>(i)].value;
        slot = std::move(value);
        return slot;
    }
    entries_.push_back(DictionaryEntry {std::move(key), std::move(value)});
    if (entries_.size() > kLinearLimit) {
        if (!index_ || entries_.size() * 2 > index_->positions.size()) {
            rebuildIndex();
        } else {
            std::size_t slot = hashKey(entries_.back().key) & index_->mask;
            while (index_->positions[slot] != 0)
                slot = (slot + 1) & index_->mask;
            index_->positions[slot] = static_cast<std::uint32_t>(entries_.size());
        }
    }
    return entries_.back().value;
}

Value& Dictionary::operator[](std::string_view key)
{
    if (Value* existing = find(key))
        return *existing;
    return set(std::string(key), Value());
}

bool Dictionary::erase(std::string_view key)
{
    auto i = indexOf(key);
    if (i < 0)
        return false;
    entries_.erase(entries_.begin() + i);
    rebuildIndex(); // later entries have moved
    return true;
}

std::vector<std::string> Dictionary::keys() const
{
    std::vector<std::string> result;
    result.reserve(entries_.size());
    for (const auto& entry : entries_)
        result.push_back(entry.key);
    return result;
}

bool operator==(const Dictionary& a, const Dictionary& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.entries_.size(); ++i) {
        const DictionaryEntry& entry = a.entries_[i];
        // Same order is the common case; fall back to lookup otherwise.
        if (b.entries_[i].key == entry.key) {
            if (!(b.entries_[i].value == entry.value))
                return false;
            continue;
        }
        const Value* other = b.find(entry.key);
        if (!other || !(*other == entry.value))
            return false;
    }
    return true;
}

namespace {

// Nesting levels that destruction may descend by plain recursion before it switches to a worklist.
// Ordinary documents stay far below this and pay nothing for the worklist.
constexpr unsigned kRecursiveReleaseLimit = 256;
thread_local unsigned releaseDepth = 0;

// Moves every non-empty container child of the container `node` into `pending`, leaving emptied
// containers behind, whose destruction does not descend any further.
void takeNestedContainers(Value& node, std::vector<Value>& pending)
{
    auto take = [&pending](Value& child) {
        const List* list = child.list();
        const Dictionary* dictionary = child.dictionary();
        if ((list && !list->empty()) || (dictionary && !dictionary->empty()))
            pending.push_back(std::move(child));
    };
    if (List* list = node.list()) {
        for (Value& child : *list)
            take(child);
    } else if (Dictionary* dictionary = node.dictionary()) {
        for (DictionaryEntry& entry : *dictionary)
            take(entry.value);
    }
}

void clearChildren(Value& node) noexcept
{
    if (List* list = node.list())
        list->clear();
    else if (Dictionary* dictionary = node.dictionary())
        dictionary->clear();
}

} // namespace

void Value::releaseContainer() noexcept
{
    if (releaseDepth < kRecursiveReleaseLimit) {
        ++releaseDepth;
        clearChildren(*this);
        --releaseDepth;
        return;
    }
    // Deep below the limit: flatten the rest of the tree into a worklist, so that each node is
    // destroyed only once its nested containers have been moved out of it.
    std::vector<Value> pending;
    takeNestedContainers(*this, pending);
    clearChildren(*this);
    while (!pending.empty()) {
        Value node = std::move(pending.back());
        pending.pop_back();
        takeNestedContainers(node, pending);
    }
}

const Value& Value::null() noexcept
{
    static const Value shared;
    return shared;
}

const char* Value::kindName(Kind kind) noexcept
{
    switch (kind) {
    case Kind::Null:
        return "Null";
    case Kind::Boolean:
        return "Boolean";
    case Kind::Number:
        return "Number";
    case Kind::Text:
        return "Text";
    case Kind::Data:
        return "Data";
    case Kind::Date:
        return "Date";
    case Kind::List:
        return "List";
    case Kind::Dictionary:
        return "Dictionary";
    }
    return "Unknown";
}

const Value* Value::find(std::string_view key) const noexcept
{
    const vemo::Dictionary* d = dictionary();
    return d ? d->find(key) : nullptr;
}

Value::Value(const Value& other)
{
    switch (other.kind_) {
    case Kind::Null:
        break;
    case Kind::Boolean:
        u_.boolean = other.u_.boolean;
        break;
    case Kind::Number:
        new (&u_.number) Decimal(other.u_.number);
        break;
    case Kind::Text:
        new (&u_.text) std::string(other.u_.text);
        break;
    case Kind::Data:
        new (&u_.data) vemo::Data(other.u_.data);
        break;
    case Kind::Date:
        new (&u_.date) vemo::Date(other.u_.date);
        break;
    case Kind::List:
        new (&u_.list) vemo::List(other.u_.list);
        break;
    case Kind::Dictionary:
        new (&u_.dictionary) vemo::Dictionary(other.u_.dictionary);
        break;
    }
    kind_ = other.kind_;
}

Value& Value::operator=(const Value& other)
{
    if (this != &other) {
        Value copy(other);
        *this = std::move(copy);
    }
    return *this;
}

bool operator==(const Value& a, const Value& b)
{
    if (a.kind_ != b.kind_)
        return false;
    switch (a.kind_) {
    case Value::Kind::Null:
        return true;
    case Value::Kind::Boolean:
        return a.u_.boolean == b.u_.boolean;
    case Value::Kind::Number:
        return a.u_.number == b.u_.number;
    case Value::Kind::Text:
        return a.u_.text == b.u_.text;
    case Value::Kind::Data:
        return a.u_.data == b.u_.data;
    case Value::Kind::Date:
        return a.u_.date == b.u_.date;
    case Value::Kind::List:
        return a.u_.list == b.u_.list;
    case Value::Kind::Dictionary:
        return a.u_.dictionary == b.u_.dictionary;
    }
    return false;
}

} // namespace vemo

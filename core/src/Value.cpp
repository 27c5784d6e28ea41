/*
 * Implements Value's containers and the memory behind them. Small blocks come from a per-thread
 * cache of freed blocks sorted into 16-byte size classes. Dictionary takes its block from
 * allocateBlock, and both containers give storage back through deallocateBlock with the byte count
 * of their capacity. A List is a growable array of Values. A Dictionary keeps its entries in
 * insertion order in one block, followed, once the capacity is large enough, by an open-addressing
 * index of positions that must be rebuilt whenever entries move. Destroying deeply nested values
 * switches from recursion to a worklist, and Value's copy and equality dispatch on its kind.
 */
#include "vemo/core/Value.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace vemo {

namespace {

// Freed blocks by size class (multiples of 16 bytes up to 4 KiB), as singly linked lists
// threaded through the blocks themselves. Trivially destructible, so that it can be used at any
// time, thread exit included; the reaper below gives the blocks back when the thread ends.
struct BlockCache {
    static constexpr std::size_t kGranule = 16;
    // Classes 0 to 255 cover requests of 1 to 4096 bytes; larger requests bypass the cache.
    static constexpr std::size_t kClasses = 256;
    // Cap on the bytes one thread keeps cached; a block freed beyond it goes straight to operator
    // delete.
    static constexpr std::size_t kMaxBytes = std::size_t {4} << 20;

    // Head of each class's free list; each block's first pointer-sized bytes hold the next block,
    // with null at the end.
    void* heads[kClasses];
    // Total size of the cached blocks, counted in whole class sizes.
    std::size_t bytes;
    // Lets the reaper be constructed only when a thread first caches a block.
    bool reaperRegistered;
    bool closed; // the thread is ending: blocks go straight back to operator delete
};
// Constant zero initialization with no dynamic step, so every list starts empty on every thread.
constinit thread_local BlockCache blockCache {};

// Pops each list until its head is null, reading the next pointer out of a block before freeing
// it.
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

// Created on demand in deallocateBlock as a thread_local, so its destructor runs when that thread
// exits.
struct BlockCacheReaper {
    ~BlockCacheReaper()
    {
        releaseCachedBlocks();
        // Set after the release, so blocks freed later during thread exit are deleted rather than
        // cached where nothing would free them.
        blockCache.closed = true;
    }
};

// Rounds up to a class index: 1 to 16 bytes give 0, 17 to 32 give 1, 4096 gives 255 and 4097 gives
// 256. Zero wraps around to the largest size_t and so takes the uncached path.
std::size_t sizeClass(std::size_t bytes) noexcept
{
    return (bytes + BlockCache::kGranule - 1) / BlockCache::kGranule - 1;
}

} // namespace

void* detail::allocateBlock(std::size_t bytes)
{
    std::size_t c = sizeClass(bytes);
    if (c >= BlockCache::kClasses)
        return ::operator new(bytes);
    // A cached block serves only requests of its own class, and the next pointer stored in it
    // becomes the new head.
    if (void* block = blockCache.heads[c]) {
        std::memcpy(&blockCache.heads[c], block, sizeof block);
        blockCache.bytes -= (c + 1) * BlockCache::kGranule;
        return block;
    }
    // Whole size classes, so that any cached block of the class fits any request of it.
    return ::operator new((c + 1) * BlockCache::kGranule);
}

void detail::deallocateBlock(void* block, std::size_t bytes) noexcept
{
    std::size_t c = sizeClass(bytes);
    // Needs the byte count used at allocation, so the block returns to the class it came from, or
    // to operator delete if it came from operator new directly.
    if (c >= BlockCache::kClasses)
        return ::operator delete(block);
    std::size_t size = (c + 1) * BlockCache::kGranule;
    if (blockCache.closed || blockCache.bytes + size > BlockCache::kMaxBytes)
        return ::operator delete(block);
    if (!blockCache.reaperRegistered) {
        blockCache.reaperRegistered = true;
        // Constructing a function-local thread_local registers its destructor for this thread's
        // exit.
        thread_local BlockCacheReaper reaper;
        (void)reaper;
    }
    // The current head is written into the block's first bytes before the block becomes the new
    // head.
    std::memcpy(block, &blockCache.heads[c], sizeof block);
    blockCache.heads[c] = block;
    blockCache.bytes += size;
}

// Lists.

List::List(std::initializer_list<Value> values)
    : List(values.begin(), values.end())
{
}

List::List(size_type count)
{
    resize(count);
}

List::List(size_type count, const Value& value)
{
    // A single allocation up front, so appending the copies never regrows the list.
    reserve(count);
    for (size_type i = 0; i < count; ++i)
        emplace_back(value);
}

List::List(const List& other)
    : List(other.begin(), other.end())
{
}

List& List::operator=(const List& other)
{
    // Copies into a temporary first, so a throwing copy leaves this list untouched; the move
    // assignment then releases the old contents.
    if (this != &other) {
        List copy(other);
        *this = std::move(copy);
    }
    return *this;
}

List& List::operator=(List&& other) noexcept
{
    // Taken before the old contents go: `other` may be held by one of them.
    List taken(std::move(other));
    // taken now holds the old contents and frees them when it is destroyed at return.
    std::swap(data_, taken.data_);
    std::swap(size_, taken.size_);
    std::swap(capacity_, taken.capacity_);
    return *this;
}

void List::release() noexcept
{
    if (!data_)
        return;
    clear();
    // Must equal the byte count the storage was allocated with, so the block lands in the same
    // size class.
    detail::deallocateBlock(data_, capacity_ * sizeof(Value));
    data_ = nullptr;
    capacity_ = 0;
}

List::size_type List::grownCapacity() const
{
    // At max_size doubling cannot help, so growth throws instead of returning the same capacity.
    if (size_ == max_size())
        throw std::length_error("vemo::List is full");
    // Doubles with a minimum of 4, clamped to max_size: 0 becomes 4 and 4 becomes 8.
    return std::min<size_type>(max_size(), std::max<size_type>(4, size_type {capacity_} * 2));
}

void List::reserve(size_type count)
{
    // Never shrinks.
    if (count <= capacity_)
        return;
    if (count > max_size())
        throw std::length_error("vemo::List cannot hold that many elements");
    reallocate(count, [](Value*) {});
}

void List::clear() noexcept
{
    for (std::uint32_t i = 0; i < size_; ++i)
        data_[i].~Value();
    size_ = 0;
}

void List::resize(size_type count)
{
    // Shrinks from the back first, then reserves once before appending default Values.
    while (size_ > count)
        pop_back();
    reserve(count);
    while (size_ < count)
        emplace_back();
}

Value& List::at(size_type i)
{
    if (i >= size_)
        throw std::out_of_range("vemo::List::at");
    return data_[i];
}

const Value& List::at(size_type i) const
{
    if (i >= size_)
        throw std::out_of_range("vemo::List::at");
    return data_[i];
}

List::iterator List::insert(const_iterator position, Value value)
{
    // The offset is taken before emplace_back, which may reallocate and leave position dangling.
    auto offset = static_cast<size_type>(position - data_);
    emplace_back(std::move(value));
    // Rotates the appended element down to the offset: inserting x at 1 into [a, b, c] turns [a,
    // b, c, x] into [a, x, b, c].
    std::rotate(data_ + offset, data_ + size_ - 1, data_ + size_);
    return data_ + offset;
}

List::iterator List::erase(const_iterator position)
{
    return erase(position, position + 1);
}

List::iterator List::erase(const_iterator first, const_iterator last)
{
    // Recomputed from data_ to turn the const iterators into mutable pointers.
    Value* from = data_ + (first - data_);
    Value* to = data_ + (last - data_);
    // Moves the tail down over the erased range, and pop_back destroys the surplus elements left
    // at the end. Erasing [1, 3) from [a, b, c, d, e] leaves [a, d, e].
    Value* kept = std::move(to, end(), from);
    while (end() != kept)
        pop_back();
    return from;
}

bool operator==(const List& a, const List& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Dictionaries.

namespace {

// A fast hash of a key: keys are short, so they are read eight bytes at a time (the last eight
// overlapping the ones before), and mixed by multiplication.
std::size_t hashKey(std::string_view key) noexcept
{
    constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
    const char* p = key.data();
    std::size_t n = key.size();
    // Seeding with the length gives keys of different lengths different starting states, which
    // matters because the overlapping loads can read the same bytes twice.
    std::uint64_t h = n * kMultiplier;
    auto mix = [&h](std::uint64_t word) {
        h = (h ^ word) * kMultiplier;
        h ^= h >> 29;
    };
    auto load = [](const char* at) {
        std::uint64_t word;
        std::memcpy(&word, at, sizeof word);
        return word;
    };
    if (n >= 8) {
        // Loads whole words while more than eight bytes remain, then the last eight. A 12-byte key
        // mixes bytes 0 to 7 and then 4 to 11, while an 8-byte key needs one load only.
        for (std::size_t i = 0; i + 8 < n; i += 8)
            mix(load(p + i));
        mix(load(p + n - 8));
    } else if (n >= 4) {
        // Four to seven bytes: the first four and the last four, which overlap.
        std::uint32_t a, b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + n - 4, 4);
        mix(std::uint64_t {a} << 32 | b);
    } else if (n > 0) {
        // One to three bytes: the first, middle and last byte, repeating bytes for shorter keys.
        // An empty key leaves h at its seed of zero.
        mix(std::uint64_t {static_cast<unsigned char>(p[0])} << 16
            | std::uint64_t {static_cast<unsigned char>(p[n / 2])} << 8 | static_cast<unsigned char>(p[n - 1]));
    }
    return static_cast<std::size_t>(h);
}

} // namespace

std::size_t Dictionary::slotCount(std::size_t capacity) noexcept
{
    // At most half full, so that probes stay short.
    return capacity > kLinearLimit ? std::bit_ceil(capacity * 2) : 0;
}

std::size_t Dictionary::blockBytes(std::size_t capacity) noexcept
{
    // The slots follow the entries in the same block, so the entries' alignment must also suit the
    // slots.
    static_assert(alignof(DictionaryEntry) >= alignof(std::uint32_t));
    return capacity * sizeof(DictionaryEntry) + slotCount(capacity) * sizeof(std::uint32_t);
}

std::uint32_t* Dictionary::indexSlots() const noexcept
{
    // The table starts right after the last entry of the block. Each slot holds an entry position
    // plus one, and zero marks an empty slot.
    return capacity_ > kLinearLimit ? reinterpret_cast<std::uint32_t*>(entries_ + capacity_) : nullptr;
}

Dictionary::Dictionary(std::initializer_list<DictionaryEntry> entries)
{
    // Goes through set, so a later entry with a duplicate key replaces the earlier value.
    reserve(entries.size());
    for (const auto& entry : entries)
        set(entry.key, entry.value);
}

Dictionary::Dictionary(const Dictionary& other)
{
    // Entries are placed directly because the source has no duplicate keys, and the index is built
    // once at the end.
    reserve(other.size_);
    for (const DictionaryEntry& entry : other) {
        new (entries_ + size_) DictionaryEntry(entry);
        ++size_;
    }
    rebuildIndex();
}

Dictionary Dictionary::fromMembers(std::span<DictionaryMember> members)
{
    Dictionary d;
    d.reserve(members.size());
    // Kept in locals, which the stores of the entries' bytes cannot touch; d.size_ catches up
    // at the end, or when making an entry fails.
    DictionaryEntry* const entries = d.entries_;
    std::uint32_t size = 0;
    std::uint32_t* const table = d.indexSlots();
    const std::size_t mask = slotCount(d.capacity_) - 1; // used only with a table
    try {
        for (DictionaryMember& member : members) {
            // Where the key already is, or else (with an index) the free slot it goes to.
            DictionaryEntry* same = nullptr;
            std::size_t slot = 0;
            if (!table) {
                for (DictionaryEntry* entry = entries; entry != entries + size && !same; ++entry) {
                    if (entry->key == member.key)
                        same = entry;
                }
            } else {
                // Linear probing from the key's hash stops at a match or at an empty slot, which
                // is where a new key goes. The table has at least twice as many slots as there are
                // members, so an empty slot is always reached.
                for (slot = hashKey(member.key) & mask; table[slot] != 0 && !same; slot = (slot + 1) & mask) {
                    if (entries[table[slot] - 1].key == member.key)
                        same = &entries[table[slot] - 1];
                }
            }
            if (same) {
                same->value = std::move(member.value);
                continue;
            }
            // Capacity was reserved for every member, so no reallocation moves the entries during
            // the loop. A key already seen keeps its first position and takes the later value.
            new (entries + size) DictionaryEntry(member.key, std::move(member.value));
            ++size;
            if (table)
                table[slot] = size;
        }
    } catch (...) {
        // Records the entries built so far, so that d's size covers exactly those when the
        // exception leaves.
        d.size_ = size;
        throw;
    }
    d.size_ = size;
    return d;
}

Dictionary& Dictionary::operator=(const Dictionary& other)
{
    if (this != &other) {
        // Copies first, so a throwing copy leaves this dictionary unchanged.
        Dictionary copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Dictionary& Dictionary::operator=(Dictionary&& other) noexcept
{
    // Taken before the old contents go: `other` may be held by one of them.
    Dictionary taken(std::move(other));
    std::swap(entries_, taken.entries_);
    std::swap(size_, taken.size_);
    std::swap(capacity_, taken.capacity_);
    return *this;
}

void Dictionary::release() noexcept
{
    if (!entries_)
        return;
    for (std::uint32_t i = 0; i < size_; ++i)
        entries_[i].~DictionaryEntry();
    // Uses the same blockBytes as at allocation, index included, so the block returns to its size
    // class.
    detail::deallocateBlock(entries_, blockBytes(capacity_));
    entries_ = nullptr;
    size_ = capacity_ = 0;
}

void Dictionary::reserve(std::size_t count)
{
    if (count > capacity_)
        reallocate(count);
}

void Dictionary::reallocate(std::size_t capacity)
{
    // Sizes, capacities and index slots are all 32-bit.
    if (capacity > UINT32_MAX)
        throw std::length_error("vemo::Dictionary cannot hold that many entries");
    auto* block = static_cast<DictionaryEntry*>(detail::allocateBlock(blockBytes(capacity)));
    // Moves each entry into the new block and destroys its source, keeping the order.
    for (std::uint32_t i = 0; i < size_; ++i) {
        new (block + i) DictionaryEntry(std::move(entries_[i]));
        entries_[i].~DictionaryEntry();
    }
    if (entries_)
        detail::deallocateBlock(entries_, blockBytes(capacity_));
    entries_ = block;
    capacity_ = static_cast<std::uint32_t>(capacity);
    // The slot count and mask depend on the capacity, so every entry is rehashed into the new
    // table.
    rebuildIndex();
}

void Dictionary::clear() noexcept
{
    for (std::uint32_t i = 0; i < size_; ++i)
        entries_[i].~DictionaryEntry();
    size_ = 0;
    // Zeroes the table so that stale positions cannot be found.
    rebuildIndex();
}

void Dictionary::insertSlot(std::size_t hash, std::size_t position) noexcept
{
    std::uint32_t* table = indexSlots();
    std::size_t mask = slotCount(capacity_) - 1;
    std::size_t slot = hash & mask;
    // Terminates because the table is at most half full.
    while (table[slot] != 0)
        slot = (slot + 1) & mask;
    table[slot] = static_cast<std::uint32_t>(position + 1);
}

void Dictionary::rebuildIndex() noexcept
{
    std::uint32_t* table = indexSlots();
    if (!table)
        return;
    std::memset(table, 0, slotCount(capacity_) * sizeof *table);
    for (std::size_t i = 0; i < size_; ++i)
        insertSlot(hashKey(entries_[i].key), i);
}

// Without an index this is a linear scan. With one, probing can stop at the first empty slot
// because erase rebuilds the whole table instead of leaving holes in probe chains.
std::ptrdiff_t Dictionary::indexOf(std::string_view key) const noexcept
{
    const std::uint32_t* table = indexSlots();
    if (!table) {
        for (std::size_t i = 0; i < size_; ++i) {
            if (entries_[i].key == key)
                return static_cast<std::ptrdiff_t>(i);
        }
        return -1;
    }
    std::size_t mask = slotCount(capacity_) - 1;
    for (std::size_t slot = hashKey(key) & mask;; slot = (slot + 1) & mask) {
        std::uint32_t position = table[slot];
        if (position == 0)
            return -1;
        if (entries_[position - 1].key == key)
            return static_cast<std::ptrdiff_t>(position - 1);
    }
}

Value* Dictionary::find(std::string_view key) noexcept
{
    auto i = indexOf(key);
    return i < 0 ? nullptr : &entries_[i].value;
}

const Value* Dictionary::find(std::string_view key) const noexcept
{
    auto i = indexOf(key);
    return i < 0 ? nullptr : &entries_[i].value;
}

Value& Dictionary::set(std::string key, Value value)
{
    // An existing key keeps its position; only its value is replaced.
    if (Value* existing = find(key)) {
        *existing = std::move(value);
        return *existing;
    }
    if (size_ == capacity_) {
        if (size_ == UINT32_MAX)
            throw std::length_error("vemo::Dictionary is full");
        // Doubles with a minimum of 4, capped at UINT32_MAX; reallocate rehashes the existing
        // entries.
        reallocate(std::min<std::size_t>(UINT32_MAX, std::max<std::size_t>(4, std::size_t {capacity_} * 2)));
    }
    // The hash is taken from the constructed entry's key because the parameter has been moved
    // from.
    DictionaryEntry* entry = new (entries_ + size_) DictionaryEntry(std::move(key), std::move(value));
    if (indexSlots())
        insertSlot(hashKey(entry->key), size_);
    ++size_;
    return entry->value;
}

Value& Dictionary::operator[](std::string_view key)
{
    if (Value* existing = find(key))
        return *existing;
    // A missing key is appended with a null Value.
    return set(std::string(key), Value());
}

bool Dictionary::erase(std::string_view key)
{
    auto i = indexOf(key);
    if (i < 0)
        return false;
    // Shifting the later entries down keeps insertion order, at the cost of moving each of them
    // and rehashing every entry.
    std::move(entries_ + i + 1, end(), entries_ + i);
    entries_[--size_].~DictionaryEntry();
    rebuildIndex(); // later entries have moved
    return true;
}

std::vector<std::string> Dictionary::keys() const
{
    std::vector<std::string> result;
    result.reserve(size_);
    // Keys come out in insertion order.
    for (const auto& entry : *this)
        result.push_back(entry.key);
    return result;
}

bool operator==(const Dictionary& a, const Dictionary& b)
{
    if (a.size() != b.size())
        return false;
    // The sizes are equal and keys are unique, so finding each key of a in b with an equal value
    // proves equality whatever the order.
    for (std::size_t i = 0; i < a.size_; ++i) {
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
// Kept per thread, since each thread counts only the releases it is running.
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
    // The counter stays raised while the children are cleared, so releases reached during that
    // clearing see how deep they are.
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
        // The node is moved out before more containers are pushed, since push_back may reallocate
        // pending. It is destroyed at the end of the iteration, once its nested containers have
        // been taken out.
        Value node = std::move(pending.back());
        pending.pop_back();
        takeNestedContainers(node, pending);
    }
}

const Value& Value::null() noexcept
{
    // A single function-local shared null, so references to it stay valid for the rest of the
    // program.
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
    // Only for a kind value outside the enumeration.
    return "Unknown";
}

const Value* Value::find(std::string_view key) const noexcept
{
    const vemo::Dictionary* d = dictionary();
    // Null for any value that is not a dictionary.
    return d ? d->find(key) : nullptr;
}

Value::Value(const Value& other)
{
    switch (other.kind_) {
    case Kind::Null:
        break;
    case Kind::Boolean:
        construct<bool>(other.as<bool>());
        break;
    case Kind::Number:
        construct<Decimal>(other.as<Decimal>());
        break;
    case Kind::Text:
        // The text is rebuilt from the source's characters instead of copying its stored form.
        construct<std::string>(other.as<detail::ShortText>().view());
        break;
    case Kind::Data:
        // Data is held through a DataBox, and what is passed on is the pointed-to Data rather than
        // the box.
        construct<vemo::Data>(*other.as<DataBox>());
        break;
    case Kind::Date:
        construct<vemo::Date>(other.as<vemo::Date>());
        break;
    case Kind::List:
        construct<vemo::List>(other.as<vemo::List>());
        break;
    case Kind::Dictionary:
        construct<vemo::Dictionary>(other.as<vemo::Dictionary>());
        break;
    }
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
    // Values of different kinds are never equal.
    if (a.kind_ != b.kind_)
        return false;
    switch (a.kind_) {
    case Value::Kind::Null:
        return true;
    case Value::Kind::Boolean:
        return a.as<bool>() == b.as<bool>();
    case Value::Kind::Number:
        return a.as<Decimal>() == b.as<Decimal>();
    case Value::Kind::Text:
        return a.as<detail::ShortText>().view() == b.as<detail::ShortText>().view();
    case Value::Kind::Data:
        // Compares the Data contents rather than the boxes.
        return *a.as<Value::DataBox>() == *b.as<Value::DataBox>();
    case Value::Kind::Date:
        return a.as<Date>() == b.as<Date>();
    case Value::Kind::List:
        return a.as<List>() == b.as<List>();
    case Value::Kind::Dictionary:
        return a.as<Dictionary>() == b.as<Dictionary>();
    }
    return false;
}

} // namespace vemo

#pragma once

#include "vemo/core/Date.h"
#include "vemo/core/Decimal.h"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vemo {

class Value;
struct DictionaryEntry;

namespace detail {

// Storage for dictionary entries comes from a small per-thread cache of freed blocks (at most
// 4 MiB a thread, given back when the thread ends) before it falls back to operator new: a
// program that parses and frees documents over and over, or a parser that allocates one block
// per JSON object, would otherwise spend much of its time in the general-purpose allocator.
void* allocateEntries(std::size_t bytes);
void deallocateEntries(void* block, std::size_t bytes) noexcept;

template <typename T> struct EntryAllocator {
    using value_type = T;
    EntryAllocator() = default;
    template <typename U> EntryAllocator(const EntryAllocator<U>&) noexcept { }
    T* allocate(std::size_t n) { return static_cast<T*>(allocateEntries(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { deallocateEntries(p, n * sizeof(T)); }
    friend bool operator==(const EntryAllocator&, const EntryAllocator&) noexcept { return true; }
};

} // namespace detail

using Data = std::vector<std::uint8_t>;
using List = std::vector<Value>;

// A dictionary from text keys to values that keeps the order in which keys were first added.
// Setting a key that is already present replaces its value in place. Lookups are linear for small
// dictionaries and go through a hash index once a dictionary grows past a few entries; the index
// is kept up to date by every change, so that lookups write nothing and any number of threads may
// read one dictionary at the same time.
class Dictionary {
public:
    using iterator = std::vector<DictionaryEntry, detail::EntryAllocator<DictionaryEntry>>::iterator;
    using const_iterator = std::vector<DictionaryEntry, detail::EntryAllocator<DictionaryEntry>>::const_iterator;

    Dictionary();
    Dictionary(std::initializer_list<DictionaryEntry> entries);
    // The entries' own storage type.
    using Entries = std::vector<DictionaryEntry, detail::EntryAllocator<DictionaryEntry>>;

    // Adopts entries whose keys are known to be distinct (the JSON parser checks this itself);
    // no check is made. Use set() for entries that may repeat a key.
    static Dictionary fromUniqueEntries(Entries entries) noexcept;

    Dictionary(const Dictionary& other);
    Dictionary(Dictionary&& other) noexcept;
    Dictionary& operator=(const Dictionary& other);
    Dictionary& operator=(Dictionary&& other) noexcept;
    ~Dictionary();

    std::size_t size() const noexcept;
    bool empty() const noexcept;
    void reserve(std::size_t count);
    void clear() noexcept;

    iterator begin() noexcept;
    iterator end() noexcept;
    const_iterator begin() const noexcept;
    const_iterator end() const noexcept;

    // nullptr when the key is absent.
    Value* find(std::string_view key) noexcept;
    const Value* find(std::string_view key) const noexcept;
    bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }

    // Stores the value under the key: in place when the key exists, at the end otherwise.
    Value& set(std::string key, Value value);
    // The value under the key, adding a null value at the end when the key is absent.
    Value& operator[](std::string_view key);
    // Removes the key; false when it was absent. Later entries keep their order.
    bool erase(std::string_view key);

    std::vector<std::string> keys() const;

    // Equal when both hold the same keys with equal values, in whatever order.
    friend bool operator==(const Dictionary& a, const Dictionary& b);

private:
    // Open-addressing hash index over entries_: each slot holds an entry position + 1, or 0 when
    // free. Present exactly when the dictionary is large enough that a linear scan stops being
    // cheaper.
    struct Index {
        std::vector<std::uint32_t> positions;
        std::size_t mask = 0;
    };
    std::ptrdiff_t indexOf(std::string_view key) const noexcept;
    // Brings the index in line with the entries after a change other than one appended entry.
    void rebuildIndex();

    Entries entries_;
    std::unique_ptr<Index> index_;
};

// The value variant shared by the JSON library, the settings store, archives and the network
// clients: null, boolean, exact decimal number, text (UTF-8), data (bytes), date, list and
// dictionary. Values are regular: copies are deep, == compares contents. A value that has been
// moved from is null.
class Value {
public:
    enum class Kind : std::uint8_t { Null, Boolean, Number, Text, Data, Date, List, Dictionary };

    Value() noexcept { }
    Value(std::nullptr_t) noexcept { }
    Value(bool b) noexcept
        : kind_(Kind::Boolean)
    {
        u_.boolean = b;
    }
    Value(Decimal number) noexcept
        : kind_(Kind::Number)
    {
        new (&u_.number) Decimal(std::move(number));
    }
    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>) Value(T number)
        : Value(Decimal(number))
    {
    }
    Value(double number)
        : Value(Decimal(number))
    {
    }
    Value(std::string text) noexcept
        : kind_(Kind::Text)
    {
        new (&u_.text) std::string(std::move(text));
    }
    Value(std::string_view text)
        : Value(std::string(text))
    {
    }
    Value(const char* text)
        : Value(std::string(text))
    {
    }
    Value(vemo::Data data) noexcept
        : kind_(Kind::Data)
    {
        new (&u_.data) vemo::Data(std::move(data));
    }
    Value(vemo::Date date) noexcept
        : kind_(Kind::Date)
    {
        new (&u_.date) vemo::Date(date);
    }
    Value(vemo::List list) noexcept
        : kind_(Kind::List)
    {
        new (&u_.list) vemo::List(std::move(list));
    }
    // Defined below DictionaryEntry: moving a Dictionary needs the complete entry type.
    Value(vemo::Dictionary dictionary) noexcept;

    // Builds the held alternative in place from `args`, as std::variant does:
    // Value(std::in_place_type<std::string>, data, size).
    template <typename T, typename... Args> explicit Value(std::in_place_type_t<T>, Args&&... args)
    {
        new (&member<T>()) T(std::forward<Args>(args)...);
        kind_ = kindOf<T>();
    }

    Value(const Value& other);
    Value(Value&& other) noexcept { takeFrom(other); }
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept
    {
        if (this != &other) {
            // Through a temporary: `other` may live inside this value (a list element, say).
            Value moved(std::move(other));
            destroy();
            takeFrom(moved);
        }
        return *this;
    }
    ~Value() { destroy(); }

    // The one shared null value, for functions that return a reference to "nothing there".
    static const Value& null() noexcept;

    Kind kind() const noexcept { return kind_; }
    // "Null", "Boolean", "Number", "Text", "Data", "Date", "List", "Dictionary".
    static const char* kindName(Kind kind) noexcept;
    const char* kindName() const noexcept { return kindName(kind()); }

    bool isNull() const noexcept { return kind() == Kind::Null; }
    bool isBoolean() const noexcept { return kind() == Kind::Boolean; }
    bool isNumber() const noexcept { return kind() == Kind::Number; }
    bool isText() const noexcept { return kind() == Kind::Text; }
    bool isData() const noexcept { return kind() == Kind::Data; }
    bool isDate() const noexcept { return kind() == Kind::Date; }
    bool isList() const noexcept { return kind() == Kind::List; }
    bool isDictionary() const noexcept { return kind() == Kind::Dictionary; }
    bool isContainer() const noexcept { return isList() || isDictionary(); }

    // Typed access: a pointer to the held alternative, or nullptr when the value is of another kind.
    const bool* boolean() const noexcept { return isBoolean() ? &u_.boolean : nullptr; }
    const Decimal* number() const noexcept { return isNumber() ? &u_.number : nullptr; }
    const std::string* text() const noexcept { return isText() ? &u_.text : nullptr; }
    const vemo::Data* data() const noexcept { return isData() ? &u_.data : nullptr; }
    const vemo::Date* date() const noexcept { return isDate() ? &u_.date : nullptr; }
    const vemo::List* list() const noexcept { return isList() ? &u_.list : nullptr; }
    const vemo::Dictionary* dictionary() const noexcept { return isDictionary() ? &u_.dictionary : nullptr; }
    bool* boolean() noexcept { return isBoolean() ? &u_.boolean : nullptr; }
    Decimal* number() noexcept { return isNumber() ? &u_.number : nullptr; }
    std::string* text() noexcept { return isText() ? &u_.text : nullptr; }
    vemo::Data* data() noexcept { return isData() ? &u_.data : nullptr; }
    vemo::Date* date() noexcept { return isDate() ? &u_.date : nullptr; }
    vemo::List* list() noexcept { return isList() ? &u_.list : nullptr; }
    vemo::Dictionary* dictionary() noexcept { return isDictionary() ? &u_.dictionary : nullptr; }

    // Dictionary member lookup; nullptr when this is not a dictionary or the key is absent.
    const Value* find(std::string_view key) const noexcept;

    friend bool operator==(const Value& a, const Value& b);

private:
    // A hand-made variant rather than std::variant: moves and destruction are the bulk of
    // building and freeing large trees, and a switch the compiler sees through is far cheaper
    // than dispatch through tables of functions.
    union Storage {
        Storage() noexcept { }
        ~Storage() { }
        bool boolean;
        Decimal number;
        std::string text;
        vemo::Data data;
        vemo::Date date;
        vemo::List list;
        vemo::Dictionary dictionary;
    };

    template <typename T> static constexpr Kind kindOf()
    {
        if constexpr (std::is_same_v<T, bool>)
            return Kind::Boolean;
        else if constexpr (std::is_same_v<T, Decimal>)
            return Kind::Number;
        else if constexpr (std::is_same_v<T, std::string>)
            return Kind::Text;
        else if constexpr (std::is_same_v<T, vemo::Data>)
            return Kind::Data;
        else if constexpr (std::is_same_v<T, vemo::Date>)
            return Kind::Date;
        else if constexpr (std::is_same_v<T, vemo::List>)
            return Kind::List;
        else {
            static_assert(std::is_same_v<T, vemo::Dictionary>, "not a kind of Value");
            return Kind::Dictionary;
        }
    }
    template <typename T> T& member() noexcept
    {
        if constexpr (std::is_same_v<T, bool>)
            return u_.boolean;
        else if constexpr (std::is_same_v<T, Decimal>)
            return u_.number;
        else if constexpr (std::is_same_v<T, std::string>)
            return u_.text;
        else if constexpr (std::is_same_v<T, vemo::Data>)
            return u_.data;
        else if constexpr (std::is_same_v<T, vemo::Date>)
            return u_.date;
        else if constexpr (std::is_same_v<T, vemo::List>)
            return u_.list;
        else
            return u_.dictionary;
    }

    // Moves the contents of `other` into this value, which holds nothing, and leaves `other` null.
    void takeFrom(Value& other) noexcept;
    // Destroys the contents and leaves the value null.
    void destroy() noexcept;
    // Destroys the children of a non-empty list or dictionary without letting the recursion grow
    // with the nesting depth, so that trees nested 100,000 levels deep are freed in bounded stack.
    void releaseContainer() noexcept;

    Storage u_;
    Kind kind_ = Kind::Null;
};

struct DictionaryEntry {
    std::string key;
    Value value;

    DictionaryEntry() = default;
    // Builds both members in place from whatever they can be made of (a key from a string view
    // wrapper, say), so that emplace_back into an entry vector copies nothing twice.
    template <typename Key, typename Member>
    DictionaryEntry(Key&& k, Member&& v)
        : key(std::forward<Key>(k))
        , value(std::forward<Member>(v))
    {
    }

    friend bool operator==(const DictionaryEntry&, const DictionaryEntry&) = default;
};

inline Value::Value(vemo::Dictionary dictionary) noexcept
    : kind_(Kind::Dictionary)
{
    new (&u_.dictionary) vemo::Dictionary(std::move(dictionary));
}

// Defined here, once DictionaryEntry is complete: they destroy and move its vector.
inline Dictionary::Dictionary(Dictionary&& other) noexcept = default;
inline Dictionary& Dictionary::operator=(Dictionary&& other) noexcept = default;
inline Dictionary::~Dictionary() = default;

inline Dictionary Dictionary::fromUniqueEntries(Entries entries) noexcept
{
    Dictionary d;
    d.entries_ = std::move(entries);
    d.rebuildIndex();
    return d;
}

inline Dictionary::iterator Dictionary::begin() noexcept
{
    return entries_.begin();
}
inline Dictionary::iterator Dictionary::end() noexcept
{
    return entries_.end();
}
inline Dictionary::const_iterator Dictionary::begin() const noexcept
{
    return entries_.begin();
}
inline Dictionary::const_iterator Dictionary::end() const noexcept
{
    return entries_.end();
}
inline std::size_t Dictionary::size() const noexcept
{
    return entries_.size();
}
inline bool Dictionary::empty() const noexcept
{
    return entries_.empty();
}

inline void Value::takeFrom(Value& other) noexcept
{
    switch (other.kind_) {
    case Kind::Null:
        return;
    case Kind::Boolean:
        u_.boolean = other.u_.boolean;
        break;
    case Kind::Number:
        new (&u_.number) Decimal(std::move(other.u_.number));
        other.u_.number.~Decimal();
        break;
    case Kind::Text:
        new (&u_.text) std::string(std::move(other.u_.text));
        other.u_.text.~basic_string();
        break;
    case Kind::Data:
        new (&u_.data) vemo::Data(std::move(other.u_.data));
        other.u_.data.~vector();
        break;
    case Kind::Date:
        new (&u_.date) vemo::Date(other.u_.date);
        break;
    case Kind::List:
        new (&u_.list) vemo::List(std::move(other.u_.list));
        other.u_.list.~vector();
        break;
    case Kind::Dictionary:
        new (&u_.dictionary) vemo::Dictionary(std::move(other.u_.dictionary));
        other.u_.dictionary.~Dictionary();
        break;
    }
    kind_ = other.kind_;
    other.kind_ = Kind::Null;
}

inline void Value::destroy() noexcept
{
    switch (kind_) {
    case Kind::Null:
    case Kind::Boolean:
    case Kind::Date:
        break;
    case Kind::Number:
        u_.number.~Decimal();
        break;
    case Kind::Text:
        u_.text.~basic_string();
        break;
    case Kind::Data:
        u_.data.~vector();
        break;
    case Kind::List:
        if (!u_.list.empty())
            releaseContainer();
        u_.list.~vector();
        break;
    case Kind::Dictionary:
        if (!u_.dictionary.empty())
            releaseContainer();
        u_.dictionary.~Dictionary();
        break;
    }
    kind_ = Kind::Null;
}

} // namespace vemo

#pragma once

#include "vemo/core/Date.h"
#include "vemo/core/Decimal.h"
#include "vemo/core/ShortText.h"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vemo {

class Value;
struct DictionaryEntry;
struct DictionaryMember;

namespace detail {

// Storage for the elements of lists and the entries of dictionaries comes from a small per-thread
// cache of freed blocks (at most 4 MiB a thread, given back when the thread ends) before it falls
// back to operator new: a program that parses and frees documents over and over, or a parser that
// allocates one block per JSON array or object, would otherwise spend much of its time in the
// general-purpose allocator. A block may be freed on any thread.
void* allocateBlock(std::size_t bytes);
void deallocateBlock(void* block, std::size_t bytes) noexcept;

} // namespace detail

using Data = std::vector<std::uint8_t>;

// An ordered list of values: the part of std::vector's interface that lists are used through, in
// 16 bytes (a pointer and two 32-bit counts), so that a Value holding a list stays small. At most
// 2^32 - 1 elements. Iterators are plain pointers; they and references to elements are invalidated
// by any change of size beyond the capacity, and by insert and erase from their position on.
class List {
public:
    using value_type = Value;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = Value&;
    using const_reference = const Value&;
    using pointer = Value*;
    using const_pointer = const Value*;
    using iterator = Value*;
    using const_iterator = const Value*;

    List() noexcept = default;
    List(std::initializer_list<Value> values);
    explicit List(size_type count);
    List(size_type count, const Value& value);
    template <std::input_iterator Iterator> List(Iterator first, Iterator last);
    List(const List& other);
    List(List&& other) noexcept
        : data_(std::exchange(other.data_, nullptr))
        , size_(std::exchange(other.size_, 0))
        , capacity_(std::exchange(other.capacity_, 0))
    {
    }
    List& operator=(const List& other);
    List& operator=(List&& other) noexcept;
    ~List() { release(); }

    size_type size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    size_type capacity() const noexcept { return capacity_; }
    static constexpr size_type max_size() noexcept { return UINT32_MAX; }
    void reserve(size_type count);
    void clear() noexcept;
    void resize(size_type count);

    iterator begin() noexcept { return data_; }
    iterator end() noexcept;
    const_iterator begin() const noexcept { return data_; }
    const_iterator end() const noexcept;
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }
    Value* data() noexcept { return data_; }
    const Value* data() const noexcept { return data_; }

    Value& operator[](size_type i) noexcept;
    const Value& operator[](size_type i) const noexcept;
    // Throws std::out_of_range past the end.
    Value& at(size_type i);
    const Value& at(size_type i) const;
    Value& front() noexcept { return (*this)[0]; }
    const Value& front() const noexcept { return (*this)[0]; }
    Value& back() noexcept { return (*this)[size_ - 1]; }
    const Value& back() const noexcept { return (*this)[size_ - 1]; }

    void push_back(const Value& value);
    void push_back(Value&& value);
    // `args` may refer to an element of this list.
    template <typename... Args> Value& emplace_back(Args&&... args);
    void pop_back() noexcept;
    iterator insert(const_iterator position, Value value);
    iterator erase(const_iterator position);
    iterator erase(const_iterator first, const_iterator last);

    friend bool operator==(const List& a, const List& b);

private:
    // Moves the elements into a block of `capacity` elements, building the element `made` at
    // position size_ of the new block first when given.
    template <typename Make> Value& reallocate(size_type capacity, Make&& make);
    size_type grownCapacity() const;
    void release() noexcept;

    Value* data_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = 0;
};

// A dictionary from text keys to values that keeps the order in which keys were first added.
// Setting a key that is already present replaces its value in place. Lookups are linear for small
// dictionaries and go through a hash index once a dictionary has room for more than a few
// entries; the index is kept up to date by every change, so that lookups write nothing and any
// number of threads may read one dictionary at the same time. Like List, it is 16 bytes, with the
// entries and the index in one block; iterators are plain pointers to the entries.
class Dictionary {
public:
    using iterator = DictionaryEntry*;
    using const_iterator = const DictionaryEntry*;

    Dictionary() noexcept = default;
    Dictionary(std::initializer_list<DictionaryEntry> entries);
    Dictionary(const Dictionary& other);
    Dictionary(Dictionary&& other) noexcept
        : entries_(std::exchange(other.entries_, nullptr))
        , size_(std::exchange(other.size_, 0))
        , capacity_(std::exchange(other.capacity_, 0))
    {
    }
    Dictionary& operator=(const Dictionary& other);
    Dictionary& operator=(Dictionary&& other) noexcept;
    ~Dictionary() { release(); }

    // Builds a dictionary of the members in order in one pass, moving their values out (the
    // members are left with null values); a key given twice keeps its first position and its last
    // value, as with set(). This is how parsers build their objects.
    static Dictionary fromMembers(std::span<DictionaryMember> members);

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    // Makes room for `count` entries, so that adding up to that many allocates nothing.
    void reserve(std::size_t count);
    void clear() noexcept;

    iterator begin() noexcept { return entries_; }
    iterator end() noexcept;
    const_iterator begin() const noexcept { return entries_; }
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
    // The hash index follows the entries in their block when the capacity is above this: an
    // open-addressing table of 32-bit slots, each an entry position + 1, or 0 when free.
    static constexpr std::size_t kLinearLimit = 12;
    static std::size_t slotCount(std::size_t capacity) noexcept;
    static std::size_t blockBytes(std::size_t capacity) noexcept;
    std::uint32_t* indexSlots() const noexcept;
    std::ptrdiff_t indexOf(std::string_view key) const noexcept;
    void insertSlot(std::size_t hash, std::size_t position) noexcept;
    void rebuildIndex() noexcept;
    void reallocate(std::size_t capacity);
    void release() noexcept;

    DictionaryEntry* entries_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = 0;
};

// The value variant shared by the JSON library, the settings store, archives and the network
// clients: null, boolean, exact decimal number, text (UTF-8), data (bytes), date, list and
// dictionary. Values are regular: copies are deep, == compares contents. A value that has been
// moved from is null.
//
// A value is 24 bytes: texts and numbers of up to 22 bytes are held inline, lists and dictionaries
// are a pointer and two counts, and data (rare in documents) is held in a block of its own. Parsed
// documents are mostly small values, so this keeps a parsed tree within a small multiple of its
// text.
class Value {
public:
    enum class Kind : std::uint8_t { Null, Boolean, Number, Text, Data, Date, List, Dictionary };

    Value() noexcept { }
    Value(std::nullptr_t) noexcept { }
    Value(bool b) noexcept { construct<bool>(b); }
    Value(Decimal number) noexcept { construct<Decimal>(std::move(number)); }
    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>) Value(T number)
        : Value(Decimal(number))
    {
    }
    Value(double number)
        : Value(Decimal(number))
    {
    }
    Value(std::string_view text) { construct<std::string>(text); }
    Value(const std::string& text)
        : Value(std::string_view(text))
    {
    }
    Value(const char* text)
        : Value(std::string_view(text))
    {
    }
    Value(vemo::Data data) { construct<vemo::Data>(std::move(data)); }
    Value(vemo::Date date) noexcept { construct<vemo::Date>(date); }
    Value(vemo::List list) noexcept { construct<vemo::List>(std::move(list)); }
    Value(vemo::Dictionary dictionary) noexcept { construct<vemo::Dictionary>(std::move(dictionary)); }

    // Builds the held alternative in place from `args`, as std::variant does:
    // Value(std::in_place_type<std::string>, data, size). Texts are made from whatever a
    // std::string_view (or else a std::string) can be made of.
    template <typename T, typename... Args> explicit Value(std::in_place_type_t<T>, Args&&... args)
    {
        construct<T>(std::forward<Args>(args)...);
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

    // Typed access: a pointer to the held alternative, or nullptr when the value is of another
    // kind. A text is seen through a view, valid while the value is neither changed nor moved;
    // nothing when the value is not a text.
    const bool* boolean() const noexcept { return isBoolean() ? &as<bool>() : nullptr; }
    const Decimal* number() const noexcept { return isNumber() ? &as<Decimal>() : nullptr; }
    std::optional<std::string_view> text() const noexcept
    {
        return isText() ? std::optional<std::string_view>(as<detail::ShortText>().view()) : std::nullopt;
    }
    const vemo::Data* data() const noexcept { return isData() ? as<DataBox>().get() : nullptr; }
    const vemo::Date* date() const noexcept { return isDate() ? &as<vemo::Date>() : nullptr; }
    const vemo::List* list() const noexcept { return isList() ? &as<vemo::List>() : nullptr; }
    const vemo::Dictionary* dictionary() const noexcept { return isDictionary() ? &as<vemo::Dictionary>() : nullptr; }
    bool* boolean() noexcept { return isBoolean() ? &as<bool>() : nullptr; }
    Decimal* number() noexcept { return isNumber() ? &as<Decimal>() : nullptr; }
    vemo::Data* data() noexcept { return isData() ? as<DataBox>().get() : nullptr; }
    vemo::Date* date() noexcept { return isDate() ? &as<vemo::Date>() : nullptr; }
    vemo::List* list() noexcept { return isList() ? &as<vemo::List>() : nullptr; }
    vemo::Dictionary* dictionary() noexcept { return isDictionary() ? &as<vemo::Dictionary>() : nullptr; }
    // The bytes of a text, for changes in place that keep its length (wiping a secret before the
    // value goes, say); empty when the value is not a text.
    std::span<char> textBytes() noexcept { return isText() ? as<detail::ShortText>().bytes() : std::span<char>(); }

    // Dictionary member lookup; nullptr when this is not a dictionary or the key is absent.
    const Value* find(std::string_view key) const noexcept;

    friend bool operator==(const Value& a, const Value& b);

private:
    // Data is held through a pointer: a byte vector would make every value 8 bytes larger.
    using DataBox = std::unique_ptr<vemo::Data>;

    // The stored type of each kind: texts are held as ShortText, data as DataBox.
    template <typename T>
    using Stored = std::conditional_t<std::is_same_v<T, std::string>, detail::ShortText,
        std::conditional_t<std::is_same_v<T, vemo::Data>, DataBox, T>>;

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

    // The held alternative, built in place in storage_ by construct() (and the copy and move
    // constructors); as<S>() is only called with the stored type of the current kind.
    template <typename S> S& as() noexcept { return *std::launder(reinterpret_cast<S*>(storage_)); }
    template <typename S> const S& as() const noexcept { return *std::launder(reinterpret_cast<const S*>(storage_)); }
    // Builds the alternative of kind T from `args` in the storage of a value that holds nothing.
    template <typename T, typename... Args> void construct(Args&&... args)
    {
        if constexpr (std::is_same_v<T, std::string>) {
            if constexpr (std::is_constructible_v<std::string_view, Args&&...>)
                new (storage_) detail::ShortText(std::string_view(std::forward<Args>(args)...));
            else
                new (storage_) detail::ShortText(std::string(std::forward<Args>(args)...));
        } else if constexpr (std::is_same_v<T, vemo::Data>) {
            new (storage_) DataBox(std::make_unique<vemo::Data>(std::forward<Args>(args)...));
        } else {
            new (storage_) Stored<T>(std::forward<Args>(args)...);
        }
        kind_ = kindOf<T>();
    }
    // Moves the alternative of `other`, of stored type S, into this value, which holds nothing.
    template <typename S> void relocate(Value& other) noexcept
    {
        new (storage_) S(std::move(other.as<S>()));
        other.as<S>().~S();
    }

    // Moves the contents of `other` into this value, which holds nothing, and leaves `other` null.
    void takeFrom(Value& other) noexcept;
    // Destroys the contents and leaves the value null.
    void destroy() noexcept;
    // Destroys the children of a non-empty list or dictionary without letting the recursion grow
    // with the nesting depth, so that trees nested 100,000 levels deep are freed in bounded stack.
    void releaseContainer() noexcept;

    alignas(8) unsigned char storage_[23];
    Kind kind_ = Kind::Null;
};

static_assert(sizeof(Value) == 24);

struct DictionaryEntry {
    std::string key;
    Value value;

    DictionaryEntry() = default;
    // Builds both members in place from whatever they can be made of (a key from a string view
    // wrapper, say), so that nothing is copied twice.
    template <typename Key, typename Member>
    DictionaryEntry(Key&& k, Member&& v)
        : key(std::forward<Key>(k))
        , value(std::forward<Member>(v))
    {
    }

    friend bool operator==(const DictionaryEntry&, const DictionaryEntry&) = default;
};

// A member of a dictionary in the making (see Dictionary::fromMembers): its key as a view, whose
// text the maker keeps alive, and its value.
struct DictionaryMember {
    explicit DictionaryMember(std::string_view k, Value v = {}) noexcept
        : key(k)
        , value(std::move(v))
    {
    }

    std::string_view key;
    Value value;
};

inline List::iterator List::end() noexcept
{
    return data_ + size_;
}
inline List::const_iterator List::end() const noexcept
{
    return data_ + size_;
}
inline Value& List::operator[](size_type i) noexcept
{
    return data_[i];
}
inline const Value& List::operator[](size_type i) const noexcept
{
    return data_[i];
}
inline Dictionary::iterator Dictionary::end() noexcept
{
    return entries_ + size_;
}
inline Dictionary::const_iterator Dictionary::end() const noexcept
{
    return entries_ + size_;
}

template <std::input_iterator Iterator> List::List(Iterator first, Iterator last)
{
    // Move iterators are only input iterators in C++20, yet their distance is known.
    if constexpr (std::forward_iterator<Iterator> || std::sized_sentinel_for<Iterator, Iterator>) {
        reserve(static_cast<size_type>(std::ranges::distance(first, last)));
        // Room is made: no check per element. Moves cannot fail, so the count is kept in a local
        // (which the stores of the elements cannot touch); copies can, so size_ counts what is
        // built, for the destructor.
        if constexpr (std::is_nothrow_constructible_v<Value, std::iter_reference_t<Iterator>>) {
            Value* at = data_;
            for (; first != last; ++first, ++at)
                new (at) Value(*first);
            size_ = static_cast<std::uint32_t>(at - data_);
        } else {
            for (; first != last; ++first) {
                new (data_ + size_) Value(*first);
                ++size_;
            }
        }
    } else {
        for (; first != last; ++first)
            emplace_back(*first);
    }
}

template <typename Make> Value& List::reallocate(size_type capacity, Make&& make)
{
    auto* block = static_cast<Value*>(detail::allocateBlock(capacity * sizeof(Value)));
    Value* made = block + size_;
    try {
        make(made);
    } catch (...) {
        detail::deallocateBlock(block, capacity * sizeof(Value));
        throw;
    }
    for (Value *from = data_, *end = data_ + size_, *to = block; from != end; ++from, ++to) {
        new (to) Value(std::move(*from));
        from->~Value();
    }
    if (data_)
        detail::deallocateBlock(data_, capacity_ * sizeof(Value));
    data_ = block;
    capacity_ = static_cast<std::uint32_t>(capacity);
    return *made;
}

template <typename... Args> Value& List::emplace_back(Args&&... args)
{
    if (size_ == capacity_) {
        // Built in the new block before the old one goes: `args` may refer to an element.
        Value& made = reallocate(grownCapacity(), [&](Value* at) { new (at) Value(std::forward<Args>(args)...); });
        ++size_;
        return made;
    }
    Value* made = new (data_ + size_) Value(std::forward<Args>(args)...);
    ++size_;
    return *made;
}

inline void List::push_back(const Value& value)
{
    emplace_back(value);
}

inline void List::push_back(Value&& value)
{
    emplace_back(std::move(value));
}

inline void List::pop_back() noexcept
{
    data_[--size_].~Value();
}

inline void Value::takeFrom(Value& other) noexcept
{
    switch (other.kind_) {
    case Kind::Null:
        return;
    case Kind::Boolean:
        relocate<bool>(other);
        break;
    case Kind::Number:
        relocate<Decimal>(other);
        break;
    case Kind::Text:
        relocate<detail::ShortText>(other);
        break;
    case Kind::Data:
        relocate<DataBox>(other);
        break;
    case Kind::Date:
        relocate<vemo::Date>(other);
        break;
    case Kind::List:
        relocate<vemo::List>(other);
        break;
    case Kind::Dictionary:
        relocate<vemo::Dictionary>(other);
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
        as<Decimal>().~Decimal();
        break;
    case Kind::Text:
        as<detail::ShortText>().~ShortText();
        break;
    case Kind::Data:
        as<DataBox>().~DataBox();
        break;
    case Kind::List:
        if (!as<vemo::List>().empty())
            releaseContainer();
        as<vemo::List>().~List();
        break;
    case Kind::Dictionary:
        if (!as<vemo::Dictionary>().empty())
            releaseContainer();
        as<vemo::Dictionary>().~Dictionary();
        break;
    }
    kind_ = Kind::Null;
}

} // namespace vemo

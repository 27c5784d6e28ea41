#pragma once

#include "vemo/core/Date.h"
#include "vemo/core/Decimal.h"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vemo {

class Value;
struct DictionaryEntry;

using Data = std::vector<std::uint8_t>;
using List = std::vector<Value>;

// A dictionary from text keys to values that keeps the order in which keys were first added.
// Setting a key that is already present replaces its value in place. Lookups are linear for small
// dictionaries and go through a hash index once a dictionary grows past a few entries.
class Dictionary {
public:
    using iterator = std::vector<DictionaryEntry>::iterator;
    using const_iterator = std::vector<DictionaryEntry>::const_iterator;

    Dictionary();
    Dictionary(std::initializer_list<DictionaryEntry> entries);
    // Adopts entries whose keys are known to be distinct (the JSON parser checks this itself);
    // no check is made. Use set() for entries that may repeat a key.
    static Dictionary fromUniqueEntries(std::vector<DictionaryEntry> entries) noexcept;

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
    struct Index;
    std::ptrdiff_t indexOf(std::string_view key) const noexcept;
    void rebuildIndex() const;

    std::vector<DictionaryEntry> entries_;
    mutable std::unique_ptr<Index> index_;
};

// The value variant shared by the JSON library, the settings store, archives and the network
// clients: null, boolean, exact decimal number, text (UTF-8), data (bytes), date, list and
// dictionary. Values are regular: copies are deep, == compares contents.
class Value {
public:
    enum class Kind : std::uint8_t { Null, Boolean, Number, Text, Data, Date, List, Dictionary };

    Value() noexcept = default;
    Value(std::nullptr_t) noexcept { }
    Value(bool b) noexcept
        : v_(b)
    {
    }
    Value(Decimal number) noexcept
        : v_(std::move(number))
    {
    }
    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>) Value(T number)
        : v_(Decimal(number))
    {
    }
    Value(double number)
        : v_(Decimal(number))
    {
    }
    Value(std::string text) noexcept
        : v_(std::move(text))
    {
    }
    Value(std::string_view text)
        : v_(std::string(text))
    {
    }
    Value(const char* text)
        : v_(std::string(text))
    {
    }
    Value(vemo::Data data) noexcept
        : v_(std::move(data))
    {
    }
    Value(vemo::Date date) noexcept
        : v_(date)
    {
    }
    Value(vemo::List list) noexcept
        : v_(std::move(list))
    {
    }
    Value(vemo::Dictionary dictionary) noexcept
        : v_(std::move(dictionary))
    {
    }

    Value(const Value&) = default;
    Value(Value&&) noexcept = default;
    Value& operator=(const Value&) = default;
    Value& operator=(Value&&) noexcept = default;
    ~Value()
    {
        if (isContainer())
            releaseContainer();
    }

    // The one shared null value, for functions that return a reference to "nothing there".
    static const Value& null() noexcept;

    Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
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
    const bool* boolean() const noexcept { return std::get_if<bool>(&v_); }
    const Decimal* number() const noexcept { return std::get_if<Decimal>(&v_); }
    const std::string* text() const noexcept { return std::get_if<std::string>(&v_); }
    const vemo::Data* data() const noexcept { return std::get_if<vemo::Data>(&v_); }
    const vemo::Date* date() const noexcept { return std::get_if<vemo::Date>(&v_); }
    const vemo::List* list() const noexcept { return std::get_if<vemo::List>(&v_); }
    const vemo::Dictionary* dictionary() const noexcept { return std::get_if<vemo::Dictionary>(&v_); }
    bool* boolean() noexcept { return std::get_if<bool>(&v_); }
    Decimal* number() noexcept { return std::get_if<Decimal>(&v_); }
    std::string* text() noexcept { return std::get_if<std::string>(&v_); }
    vemo::Data* data() noexcept { return std::get_if<vemo::Data>(&v_); }
    vemo::Date* date() noexcept { return std::get_if<vemo::Date>(&v_); }
    vemo::List* list() noexcept { return std::get_if<vemo::List>(&v_); }
    vemo::Dictionary* dictionary() noexcept { return std::get_if<vemo::Dictionary>(&v_); }

    // Dictionary member lookup; nullptr when this is not a dictionary or the key is absent.
    const Value* find(std::string_view key) const noexcept;

    friend bool operator==(const Value& a, const Value& b);

private:
    // Destroys the children of a list or dictionary without letting the recursion grow with the
    // nesting depth, so that trees nested 100,000 levels deep are freed in bounded stack.
    void releaseContainer() noexcept;

    std::variant<std::monostate, bool, Decimal, std::string, vemo::Data, vemo::Date, vemo::List, vemo::Dictionary> v_;
};

struct DictionaryEntry {
    std::string key;
    Value value;

    friend bool operator==(const DictionaryEntry&, const DictionaryEntry&) = default;
};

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

} // namespace vemo

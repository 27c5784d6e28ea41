#pragma once

#include "vemo/core/Error.h"
#include "vemo/core/Result.h"
#include "vemo/core/Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vemo {

class ArchivedObject;

// One entry of a keyed archive: a typed scalar, a nested archived object, or a list or
// dictionary of entries. Integers and doubles are kept apart, as are booleans and numbers,
// so that what was encoded as one kind decodes as that kind.
class ArchiveValue {
public:
    enum class Kind : std::uint8_t { Integer, Boolean, Double, Text, Data, Date, Object, List, Dictionary };
    using List = std::vector<ArchiveValue>;
    using Dictionary = std::vector<std::pair<std::string, ArchiveValue>>; // in encoding order

    ArchiveValue(std::int64_t integer)
        : v_(integer)
    {
    }
    ArchiveValue(int integer)
        : v_(std::int64_t {integer})
    {
    }
    ArchiveValue(bool boolean)
        : v_(boolean)
    {
    }
    ArchiveValue(double number)
        : v_(number)
    {
    }
    ArchiveValue(std::string text)
        : v_(std::move(text))
    {
    }
    ArchiveValue(const char* text)
        : v_(std::string(text))
    {
    }
    ArchiveValue(vemo::Data data)
        : v_(std::move(data))
    {
    }
    ArchiveValue(vemo::Date date)
        : v_(date)
    {
    }
    ArchiveValue(ArchivedObject object);
    ArchiveValue(List list)
        : v_(std::move(list))
    {
    }
    ArchiveValue(Dictionary dictionary)
        : v_(std::move(dictionary))
    {
    }

    ArchiveValue(const ArchiveValue& other);
    ArchiveValue(ArchiveValue&&) noexcept = default;
    ArchiveValue& operator=(const ArchiveValue& other);
    ArchiveValue& operator=(ArchiveValue&&) noexcept = default;
    ~ArchiveValue();

    Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }

    const std::int64_t* integer() const noexcept { return std::get_if<std::int64_t>(&v_); }
    const bool* boolean() const noexcept { return std::get_if<bool>(&v_); }
    const double* number() const noexcept { return std::get_if<double>(&v_); }
    const std::string* text() const noexcept { return std::get_if<std::string>(&v_); }
    const vemo::Data* data() const noexcept { return std::get_if<vemo::Data>(&v_); }
    const vemo::Date* date() const noexcept { return std::get_if<vemo::Date>(&v_); }
    const ArchivedObject* object() const noexcept;
    const List* list() const noexcept { return std::get_if<List>(&v_); }
    const Dictionary* dictionary() const noexcept { return std::get_if<Dictionary>(&v_); }

    friend bool operator==(const ArchiveValue& a, const ArchiveValue& b);

private:
    std::variant<std::int64_t, bool, double, std::string, vemo::Data, vemo::Date, std::unique_ptr<ArchivedObject>, List,
        Dictionary>
        v_;
};

// An object as archived: the name of its class and its keyed entries, in the order encoded.
class ArchivedObject {
public:
    explicit ArchivedObject(std::string className)
        : className_(std::move(className))
    {
    }

    const std::string& className() const noexcept { return className_; }
    const std::vector<std::pair<std::string, ArchiveValue>>& entries() const noexcept { return entries_; }

    // Encoding. Encoding a key again replaces its earlier entry.
    void encode(const std::string& key, ArchiveValue value);

    // Decoding: the entry under the key, or nothing when it is absent or of another kind.
    const ArchiveValue* valueForKey(std::string_view key) const noexcept;
    bool containsValueForKey(std::string_view key) const noexcept { return valueForKey(key) != nullptr; }
    std::optional<std::int64_t> decodeInt64(std::string_view key) const;
    std::optional<bool> decodeBool(std::string_view key) const;
    std::optional<double> decodeDouble(std::string_view key) const; // integers widen to double
    const std::string* decodeText(std::string_view key) const;
    const vemo::Data* decodeData(std::string_view key) const;
    std::optional<vemo::Date> decodeDate(std::string_view key) const;
    const ArchivedObject* decodeObject(std::string_view key) const;
    const ArchiveValue::List* decodeList(std::string_view key) const;
    const ArchiveValue::Dictionary* decodeDictionary(std::string_view key) const;

    friend bool operator==(const ArchivedObject&, const ArchivedObject&) = default;

private:
    std::string className_;
    std::vector<std::pair<std::string, ArchiveValue>> entries_;
};

// Turns a root value (or nothing) into archive bytes and back. The bytes are JSON text naming
// the format and its version, so a reader can tell an archive from other data.
class KeyedArchive {
public:
    static constexpr const char* kErrorDomain = "org.vemo.KeyedArchive";
    enum ErrorCode : std::int64_t { NotAnArchive = 1, UnsupportedVersion = 2, Malformed = 3 };

    // An archive of nothing is valid: it reads back as nothing.
    static vemo::Data archivedData(const std::optional<ArchiveValue>& root);

    // The root value (nothing for an archive of nothing), or why the bytes are not a readable
    // archive.
    static vemo::Result<std::optional<ArchiveValue>> unarchive(const vemo::Data& bytes);
};

} // namespace vemo

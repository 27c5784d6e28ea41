/*
 * Converts a tree of ArchiveValue (integers, booleans, doubles, text, bytes, dates, named objects
 * with keyed entries, lists and dictionaries) to a JSON document and back. ArchivedObject keeps
 * its entries in insertion order, and its typed decode accessors return null or nullopt when a key
 * is missing or holds another kind. archivedData wraps toJson's tagged form of the root in a
 * format/version header. unarchive checks that header and hands the root to Decoder, which
 * rebuilds the values recursively and keeps the first error. Nested objects are owned through
 * unique_ptr, so copying a value deep-copies every object it contains.
 */
#include "vemo/platform/KeyedArchive.h"

#include "vemo/json/DBJsonConversions.h"
#include "vemo/json/DBJsonParser.h"
#include "vemo/platform/Base64.h"

#include <cmath>
#include <limits>

namespace vemo {

// ---- values -----------------------------------------------------------------------------------

ArchiveValue::ArchiveValue(ArchivedObject object)
    : v_(std::make_unique<ArchivedObject>(std::move(object)))
{
}

// unique_ptr cannot be copied, so a held object is cloned into a new ArchivedObject and every
// other alternative is copied as is. Copying a list therefore copies each object inside it,
// through this constructor again.
ArchiveValue::ArchiveValue(const ArchiveValue& other)
    : v_(std::visit(
        [](const auto& alternative) -> decltype(v_) {
            using T = std::decay_t<decltype(alternative)>;
            if constexpr (std::is_same_v<T, std::unique_ptr<ArchivedObject>>)
                return std::make_unique<ArchivedObject>(*alternative);
            else
                return alternative;
        },
        other.v_))
{
}

// Builds a deep copy through the copy constructor and assigns that temporary. The self check skips
// the copy for a = a.
ArchiveValue& ArchiveValue::operator=(const ArchiveValue& other)
{
    if (this != &other)
        *this = ArchiveValue(other);
    return *this;
}

ArchiveValue::~ArchiveValue() = default;

const ArchivedObject* ArchiveValue::object() const noexcept
{
    auto* held = std::get_if<std::unique_ptr<ArchivedObject>>(&v_);
    return held ? held->get() : nullptr;
}

// Objects are compared by content, because comparing the variants would compare unique_ptr
// addresses and make two separately built equal objects unequal. The other kinds use the variant's
// own equality, so a Double holding NaN is never equal to itself.
bool operator==(const ArchiveValue& a, const ArchiveValue& b)
{
    if (a.kind() != b.kind())
        return false;
    if (a.kind() == ArchiveValue::Kind::Object)
        return *a.object() == *b.object();
    return a.v_ == b.v_;
}

// ---- objects ----------------------------------------------------------------------------------

void ArchivedObject::encode(const std::string& key, ArchiveValue value)
{
    // A linear scan keeps insertion order. Re-encoding a key replaces its value in place, while a
    // new key is appended. For example, encoding a, b, then a again leaves the entries a (new
    // value), b.
    for (auto& entry : entries_) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    }
    entries_.emplace_back(key, std::move(value));
}

// Returns the first entry with this key, or nullptr. Every decode accessor below is built on it.
const ArchiveValue* ArchivedObject::valueForKey(std::string_view key) const noexcept
{
    for (const auto& entry : entries_) {
        if (entry.first == key)
            return &entry.second;
    }
    return nullptr;
}

// Gives nullopt both for a missing key and for a key of another kind. A Double 2.0, for example,
// is not converted.
std::optional<std::int64_t> ArchivedObject::decodeInt64(std::string_view key) const
{
    const ArchiveValue* value = valueForKey(key);
    if (value && value->integer())
        return *value->integer();
    return std::nullopt;
}

std::optional<bool> ArchivedObject::decodeBool(std::string_view key) const
{
    const ArchiveValue* value = valueForKey(key);
    if (value && value->boolean())
        return *value->boolean();
    return std::nullopt;
}

// Also accepts an Integer, so 3 decodes as 3.0. Integers above 2^53 in magnitude can lose
// precision in the cast.
std::optional<double> ArchivedObject::decodeDouble(std::string_view key) const
{
    const ArchiveValue* value = valueForKey(key);
    if (value && value->number())
        return *value->number();
    if (value && value->integer())
        return static_cast<double>(*value->integer());
    return std::nullopt;
}

const std::string* ArchivedObject::decodeText(std::string_view key) const
{
    const ArchiveValue* value = valueForKey(key);
    return value ? value->text() : nullptr;
}

const Data* ArchivedObject::decodeData(std::string_view key) const
{
    const ArchiveValue* value = valueForKey(key);
    return value ? value->data() : nullptr;
}

std::optional<Date> ArchivedObject::decodeDate(std::string_view key) const
{
    const ArchiveValue* value = valueForKey(key);
    if (value && value->date())
        return *value->date();
    return std::nullopt;
}

const ArchivedObject* ArchivedObject::decodeObject(std::string_view key) const
{
    const ArchiveValue* value = valueForKey(key);
    return value ? value->object() : nullptr;
}

const ArchiveValue::List* ArchivedObject::decodeList(std::string_view key) const
{
    const ArchiveValue* value = valueForKey(key);
    return value ? value->list() : nullptr;
}

const ArchiveValue::Dictionary* ArchivedObject::decodeDictionary(std::string_view key) const
{
    const ArchiveValue* value = valueForKey(key);
    return value ? value->dictionary() : nullptr;
}

// ---- bytes ------------------------------------------------------------------------------------
//
// {"format": "vemo.keyed-archive", "version": 1, "root": ENTRY or null}
// ENTRY is a one-member object naming its kind:
//   {"integer": 20} {"boolean": true} {"double": 1.5} (or "NaN", "Infinity", "-Infinity")
//   {"text": "..."} {"data": "<Base64>"} {"date": <seconds since 1970>}
//   {"object": {"class": "Name", "entries": {"key": ENTRY, ...}}}
//   {"list": [ENTRY, ...]} {"dictionary": {"key": ENTRY, ...}}

namespace {

// Written by archivedData and required by unarchive, which reports anything else as NotAnArchive.
constexpr const char* kFormat = "vemo.keyed-archive";
// The only version unarchive accepts. It must equal this exactly.
constexpr std::int64_t kVersion = 1;

// Declared ahead because toJson and entriesToJson call each other for nested objects and
// dictionaries.
Value toJson(const ArchiveValue& value);

Value entriesToJson(const std::vector<std::pair<std::string, ArchiveValue>>& entries)
{
    Dictionary members;
    members.reserve(entries.size());
    for (const auto& [key, entry] : entries)
        members.set(key, toJson(entry));
    return members;
}

Value toJson(const ArchiveValue& value)
{
    switch (value.kind()) {
    case ArchiveValue::Kind::Integer:
        return Dictionary {{"integer", *value.integer()}};
    case ArchiveValue::Kind::Boolean:
        return Dictionary {{"boolean", *value.boolean()}};
    // JSON has no NaN or infinity, so non-finite doubles are written as strings that
    // Decoder::value maps back.
    case ArchiveValue::Kind::Double: {
        double d = *value.number();
        if (std::isfinite(d))
            return Dictionary {{"double", d}};
        // The sign test only runs for infinities, since NaN is handled first. For example, -inf is
        // written as "-Infinity".
        return Dictionary {{"double", std::isnan(d) ? "NaN" : d < 0 ? "-Infinity" : "Infinity"}};
    }
    case ArchiveValue::Kind::Text:
        return Dictionary {{"text", *value.text()}};
    case ArchiveValue::Kind::Data:
        return Dictionary {{"data", base64Encode(*value.data())}};
    case ArchiveValue::Kind::Date:
        // A date is stored as a plain number of seconds since 1970 and read back with
        // Date(double).
        return Dictionary {{"date", value.date()->secondsSince1970()}};
    case ArchiveValue::Kind::Object:
        return Dictionary {{"object",
            Dictionary {
                {"class", value.object()->className()}, {"entries", entriesToJson(value.object()->entries())}}}};
    case ArchiveValue::Kind::List: {
        List elements;
        elements.reserve(value.list()->size());
        for (const ArchiveValue& element : *value.list())
            elements.push_back(toJson(element));
        return Dictionary {{"list", std::move(elements)}};
    }
    case ArchiveValue::Kind::Dictionary:
        return Dictionary {{"dictionary", entriesToJson(*value.dictionary())}};
    }
    // Reached only when kind is none of the enumerators. It yields a default Value.
    return Value();
}

// A recursive decoder that turns tagged JSON back into values. error keeps only the first failure.
// fail returns nullopt so that a caller can write return fail(...), and callers further up pass
// the nullopt on without overwriting that message.
struct Decoder {
    std::optional<Error> error;

    std::nullopt_t fail(std::string message)
    {
        if (!error)
            error = Error(KeyedArchive::kErrorDomain, KeyedArchive::Malformed, std::move(message));
        return std::nullopt;
    }

    // Decodes each member as a tagged entry and stops at the first member that fails. The error
    // was already recorded by the inner call.
    std::optional<std::vector<std::pair<std::string, ArchiveValue>>> entries(const Value& json)
    {
        const Dictionary* members = json.dictionary();
        if (!members)
            return fail("archive entries are not an object");
        std::vector<std::pair<std::string, ArchiveValue>> result;
        result.reserve(members->size());
        for (const auto& [key, member] : *members) {
            auto decoded = value(member);
            if (!decoded)
                return std::nullopt;
            result.emplace_back(key, std::move(*decoded));
        }
        return result;
    }

    std::optional<ArchiveValue> value(const Value& json)
    {
        const Dictionary* tagged = json.dictionary();
        // An entry must have exactly one member. Both {} and {"integer": 1, "text": "a"} are
        // rejected.
        if (!tagged || tagged->size() != 1)
            return fail("an archive entry is not a one-member object");
        const auto& [kind, content] = *tagged->begin();
        if (kind == "integer") {
            auto integer = content.number() ? content.number()->toInt64() : std::nullopt;
            if (!integer)
                return fail("an integer entry does not hold a 64-bit integer");
            return ArchiveValue(*integer);
        }
        if (kind == "boolean") {
            if (!content.boolean())
                return fail("a boolean entry does not hold true or false");
            return ArchiveValue(*content.boolean());
        }
        if (kind == "double") {
            if (content.number())
                return ArchiveValue(content.number()->toDouble());
            std::optional<std::string_view> special = content.text();
            if (special && *special == "NaN")
                return ArchiveValue(std::numeric_limits<double>::quiet_NaN());
            // Only these exact strings are accepted. "-Infinity" starts with '-' and gives
            // -HUGE_VAL, and "Infinity" gives HUGE_VAL.
            if (special && (*special == "Infinity" || *special == "-Infinity"))
                return ArchiveValue((*special)[0] == '-' ? -HUGE_VAL : HUGE_VAL);
            return fail("a double entry does not hold a number");
        }
        if (kind == "text") {
            if (!content.text())
                return fail("a text entry does not hold text");
            return ArchiveValue(std::string(*content.text()));
        }
        if (kind == "data") {
            auto bytes = content.text() ? base64Decode(*content.text()) : std::nullopt;
            if (!bytes)
                return fail("a data entry does not hold Base64 text");
            return ArchiveValue(std::move(*bytes));
        }
        if (kind == "date") {
            if (!content.number())
                return fail("a date entry does not hold a number");
            return ArchiveValue(Date(content.number()->toDouble()));
        }
        if (kind == "object") {
            const Value* className = content.find("class");
            const Value* members = content.find("entries");
            if (!className || !className->text() || !members)
                return fail("an object entry lacks its class or entries");
            auto decoded = entries(*members);
            if (!decoded)
                return std::nullopt;
            // Rebuilding through encode gives the object the same entry order and key rules as one
            // built in code.
            ArchivedObject object {std::string(*className->text())};
            for (auto& [key, entry] : *decoded)
                object.encode(key, std::move(entry));
            return ArchiveValue(std::move(object));
        }
        if (kind == "list") {
            const List* elements = content.list();
            if (!elements)
                return fail("a list entry does not hold an array");
            ArchiveValue::List result;
            result.reserve(elements->size());
            for (const Value& element : *elements) {
                auto decoded = value(element);
                if (!decoded)
                    return std::nullopt;
                result.push_back(std::move(*decoded));
            }
            return ArchiveValue(std::move(result));
        }
        if (kind == "dictionary") {
            auto decoded = entries(content);
            if (!decoded)
                return std::nullopt;
            return ArchiveValue(std::move(*decoded));
        }
        // An unknown tag fails the whole decode rather than being skipped, so one unrecognized
        // entry makes unarchive return Malformed.
        return fail("unknown archive entry kind \"" + kind + "\"");
    }
};

} // namespace

// An absent root is written as a default Value. If serialization fails, the result is empty Data,
// which unarchive reports as NotAnArchive because it holds no "format".
Data KeyedArchive::archivedData(const std::optional<ArchiveValue>& root)
{
    Dictionary archive {{"format", kFormat}, {"version", kVersion}, {"root", root ? toJson(*root) : Value()}};
    std::string text = JSONRepresentation(Value(std::move(archive))).value_or(std::string());
    return Data(text.begin(), text.end());
}

// Checks run in this order: parse and format, then version, then root. A parse failure and a wrong
// format both give NotAnArchive. A missing or null root is a success holding an empty optional,
// which is not an error.
Result<std::optional<ArchiveValue>> KeyedArchive::unarchive(const Data& bytes)
{
    DBJsonParser parser;
    std::string text(bytes.begin(), bytes.end());
    std::optional<Value> json = parser.objectWithString(text);
    const Value* format = json ? json->find("format") : nullptr;
    if (!format || !format->text() || *format->text() != kFormat)
        return Error(kErrorDomain, NotAnArchive, "The data is not a keyed archive");
    const Value* version = json->find("version");
    if (!version || !version->number() || version->number()->toInt64() != kVersion)
        return Error(kErrorDomain, UnsupportedVersion, "The keyed archive has a version this program cannot read");
    const Value* root = json->find("root");
    if (!root || root->isNull())
        return std::optional<ArchiveValue>();
    Decoder decoder;
    auto value = decoder.value(*root);
    // Every nullopt path in Decoder passes through fail, so error is set whenever value comes back
    // empty.
    if (!value)
        return *decoder.error;
    return std::optional<ArchiveValue>(std::move(*value));
}

} // namespace vemo

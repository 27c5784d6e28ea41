/*
 * Converts Values to and from a form that JSON can carry. tagForJson wraps what JSON cannot hold
 * in a one-member object whose key starts with '$': Data as Base64 text, a Date as seconds since
 * 1970, and non-finite numbers as text. A dictionary that already looks like such a tag is wrapped
 * in "$dictionary" so it comes back unchanged. untagFromJson reverses this recursively; a
 * malformed known tag gives an error in this domain, and an unknown '$' key stays an ordinary
 * dictionary.
 */
#include "vemo/platform/TaggedJson.h"

#include "vemo/platform/Base64.h"

#include <limits>

namespace vemo {
namespace {

constexpr const char* kDomain = "org.vemo.TaggedJson";

// Exactly one member with a '$' key: {"$x": 1} qualifies, {"$a": 1, "b": 2} does not.
bool looksLikeTag(const Dictionary& dictionary)
{
    return dictionary.size() == 1 && !dictionary.begin()->key.empty() && dictionary.begin()->key[0] == '$';
}

Value tag(const char* name, Value content)
{
    return Dictionary {{name, std::move(content)}};
}

} // namespace

Value tagForJson(const Value& value)
{
    switch (value.kind()) {
    case Value::Kind::Data:
        return tag("$data", base64Encode(*value.data()));
    case Value::Kind::Date:
        return tag("$date", value.date()->secondsSince1970());
    case Value::Kind::Number:
        // Finite numbers pass through unchanged; NaN and the infinities become text because JSON
        // has no literal for them.
        if (!value.number()->isFinite())
            return tag("$number", value.number()->toString());
        return value;
    case Value::Kind::List: {
        List list;
        list.reserve(value.list()->size());
        for (const Value& element : *value.list())
            list.push_back(tagForJson(element));
        return list;
    }
    case Value::Kind::Dictionary: {
        Dictionary dictionary;
        dictionary.reserve(value.dictionary()->size());
        for (const auto& [key, member] : *value.dictionary())
            dictionary.set(key, tagForJson(member));
        // Example: the dictionary {"$data": "abc"} becomes {"$dictionary": {"$data": "abc"}}, so
        // untagging gives the dictionary back instead of decoding bytes.
        if (looksLikeTag(dictionary))
            return tag("$dictionary", std::move(dictionary));
        return dictionary;
    }
    default:
        return value;
    }
}

// Lists and dictionaries are decoded element by element and stop at the first error; any other
// kind is returned as it is.
Result<Value> untagFromJson(const Value& json)
{
    auto fail = [](const std::string& message) { return Error(kDomain, 1, message); };
    if (const List* list = json.list()) {
        List result;
        result.reserve(list->size());
        for (const Value& element : *list) {
            auto decoded = untagFromJson(element);
            if (!decoded)
                return decoded.error();
            result.push_back(std::move(*decoded));
        }
        return Value(std::move(result));
    }
    const Dictionary* dictionary = json.dictionary();
    if (!dictionary)
        return json;

    // Used for plain dictionaries, for "$dictionary" content and for unknown tags, so each of
    // their members is untagged exactly once.
    auto decodeMembers = [](const Dictionary& members) -> Result<Value> {
        Dictionary result;
        result.reserve(members.size());
        for (const auto& [key, member] : members) {
            auto decoded = untagFromJson(member);
            if (!decoded)
                return decoded.error();
            result.set(key, std::move(*decoded));
        }
        return Value(std::move(result));
    };
    if (!looksLikeTag(*dictionary))
        return decodeMembers(*dictionary);

    const auto& [key, content] = *dictionary->begin();
    if (key == "$data") {
        std::optional<std::string_view> text = content.text();
        auto bytes = text ? base64Decode(*text) : std::nullopt;
        if (!bytes)
            return fail("\"$data\" does not hold Base64 text");
        return Value(std::move(*bytes));
    }
    if (key == "$date") {
        // Only a finite number of seconds is accepted; text or NaN fails.
        if (!content.number() || !content.number()->isFinite())
            return fail("\"$date\" does not hold a number of seconds");
        return Value(Date(content.number()->toDouble()));
    }
    if (key == "$number") {
        std::optional<std::string_view> text = content.text();
        if (!text || (*text != "NaN" && *text != "Infinity" && *text != "-Infinity"))
            return fail("\"$number\" does not hold NaN, Infinity or -Infinity");
        // Once the text is checked, its first character tells the three apart: 'N' for NaN, '-'
        // for negative infinity, and anything else for positive infinity.
        return Value(Decimal(text->front() == 'N' ? std::numeric_limits<double>::quiet_NaN()
                : text->front() == '-'            ? -std::numeric_limits<double>::infinity()
                                                  : std::numeric_limits<double>::infinity()));
    }
    // The content's members are decoded without checking its own tag shape, so a wrapped tag-like
    // dictionary comes back as a dictionary.
    if (key == "$dictionary") {
        if (!content.dictionary())
            return fail("\"$dictionary\" does not hold an object");
        return decodeMembers(*content.dictionary());
    }
    // Not one of our tags (a hand-edited file, say): an ordinary dictionary.
    return decodeMembers(*dictionary);
}

} // namespace vemo

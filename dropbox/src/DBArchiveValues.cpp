/*
 * Converts between the core Value tree and archive entries, recursing through lists and
 * dictionaries in both directions. The stored credential records in DBKeychain and the archived
 * account dictionary in DBMetadata both pass through these two functions. archiveValue always
 * gives an entry. valueFromArchive gives nothing for the whole tree as soon as any nested entry is
 * an archived object of a class other than "NSNull".
 */
#include "DBArchiveValues_p.h"

namespace vemo::detail {

ArchiveValue archiveValue(const Value& value)
{
    switch (value.kind()) {
    case Value::Kind::Null:
        return ArchivedObject("NSNull");
    case Value::Kind::Boolean:
        return *value.boolean();
    case Value::Kind::Number:
        // A number that converts to a signed 64-bit integer is stored as one; any other number
        // falls back to a double.
        if (auto integer = value.number()->toInt64())
            return *integer;
        return value.number()->toDouble();
    case Value::Kind::Text:
        return std::string(*value.text());
    case Value::Kind::Data:
        return *value.data();
    case Value::Kind::Date:
        return *value.date();
    case Value::Kind::List: {
        ArchiveValue::List list;
        list.reserve(value.list()->size());
        for (const Value& element : *value.list())
            list.push_back(archiveValue(element));
        return list;
    }
    case Value::Kind::Dictionary: {
        ArchiveValue::Dictionary dictionary;
        dictionary.reserve(value.dictionary()->size());
        // The dictionary's entries are appended in their own order, so the archive keeps the key
        // order.
        for (const auto& [key, element] : *value.dictionary())
            dictionary.emplace_back(key, archiveValue(element));
        return dictionary;
    }
    }
    // Fallback for a kind outside the cases above, archived like null.
    return ArchivedObject("NSNull");
}

std::optional<Value> valueFromArchive(const ArchiveValue& archived)
{
    switch (archived.kind()) {
    case ArchiveValue::Kind::Integer:
        return Value(*archived.integer());
    case ArchiveValue::Kind::Boolean:
        return Value(*archived.boolean());
    case ArchiveValue::Kind::Double:
        return Value(*archived.number());
    case ArchiveValue::Kind::Text:
        return Value(*archived.text());
    case ArchiveValue::Kind::Data:
        return Value(*archived.data());
    case ArchiveValue::Kind::Date:
        return Value(*archived.date());
    case ArchiveValue::Kind::Object:
        // Only "NSNull" maps back to a value (null); any other archived class fails the whole
        // conversion.
        if (archived.object()->className() == "NSNull")
            return Value();
        return std::nullopt;
    case ArchiveValue::Kind::List: {
        List list;
        for (const ArchiveValue& element : *archived.list()) {
            auto value = valueFromArchive(element);
            // One unconvertible element discards the entire list, and through the recursion the
            // entire enclosing record.
            if (!value)
                return std::nullopt;
            list.push_back(std::move(*value));
        }
        return Value(std::move(list));
    }
    case ArchiveValue::Kind::Dictionary: {
        Dictionary dictionary;
        for (const auto& [key, element] : *archived.dictionary()) {
            auto value = valueFromArchive(element);
            if (!value)
                return std::nullopt;
            dictionary.set(key, std::move(*value));
        }
        return Value(std::move(dictionary));
    }
    }
    // Fallback for an entry kind outside the cases above.
    return std::nullopt;
}

} // namespace vemo::detail

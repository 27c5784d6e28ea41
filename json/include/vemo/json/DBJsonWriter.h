#pragma once

#include "vemo/json/DBJsonBase.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vemo {

// Turns a DBJsonValue tree into JSON text, compact or in a human-readable layout (members and
// elements on lines of their own, indented by two spaces per level), with object keys optionally
// sorted. Numbers are written as their exact decimal text, so they read back as the same value.
//
// Lists, dictionaries, texts, booleans, finite numbers and null can be written. Data, dates,
// numbers that are not finite and texts that are not well-formed UTF-8 fail the whole call with
// records in the error trace; a dictionary key that is not well-formed UTF-8 fails with "JSON
// object key must be string". Nesting is walked with an explicit stack, so deep trees never
// exhaust the call stack. A writer serves one call at a time and may be reused.
class DBJsonWriter : public DBJsonBase {
public:
    DBJsonWriter();
    ~DBJsonWriter() override;

    bool sortKeys() const noexcept { return sortKeys_; }
    // Writes object members in ascending key order (by code point) instead of their own order.
    void setSortKeys(bool sortKeys) noexcept { sortKeys_ = sortKeys; }
    bool humanReadable() const noexcept { return humanReadable_; }
    void setHumanReadable(bool humanReadable) noexcept { humanReadable_ = humanReadable; }

    // Only a list or a dictionary at the top level; anything else fails with "Not valid type for
    // JSON". Nothing on failure.
    std::optional<std::string> stringWithObject(const DBJsonValue& value);
    // Any value that can be written. Nothing on failure.
    std::optional<std::string> stringWithFragment(const DBJsonValue& value);

    // Appends the text of the value to `output`; false after adding error records, in which case
    // `output` holds a partial text. Does not clear the trace.
    bool appendValue(const DBJsonValue& value, std::string& output);

    // The text of the value that stringWithFragment gives, handed to `sink` in pieces of about
    // kPieceBytes as it is written, so that the text of a large document is never held whole
    // beside its tree. False on failure, with the records in the error trace; the pieces handed
    // over before the failure stay handed over.
    using Sink = std::function<void(std::string_view piece)>;
    static constexpr std::size_t kPieceBytes = std::size_t {1} << 16;
    bool writeFragment(const DBJsonValue& value, const Sink& sink);

    // A line feed followed by two spaces per level of the current depth.
    std::string indent() const;

private:
    struct Frame;
    class Output;

    bool write(const DBJsonValue& root, std::string& output, const Sink* sink);
    bool appendString(std::string_view text, Output& out);
    bool fail(std::size_t openFrames);

    bool sortKeys_ = false;
    bool humanReadable_ = false;

    // Scratch reused between calls: the open containers and, with sortKeys, their sorted members.
    std::vector<Frame> frames_;
    std::vector<const DictionaryEntry*> sortedMembers_;
};

} // namespace vemo

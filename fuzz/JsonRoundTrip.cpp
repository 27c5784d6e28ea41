/*
 * Checks one JSON text against the parser and writer. A failed parse must leave a well-linked
 * error trace, and a successful one must come through compact and indented writing and reparsing
 * as the same value. checkTrace inspects the trace that a failing component holds.
 * checkJsonRoundTrip drives one parser and one writer through parse, write, reparse and rewrite,
 * and returns the first property that breaks as a message.
 */
#include "JsonRoundTrip.h"

#include "vemo/json/DBJsonParser.h"
#include "vemo/json/DBJsonWriter.h"

namespace vemo::fuzz {
namespace {

// Passes only when the trace is non-empty and its first record stands alone. Every record must
// also be in the JSON domain, carry a message, and link to the record just before it by both code
// and message.
std::optional<std::string> checkTrace(const DBJsonBase& component)
{
    if (!component.errorTrace() || component.errorTrace()->empty())
        return "a failure left no error records";
    const DBJsonErrorTrace& trace = *component.errorTrace();
    if (trace.front().underlying())
        return "the first record has an underlying error";
    for (std::size_t i = 0; i < trace.size(); ++i) {
        if (trace[i].domain() != DBJsonTraceDomain)
            return "a record of another domain: " + trace[i].domain();
        if (trace[i].localizedDescription().empty())
            return "a record without a message";
        if (i > 0
            && (!trace[i].underlying() || trace[i].underlying()->code() != trace[i - 1].code()
                || trace[i].underlying()->localizedDescription() != trace[i - 1].localizedDescription()))
            return "record " + std::to_string(i) + " does not link the record before it";
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> checkJsonRoundTrip(std::string_view input)
{
    DBJsonParser parser;
    // A limit of 0 means no limit, so deeply nested inputs are parsed instead of being rejected
    // with code 7.
    parser.setMaxDepth(0);
    std::optional<DBJsonValue> value = parser.fragmentWithString(input);
    if (!value)
        return checkTrace(parser);
    if (parser.errorTrace())
        return "a success left an error trace";

    // objectWithString must agree with fragmentWithString.
    std::optional<DBJsonValue> object = parser.objectWithString(input);
    // For "1" the fragment parse succeeds but objectWithString fails, while for "[1]" both
    // succeed. This call replaces the parser's trace, but the next parse clears it again.
    if (object.has_value() != value->isContainer())
        return "objectWithString disagrees with fragmentWithString";

    DBJsonWriter writer;
    // The writer needs the same unlimited depth, or trees that the parser accepted could fail here
    // on depth alone.
    writer.setMaxDepth(0);
    std::optional<std::string> compact = writer.stringWithFragment(*value);
    if (!compact)
        return "a parsed value could not be written";
    std::optional<DBJsonValue> again = parser.fragmentWithString(*compact);
    if (!again)
        return "the written text does not parse: " + *compact;
    if (!(*again == *value))
        return "the written text parses to another value: " + *compact;
    std::optional<std::string> compactAgain = writer.stringWithFragment(*again);
    // Comparing the optionals also catches a second write that fails where the first one
    // succeeded.
    if (compactAgain != compact)
        return "writing the value read back gives other text: " + *compact;

    // Only the value read back is compared, because this layout and key order differ from the
    // compact text.
    writer.setHumanReadable(true);
    writer.setSortKeys(true);
    std::optional<std::string> pretty = writer.stringWithFragment(*value);
    if (!pretty)
        return "a parsed value could not be written indented";
    std::optional<DBJsonValue> fromPretty = parser.fragmentWithString(*pretty);
    if (!fromPretty || !(*fromPretty == *value))
        return "the indented text does not read back as the same value: " + *pretty;
    return std::nullopt;
}

} // namespace vemo::fuzz

/*
 * Wraps one-shot parse and write calls around a fresh parser or writer with default settings.
 * Through logged, it writes the trace of any failure to the log before returning the empty result.
 */
#include "vemo/json/DBJsonConversions.h"

#include "vemo/core/Log.h"
#include "vemo/json/DBJsonParser.h"
#include "vemo/json/DBJsonWriter.h"

namespace vemo {
namespace {

template <typename Result> Result logged(Result result, const DBJsonBase& component, const char* operation)
{
    if (!result) {
        std::string line = operation;
        line += " failed. Error trace is: ";
        // An absent trace is described as "()" rather than skipped.
        line += DBJsonDescribeTrace(component.errorTrace().value_or(DBJsonErrorTrace {}));
        log(line);
    }
    return result;
}

} // namespace

std::optional<DBJsonValue> JSONValue(std::string_view text)
{
    DBJsonParser parser;
    // objectWithString rejects top-level scalars, so "1" returns nothing and logs a code 4 record.
    return logged(parser.objectWithString(text), parser, "-JSONValue");
}

std::optional<DBJsonValue> JSONFragmentValue(std::string_view text)
{
    DBJsonParser parser;
    return logged(parser.fragmentWithString(text), parser, "-JSONFragmentValue");
}

std::optional<std::string> JSONRepresentation(const DBJsonValue& value)
{
    DBJsonWriter writer;
    return logged(writer.stringWithObject(value), writer, "-JSONRepresentation");
}

std::optional<std::string> JSONFragment(const DBJsonValue& value)
{
    DBJsonWriter writer;
    return logged(writer.stringWithFragment(value), writer, "-JSONFragment");
}

} // namespace vemo

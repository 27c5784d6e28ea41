/*
 * Forwards parsing and writing to one owned parser and writer. On failure it copies the failing
 * component's trace into the facade, so callers read it from one place. The allowScalar overloads
 * choose the fragment or the object form. The overloads taking Error* receive the trace's last
 * record, which holds every earlier record as its underlying error.
 */
#include "vemo/json/DBJSON.h"

namespace vemo {

DBJSON::DBJSON()
{
    // The base constructor's setMaxDepth ran before the components existed; this one reaches them.
    setMaxDepth(kDefaultMaxDepth);
}

DBJSON::~DBJSON() = default;

// The base's own limit is left as it is; maxDepth() reads the parser's.
void DBJSON::setMaxDepth(unsigned maxDepth)
{
    parser_.setMaxDepth(maxDepth);
    writer_.setMaxDepth(maxDepth);
}

template <typename Result> Result DBJSON::finish(Result result, const DBJsonBase& component, Error* error)
{
    // Only a failure replaces the copied trace, so after a success errorTrace() still shows the
    // last failure.
    if (!result) {
        setErrorTrace(component.errorTrace());
        // For example, with objectWithString("1", &err) the parser's trace holds a single code 4
        // record, and err receives it.
        if (error && errorTrace() && !errorTrace()->empty())
            *error = errorTrace()->back();
    }
    return result;
}

std::optional<DBJsonValue> DBJSON::objectWithString(std::optional<std::string_view> input)
{
    return finish(parser_.objectWithString(input), parser_, nullptr);
}

std::optional<DBJsonValue> DBJSON::objectWithString(
    std::optional<std::string_view> input, bool allowScalar, Error* error)
{
    return finish(allowScalar ? parser_.fragmentWithString(input) : parser_.objectWithString(input), parser_, error);
}

std::optional<DBJsonValue> DBJSON::objectWithString(std::optional<std::string_view> input, Error* error)
{
    return objectWithString(input, false, error);
}

std::optional<DBJsonValue> DBJSON::fragmentWithString(std::optional<std::string_view> input, Error* error)
{
    return objectWithString(input, true, error);
}

std::optional<std::string> DBJSON::stringWithObject(const DBJsonValue& value)
{
    return finish(writer_.stringWithObject(value), writer_, nullptr);
}

std::optional<std::string> DBJSON::stringWithObject(const DBJsonValue& value, bool allowScalar, Error* error)
{
    return finish(allowScalar ? writer_.stringWithFragment(value) : writer_.stringWithObject(value), writer_, error);
}

std::optional<std::string> DBJSON::stringWithObject(const DBJsonValue& value, Error* error)
{
    return stringWithObject(value, false, error);
}

std::optional<std::string> DBJSON::stringWithFragment(const DBJsonValue& value, Error* error)
{
    return stringWithObject(value, true, error);
}

} // namespace vemo

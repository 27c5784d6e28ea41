/*
 * Defines an error type that carries a name and a reason, with what() giving "name: reason", and
 * raises it when a result is asked for the part it does not hold.
 */
#include "vemo/core/Exception.h"

#include "vemo/core/Result.h"

namespace vemo {

Exception::Exception(std::string name, std::string reason)
    : std::logic_error(name + ": " + reason)
    , name_(std::move(name))
    , reason_(std::move(reason))
{
}

namespace detail {

void throwResultMisuse(bool askedForValue)
{
    throw Exception("ResultAccessException",
        askedForValue ? "The value of a failed result was asked for"
                      : "The error of a successful result was asked for");
}

} // namespace detail

} // namespace vemo

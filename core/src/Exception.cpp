#include "vemo/core/Exception.h"

namespace vemo {

Exception::Exception(std::string name, std::string reason)
    : std::logic_error(name + ": " + reason)
    , name_(std::move(name))
    , reason_(std::move(reason))
{
}

} // namespace vemo

#pragma once

#include <stdexcept>
#include <string>

namespace vemo {

// Thrown for programming errors only (a call that can never succeed as written, such as signing
// with an unknown method). Runtime failures travel as vemo::Error values instead.
class Exception : public std::logic_error {
public:
    Exception(std::string name, std::string reason);

    const std::string& name() const noexcept { return name_; }
    const std::string& reason() const noexcept { return reason_; }

private:
    std::string name_;
    std::string reason_;
};

} // namespace vemo

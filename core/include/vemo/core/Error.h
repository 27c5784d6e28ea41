#pragma once

#include "vemo/core/Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vemo {

// A runtime failure: a domain naming who reports it, a signed code within that domain, a
// human-readable description, the error it follows from (if any) and further user-info entries.
// Errors are immutable values; copies share the chain of underlying errors.
class Error {
public:
    static constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescriptionKey";
    static constexpr const char* kUnderlyingErrorKey = "NSUnderlyingErrorKey";

    Error(std::string domain, std::int64_t code, std::string localizedDescription = {},
        std::shared_ptr<const Error> underlying = nullptr, Dictionary userInfo = {});
    Error(std::string domain, std::int64_t code, std::string localizedDescription, const Error& underlying,
        Dictionary userInfo = {});

    Error(const Error&) = default;
    Error(Error&&) noexcept = default;
    Error& operator=(const Error&) = default;
    Error& operator=(Error&&) noexcept = default;
    ~Error();

    const std::string& domain() const noexcept { return domain_; }
    std::int64_t code() const noexcept { return code_; }
    // Empty when the reporter gave none.
    const std::string& localizedDescription() const noexcept { return description_; }
    // nullptr when this error is the first cause.
    const Error* underlying() const noexcept { return underlying_.get(); }
    const std::shared_ptr<const Error>& underlyingPointer() const noexcept { return underlying_; }
    // Entries beyond the description and the underlying error.
    const Dictionary& userInfo() const noexcept { return userInfo_; }
    const Value* userInfoValue(std::string_view key) const noexcept { return userInfo_.find(key); }

    // "domain code description", the form used in log lines.
    std::string toString() const;

    // Same domain, code, description and user info, and equal underlying chains.
    friend bool operator==(const Error& a, const Error& b);

private:
    std::string domain_;
    std::int64_t code_;
    std::string description_;
    std::shared_ptr<const Error> underlying_;
    Dictionary userInfo_;
};

// An error as a Value, for what carries only Values (a notification's user info): the dictionary
// {"domain", "code", "NSLocalizedDescriptionKey" (when not empty), "userInfo" (when not empty),
// "NSUnderlyingErrorKey" (when there is one)}, where the underlying chain is one list of such
// dictionaries without their own "NSUnderlyingErrorKey", nearest cause first, so that long chains
// stay flat. errorFromValue reads that form back (an equal error) and gives nothing for any other.
Value errorValue(const Error& error);
std::optional<Error> errorFromValue(const Value& value);

} // namespace vemo

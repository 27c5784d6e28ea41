#include "vemo/core/Error.h"

namespace vemo {

Error::Error(std::string domain, std::int64_t code, std::string localizedDescription,
    std::shared_ptr<const Error> underlying, Dictionary userInfo)
    : domain_(std::move(domain))
    , code_(code)
    , description_(std::move(localizedDescription))
    , underlying_(std::move(underlying))
    , userInfo_(std::move(userInfo))
{
}

Error::Error(std::string domain, std::int64_t code, std::string localizedDescription, const Error& underlying,
    Dictionary userInfo)
    : Error(std::move(domain), code, std::move(localizedDescription), std::make_shared<const Error>(underlying),
        std::move(userInfo))
{
}

std::string Error::toString() const
{
    std::string text = domain_;
    text += ' ';
    text += std::to_string(code_);
    if (!description_.empty()) {
        text += ' ';
        text += description_;
    }
    return text;
}

bool operator==(const Error& a, const Error& b)
{
    if (a.domain_ != b.domain_ || a.code_ != b.code_ || a.description_ != b.description_
        || !(a.userInfo_ == b.userInfo_))
        return false;
    if (a.underlying_ == b.underlying_)
        return true;
    if (!a.underlying_ || !b.underlying_)
        return false;
    return *a.underlying_ == *b.underlying_;
}

} // namespace vemo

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

Error::~Error()
{
    // Plain destruction would recurse once per link of the chain.
    std::shared_ptr<const Error> next = std::move(underlying_);
    while (next && next.use_count() == 1) {
        std::shared_ptr<const Error> after = std::move(next->underlying_);
        next = std::move(after);
    }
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
    // Walks the two chains side by side rather than recursing, for the same reason as ~Error.
    for (const Error *x = &a, *y = &b;;) {
        if (x->domain_ != y->domain_ || x->code_ != y->code_ || x->description_ != y->description_
            || !(x->userInfo_ == y->userInfo_))
            return false;
        if (x->underlying_ == y->underlying_)
            return true;
        if (!x->underlying_ || !y->underlying_)
            return false;
        x = x->underlying_.get();
        y = y->underlying_.get();
    }
}

} // namespace vemo

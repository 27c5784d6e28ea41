#include "vemo/core/Error.h"

#include <utility>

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

namespace {

// While a destructor on this thread releases a chain: the slot where each link that the release
// frees leaves its own underlying error, for the releasing destructor to drop next.
constinit thread_local std::shared_ptr<const Error>* handOver = nullptr;

} // namespace

Error::~Error()
{
    // Plain destruction would recurse once per link, and chains of error traces can be many
    // thousands of links long. So a link that is freed while a chain is being released hands its
    // underlying error over instead of dropping it, and the releasing destructor drops the links
    // one after another. Whether a link is freed is left to the shared pointer's own count (asking
    // it for use_count() first would race with the other owners letting go on other threads).
    if (!underlying_)
        return;
    if (handOver && !*handOver) {
        *handOver = std::move(underlying_);
        return;
    }
    std::shared_ptr<const Error> next;
    std::shared_ptr<const Error>* outer = std::exchange(handOver, &next);
    std::shared_ptr<const Error> link = std::move(underlying_);
    while (link) {
        link.reset();
        link = std::move(next);
    }
    handOver = outer;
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

#include "vemo/core/Error.h"

#include <utility>
#include <vector>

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

namespace {

constexpr const char* kDomainKey = "domain";
constexpr const char* kCodeKey = "code";
constexpr const char* kUserInfoKey = "userInfo";

Dictionary linkValue(const Error& error)
{
    Dictionary d {{kDomainKey, error.domain()}, {kCodeKey, error.code()}};
    if (!error.localizedDescription().empty())
        d.set(Error::kLocalizedDescriptionKey, error.localizedDescription());
    if (!error.userInfo().empty())
        d.set(kUserInfoKey, error.userInfo());
    return d;
}

// One link without its underlying error, or nothing when the value is not one.
std::optional<Error> linkFromValue(const Value& value, std::shared_ptr<const Error> underlying)
{
    const Dictionary* d = value.dictionary();
    if (!d)
        return std::nullopt;
    const Value* domain = d->find(kDomainKey);
    const Value* code = d->find(kCodeKey);
    const Value* description = d->find(Error::kLocalizedDescriptionKey);
    const Value* userInfo = d->find(kUserInfoKey);
    std::optional<std::int64_t> number = code && code->number() ? code->number()->toInt64() : std::nullopt;
    if (!domain || !domain->text() || !number || (description && !description->text())
        || (userInfo && !userInfo->dictionary()))
        return std::nullopt;
    return Error(std::string(*domain->text()), *number, description ? std::string(*description->text()) : std::string(),
        std::move(underlying), userInfo ? *userInfo->dictionary() : Dictionary {});
}

} // namespace

Value errorValue(const Error& error)
{
    Dictionary d = linkValue(error);
    if (error.underlying()) {
        List chain;
        for (const Error* link = error.underlying(); link; link = link->underlying())
            chain.push_back(linkValue(*link));
        d.set(Error::kUnderlyingErrorKey, std::move(chain));
    }
    return d;
}

std::optional<Error> errorFromValue(const Value& value)
{
    std::shared_ptr<const Error> underlying;
    if (const Value* chain = value.find(Error::kUnderlyingErrorKey)) {
        if (!chain->list())
            return std::nullopt;
        const List& links = *chain->list();
        // Built from the first cause outwards, each link taking the one before as its underlying.
        for (auto it = links.end(); it != links.begin();) {
            --it;
            if ((*it).find(Error::kUnderlyingErrorKey))
                return std::nullopt;
            std::optional<Error> link = linkFromValue(*it, std::move(underlying));
            if (!link)
                return std::nullopt;
            underlying = std::make_shared<const Error>(std::move(*link));
        }
    }
    return linkFromValue(value, std::move(underlying));
}

} // namespace vemo

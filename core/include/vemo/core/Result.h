#pragma once

#include "vemo/core/Error.h"
#include "vemo/core/Exception.h"

#include <type_traits>
#include <utility>
#include <variant>

namespace vemo {

namespace detail {
[[noreturn]] void throwResultMisuse(bool askedForValue);
} // namespace detail

// The outcome of an operation that can fail at run time: either its value or the Error that
// explains why there is none. Asking a failed result for its value (or a successful one for its
// error) is a programming error and throws vemo::Exception "ResultAccessException".
//
//     auto bytes = readFile(path);
//     if (!bytes)
//         return bytes.error();
//     use(*bytes);
template <typename T> class [[nodiscard]] Result {
public:
    static_assert(!std::is_same_v<std::remove_cv_t<T>, Error>, "a Result cannot carry an Error as its value");

    Result(T value)
        : v_(std::in_place_index<0>, std::move(value))
    {
    }
    Result(Error error)
        : v_(std::in_place_index<1>, std::move(error))
    {
    }

    bool ok() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() &
    {
        check(true);
        return std::get<0>(v_);
    }
    const T& value() const&
    {
        check(true);
        return std::get<0>(v_);
    }
    T&& value() &&
    {
        check(true);
        return std::get<0>(std::move(v_));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // The value, or the fallback when this result is a failure.
    T valueOr(T fallback) const& { return ok() ? value() : std::move(fallback); }

    const Error& error() const
    {
        check(false);
        return std::get<1>(v_);
    }

private:
    void check(bool wantValue) const
    {
        if (ok() != wantValue)
            detail::throwResultMisuse(wantValue);
    }

    std::variant<T, Error> v_;
};

// An operation that gives nothing but success or an Error.
template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error)
        : error_(std::in_place_index<1>, std::move(error))
    {
    }

    bool ok() const noexcept { return error_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    const Error& error() const
    {
        if (ok())
            detail::throwResultMisuse(false);
        return std::get<1>(error_);
    }

private:
    std::variant<std::monostate, Error> error_;
};

} // namespace vemo

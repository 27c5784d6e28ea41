#pragma once

#include <memory>
#include <mutex>

namespace vemo {

namespace detail {
template <typename T> struct ProcessWideSlot {
    static inline std::once_flag once;
    static inline T* instance = nullptr;
};
} // namespace detail

// The process-wide instance of T, the one way the libraries make their shared state (default
// notification centre, settings store, keychain, hot-key registries, ...). It is made on first
// use, by `make` (which returns a std::unique_ptr<T>), thread-safely, and is never destroyed:
// detached background threads and other libraries' static destructors may still reach it while
// the process exits, and the system reclaims its memory anyway.
template <typename T, typename Make> T& processWide(Make make)
{
    using Slot = detail::ProcessWideSlot<T>;
    std::call_once(Slot::once, [&] { Slot::instance = std::unique_ptr<T>(make()).release(); });
    return *Slot::instance;
}

template <typename T> T& processWide()
{
    return processWide<T>([] { return std::make_unique<T>(); });
}

} // namespace vemo

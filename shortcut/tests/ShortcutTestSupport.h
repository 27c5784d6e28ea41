#pragma once

#include "ShortcutPlatform_p.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace vemo::testing {

// Puts a platform in place for the lifetime of a test and gives the previous one back afterwards.
class PlatformOverride {
public:
    explicit PlatformOverride(std::unique_ptr<detail::ShortcutPlatform> platform)
        : previous_(detail::setShortcutPlatform(std::move(platform)))
    {
    }
    ~PlatformOverride() { detail::setShortcutPlatform(std::move(previous_)); }
    PlatformOverride(const PlatformOverride&) = delete;
    PlatformOverride& operator=(const PlatformOverride&) = delete;

private:
    std::unique_ptr<detail::ShortcutPlatform> previous_;
};

// Sets or (with nullopt) removes environment variables for one scope.
class EnvironmentOverride {
public:
    EnvironmentOverride(std::initializer_list<std::pair<const char*, std::optional<std::string>>> values)
    {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
            set(name, value);
        }
    }
    ~EnvironmentOverride()
    {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            set(it->first, it->second);
    }
    EnvironmentOverride(const EnvironmentOverride&) = delete;
    EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

private:
    static void set(const char* name, const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }

    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// X tests run under scripts/test, which starts Xvfb; elsewhere they are skipped.
#define VEMO_REQUIRE_DISPLAY()                                                                                         \
    do {                                                                                                               \
        if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY"))                                                       \
            GTEST_SKIP() << "needs an X server (DISPLAY is not set)";                                                  \
    } while (false)

} // namespace vemo::testing

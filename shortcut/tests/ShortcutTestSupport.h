#pragma once

#include "ShortcutPlatform_p.h"
#include "vemo/testing/ScopedEnvironment.h"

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

using EnvironmentOverride = ScopedEnvironment;

// X tests run under scripts/test, which starts Xvfb; elsewhere they are skipped.
#define VEMO_REQUIRE_DISPLAY()                                                                                         \
    do {                                                                                                               \
        if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY"))                                                       \
            GTEST_SKIP() << "needs an X server (DISPLAY is not set)";                                                  \
    } while (false)

} // namespace vemo::testing

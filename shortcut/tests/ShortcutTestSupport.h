#pragma once

#include "ShortcutPlatform_p.h"
#include "vemo/shortcut/KeyCodes.h"
#include "vemo/shortcut/MASShortcut.h"
#include "vemo/testing/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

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

// A US layout for the keys the tests use, and the system shortcuts a test declares taken. Native
// key events are not translated.
class LayoutPlatform final : public detail::ShortcutPlatform {
public:
    std::set<std::pair<std::uint64_t, std::uint64_t>> systemShortcuts;

    std::string keyText(std::uint64_t keyCode) override
    {
        namespace kc = vemo::keycode;
        static const std::map<std::uint64_t, std::string> layout {
            {kc::A, "a"}, {kc::Q, "q"}, {kc::W, "w"}, {kc::Digit3, "3"}, {kc::Digit8, "8"}};
        auto text = layout.find(keyCode);
        return text == layout.end() ? std::string() : text->second;
    }
    std::optional<bool> isSystemWideShortcut(std::uint64_t keyCode, std::uint64_t flags) override
    {
        return systemShortcuts.contains({keyCode, flags});
    }
    std::uint64_t keyCodeForNativeKeyCode(std::uint32_t) override { return MASShortcut::kNoKey; }
    std::uint64_t modifierFlagsForNativeModifiers(std::uint32_t) override { return 0; }
};

// X tests run under scripts/test, which starts Xvfb; elsewhere they are skipped.
#define VEMO_REQUIRE_DISPLAY()                                                                                         \
    do {                                                                                                               \
        if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY"))                                                       \
            GTEST_SKIP() << "needs an X server (DISPLAY is not set)";                                                  \
    } while (false)

} // namespace vemo::testing

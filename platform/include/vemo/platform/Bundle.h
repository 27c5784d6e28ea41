#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vemo {

// What the application says about itself, fixed when it is built.
struct BundleInfo {
    std::string name; // "Vemo"
    std::string displayName; // the name shown to people
    std::string identifier; // reverse-domain identifier, the key for per-application stores
    std::string version; // full build version, e.g. "1.0.0"
    std::string shortVersion; // release version shown to people, e.g. "1.0"
};

const BundleInfo& mainBundle();

// The same values under the information keys "CFBundleName", "CFBundleDisplayName",
// "CFBundleIdentifier", "CFBundleVersion" and "CFBundleShortVersionString"; nothing for any
// other key.
std::optional<std::string> infoDictionaryValue(std::string_view key);

} // namespace vemo

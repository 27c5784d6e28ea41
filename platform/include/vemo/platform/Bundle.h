#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vemo {

// What the application says about itself. The libraries compile in no application's identity: the
// application registers its own at start-up, and settings and keychain items are filed under the
// identifier of whichever program uses the libraries.
struct BundleInfo {
    std::string name; // "Vemo"
    std::string displayName; // the name shown to people
    std::string identifier; // reverse-domain identifier, the key for per-application stores
    std::string version; // full build version, e.g. "1.0.0"
    std::string shortVersion; // release version shown to people, e.g. "1.0"
};

// Makes `info` the application's identity. Call it at start-up, before anything reads the identity
// (the settings store and keychain use it for their locations and names). References handed out
// by mainBundle() stay valid.
void registerMainBundle(BundleInfo info);

// The registered identity; without one, the executable's name stands for name and identifier and
// the version is empty.
const BundleInfo& mainBundle();

// The same values under the information keys "CFBundleName", "CFBundleDisplayName",
// "CFBundleIdentifier", "CFBundleVersion" and "CFBundleShortVersionString"; nothing for any
// other key.
std::optional<std::string> infoDictionaryValue(std::string_view key);

} // namespace vemo

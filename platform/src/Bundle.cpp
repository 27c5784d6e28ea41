#include "vemo/platform/Bundle.h"

// The values come from the build (platform/CMakeLists.txt), which takes the version from the
// project's own.
#ifndef VEMO_BUNDLE_NAME
#error "VEMO_BUNDLE_NAME and its companions must be defined by the build"
#endif

namespace vemo {

const BundleInfo& mainBundle()
{
    static const BundleInfo info {
        VEMO_BUNDLE_NAME,
        VEMO_BUNDLE_DISPLAY_NAME,
        VEMO_BUNDLE_IDENTIFIER,
        VEMO_BUNDLE_VERSION,
        VEMO_BUNDLE_SHORT_VERSION,
    };
    return info;
}

std::optional<std::string> infoDictionaryValue(std::string_view key)
{
    const BundleInfo& info = mainBundle();
    if (key == "CFBundleName")
        return info.name;
    if (key == "CFBundleDisplayName")
        return info.displayName;
    if (key == "CFBundleIdentifier")
        return info.identifier;
    if (key == "CFBundleVersion")
        return info.version;
    if (key == "CFBundleShortVersionString")
        return info.shortVersion;
    return std::nullopt;
}

} // namespace vemo

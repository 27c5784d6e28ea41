/*
 * Keeps one process-wide list of main-bundle identities, guarded by a mutex. mainBundle() answers
 * with the most recently registered identity. When none has been registered, it first registers
 * one built from the executable's short name, used as the name, display name and identifier, with
 * empty versions.
 */
#include "vemo/platform/Bundle.h"

#include "vemo/core/ProcessWide.h"

#include <cerrno>
#include <list>
#include <mutex>

namespace vemo {

namespace {

struct Registry {
    std::mutex mutex;
    // Every identity ever registered, so that references to earlier ones stay valid.
    std::list<BundleInfo> identities;
};

Registry& registry()
{
    return processWide<Registry>();
}

BundleInfo executableIdentity()
{
    std::string name = program_invocation_short_name;
    return BundleInfo {name, name, name, "", ""};
}

} // namespace

void registerMainBundle(BundleInfo info)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.identities.push_back(std::move(info));
}

const BundleInfo& mainBundle()
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.identities.empty())
        r.identities.push_back(executableIdentity());
    return r.identities.back();
}

// Keys other than the five listed give nothing.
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

#include "ZPVemo.h"

#include "vemo/core/Log.h"
#include "vemo/platform/Files.h"
#include "vemo/platform/UserDefaults.h"

#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>
#include <unistd.h>

namespace {

vemo::UserDefaults* overrideStore = nullptr;

// The text stored under `key`; nothing, said once in the log, for a value of another type.
std::optional<std::string> storedText(const char* key)
{
    std::optional<vemo::Value> stored = ZPVemo::userDefaults().objectForKey(key);
    if (!stored)
        return std::nullopt;
    if (std::optional<std::string_view> text = stored->text())
        return std::string(*text);
    static std::set<std::string> reported;
    if (reported.insert(key).second)
        vemo::log(std::string("The setting ") + key + " is a " + stored->kindName() + ", not a Text; it is ignored");
    return std::nullopt;
}

// The text stored under `key`, after registering `fallback` for it when there is none. A stored
// empty text is a value like any other and is kept.
std::string stringWithDefault(const char* key, const std::string& fallback)
{
    if (auto text = storedText(key))
        return *text;
    vemo::UserDefaults& store = ZPVemo::userDefaults();
    if (!store.objectForKey(key)) {
        vemo::Dictionary defaults;
        defaults.set(key, fallback);
        store.registerDefaults(defaults);
    }
    return storedText(key).value_or(fallback);
}

constexpr const char* kScreenCaptureToolName = "vemo-screencapture";

} // namespace

void ZPVemo::registerCaptureShortcutDefault()
{
    vemo::MASShortcut::setAllowsAnyHotkeyWithOptionModifier(true);
    vemo::Dictionary defaults;
    defaults.set(kCaptureShortcutKey, vemo::Value(defaultCaptureShortcut().data()));
    vemo::UserDefaults::standard().registerDefaults(defaults);
}

vemo::UserDefaults& ZPVemo::userDefaults()
{
    return overrideStore ? *overrideStore : vemo::UserDefaults::standard();
}

void ZPVemo::setUserDefaults(vemo::UserDefaults* store)
{
    overrideStore = store;
}

std::string ZPVemo::dropboxPath()
{
    return expandingTilde(stringWithDefault(kDropboxPathKey, vemo::homeDirectory() + "/Dropbox"));
}

std::string ZPVemo::expandingTilde(std::string_view path)
{
    if (path == "~" || path.starts_with("~/"))
        return vemo::homeDirectory() + std::string(path.substr(1));
    return std::string(path);
}

bool ZPVemo::isUserId(std::string_view userId)
{
    return !userId.empty() && std::all_of(userId.begin(), userId.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string ZPVemo::dropboxUserId()
{
    return stringWithDefault(kDropboxUserKey, "");
}

std::string ZPVemo::vemoFolder()
{
    return stringWithDefault(kVemoFolderKey, "Vemo");
}

std::string ZPVemo::vemoPath()
{
    std::string path = dropboxPath();
    std::string folder = vemoFolder();
    return path + "/Public/" + folder;
}

std::string ZPVemo::screenCaptureTool()
{
    if (auto tool = storedText(kScreenCaptureToolKey); tool && !tool->empty())
        return *tool;
    // The tool is installed beside the application; a build tree runs it from there too.
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        std::string beside = (self.parent_path() / kScreenCaptureToolName).string();
        if (::access(beside.c_str(), X_OK) == 0)
            return beside;
    }
    return kScreenCaptureToolName;
}

double ZPVemo::captureTimeLimit()
{
    if (auto stored = userDefaults().objectForKey(kCaptureTimeLimitKey); stored && stored->number()) {
        double seconds = stored->number()->toDouble();
        if (seconds > 0)
            return seconds;
    }
    return kDefaultCaptureTimeLimitSeconds;
}

std::string ZPVemo::publicLink(std::string_view userId, std::string_view folder, std::string_view fileName)
{
    // Everything but the unreserved characters of RFC 3986 is escaped, "/" included, so each value
    // stays one path segment.
    auto segment = [](std::string_view text) {
        return QUrl::toPercentEncoding(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())))
            .toStdString();
    };
    return std::string("https://") + kPublicContentHost + "/u/" + segment(userId) + "/" + segment(folder) + "/"
        + segment(fileName);
}

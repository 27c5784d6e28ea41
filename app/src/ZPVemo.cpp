#include "ZPVemo.h"

#include "vemo/platform/Files.h"
#include "vemo/platform/UserDefaults.h"

#include <QUrl>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace {

vemo::UserDefaults* overrideStore = nullptr;

// The value stored under `key`, after registering `fallback` for it when there is none. A stored
// empty text is a value like any other and is kept.
std::string stringWithDefault(const char* key, const std::string& fallback)
{
    vemo::UserDefaults& store = ZPVemo::userDefaults();
    if (!store.stringForKey(key)) {
        vemo::Dictionary defaults;
        defaults.set(key, fallback);
        store.registerDefaults(defaults);
    }
    return store.stringForKey(key).value_or(fallback);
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
    return stringWithDefault(kDropboxPathKey, vemo::homeDirectory() + "/Dropbox");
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
    if (auto tool = userDefaults().stringForKey(kScreenCaptureToolKey); tool && !tool->empty())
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

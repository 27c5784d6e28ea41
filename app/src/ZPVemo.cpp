/*
 * Reads the application's settings from a user-defaults store (the standard one, or one a test
 * sets) and derives from them the Dropbox and other-folder paths, the capture command, the capture
 * time limit and the links to captured files. Every text setting goes through storedText, which
 * returns text only and logs a value of another type once per key. stringWithDefault adds
 * registering a fallback in the store's registration layer. Links are made by checking a
 * template's placeholders and address with QUrl, then filling each placeholder with a
 * percent-encoded path segment.
 */
#include "ZPVemo.h"

#include "vemo/core/Log.h"
#include "vemo/platform/Files.h"
#include "vemo/platform/UserDefaults.h"

#include <QUrl>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <pwd.h>
#include <set>
#include <system_error>
#include <unistd.h>

namespace {

// Null means the standard store; the pointer is not owned, so a test clears it before destroying
// the store it names.
vemo::UserDefaults* overrideStore = nullptr;

// The text stored under `key`; nothing, said once in the log, for a value of another type.
std::optional<std::string> storedText(const char* key)
{
    std::optional<vemo::Value> stored = ZPVemo::userDefaults().objectForKey(key);
    if (!stored)
        return std::nullopt;
    if (std::optional<std::string_view> text = stored->text())
        return std::string(*text);
    // Shared by every store for the whole process, so a mistyped key is logged only the first time
    // any store shows it.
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
    // Registers only when nothing at all is stored; a number under vemoFolderKey stays, the second
    // read returns nothing, and "Vemo" comes back through value_or without being registered.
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
    // Goes to the standard store, not userDefaults(), so a test's own store never changes where
    // the hot key is kept.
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
    // With HOME=/home/a and nothing stored this gives /home/a/Dropbox; a stored "~/Box" gives
    // /home/a/Box.
    return expandingTilde(stringWithDefault(kDropboxPathKey, vemo::homeDirectory() + "/Dropbox"));
}

std::string ZPVemo::expandingTilde(std::string_view path)
{
    // "~bob/x" does not match either form and is returned unchanged.
    if (path == "~" || path.starts_with("~/"))
        return vemo::homeDirectory() + std::string(path.substr(1));
    return std::string(path);
}

bool ZPVemo::isUserId(std::string_view userId)
{
    // "12345" passes; "" and "12a" do not.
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
    // An empty stored text counts as unset here, unlike in stringWithDefault, which keeps it.
    if (auto tool = storedText(kScreenCaptureToolKey); tool && !tool->empty())
        return *tool;
    // The tool is installed beside the application; a build tree runs it from there too.
    std::error_code error;
    // On Linux /proc/self/exe names the running executable; when it cannot be read, the bare tool
    // name is returned.
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        std::string beside = (self.parent_path() / kScreenCaptureToolName).string();
        // A file beside the executable counts only when it is executable.
        if (::access(beside.c_str(), X_OK) == 0)
            return beside;
    }
    return kScreenCaptureToolName;
}

double ZPVemo::captureTimeLimit()
{
    // A stored text, zero or a negative number falls back to the default without being logged or
    // registered: -5 gives 600.
    if (auto stored = userDefaults().objectForKey(kCaptureTimeLimitKey); stored && stored->number()) {
        double seconds = stored->number()->toDouble();
        if (seconds > 0)
            return seconds;
    }
    return kDefaultCaptureTimeLimitSeconds;
}

bool ZPVemo::usesOtherFolder()
{
    // Only the exact text "folder" selects the other folder; unset, mistyped or any other text
    // means Dropbox.
    return storedText(kDestinationKey).value_or(kDestinationDropbox) == kDestinationFolder;
}

std::string ZPVemo::otherFolder()
{
    return expandingTilde(storedText(kOtherFolderKey).value_or(""));
}

std::string ZPVemo::linkTemplate()
{
    return storedText(kLinkTemplateKey).value_or("");
}

namespace {

// "my shot.png" becomes "my%20shot.png" and "a/b" becomes "a%2Fb", from the text's UTF-8 bytes.
QByteArray pathSegment(std::string_view text)
{
    // Everything but the unreserved characters of RFC 3986 is escaped, "/" included, so each value
    // stays one path segment.
    return QUrl::toPercentEncoding(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

std::string loginName()
{
    // An empty USER counts as unset; the password entry of the real user id comes next, and an
    // empty name when there is none.
    if (const char* user = std::getenv("USER"); user && *user)
        return user;
    const passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_name ? entry->pw_name : "";
}

} // namespace

std::optional<std::string> ZPVemo::linkTemplateProblem(std::string_view linkTemplate)
{
    // Trimmed the same way linkFromTemplate trims, so the template that is checked is the one that
    // is used.
    QString text = QString::fromUtf8(linkTemplate.data(), static_cast<qsizetype>(linkTemplate.size())).trimmed();
    if (text.isEmpty())
        return "No link template is set.";
    if (!text.contains(QLatin1String("{name}")))
        return "The link template must contain {name}, the file's name.";
    QString rest = text;
    for (const char* placeholder : {"{name}", "{user}", "{folder}"})
        rest.replace(QLatin1String(placeholder), QLatin1String("x"));
    if (rest.contains(QLatin1Char('{')) || rest.contains(QLatin1Char('}')))
        return "The link template may use only the placeholders {name}, {user} and {folder}.";
    // Without a scheme, as in "shots.example.org/{name}", the address is not absolute and is
    // rejected.
    QUrl url(rest, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        || url.host().isEmpty())
        return "The link template must give an absolute http or https address, such as "
               "https://shots.example.org/{name}.";
    return std::nullopt;
}

std::string ZPVemo::linkFromTemplate(std::string_view linkTemplate, std::string_view folder, std::string_view fileName)
{
    QString link = QString::fromUtf8(linkTemplate.data(), static_cast<qsizetype>(linkTemplate.size())).trimmed();
    // "/srv/pub/" keeps its trailing slash and has an empty filename, so the parent's "pub" is
    // used; "/srv/pub" gives "pub" directly.
    std::string folderName = std::filesystem::path(folder).lexically_normal().filename().string();
    if (folderName.empty())
        folderName = std::filesystem::path(folder).lexically_normal().parent_path().filename().string();
    // Values are encoded before they go in, so they contain no braces: a file named "{user}.png"
    // becomes "%7Buser%7D.png" and later replacements leave it alone.
    link.replace(QLatin1String("{name}"), QString::fromLatin1(pathSegment(fileName)));
    link.replace(QLatin1String("{user}"), QString::fromLatin1(pathSegment(loginName())));
    link.replace(QLatin1String("{folder}"), QString::fromLatin1(pathSegment(folderName)));
    return link.toStdString();
}

std::string ZPVemo::publicLink(std::string_view userId, std::string_view folder, std::string_view fileName)
{
    // User "12345", folder "My Shots" and file "a.png" give .../u/12345/My%20Shots/a.png.
    auto segment = [](std::string_view text) { return pathSegment(text).toStdString(); };
    return std::string("https://") + kPublicContentHost + "/u/" + segment(userId) + "/" + segment(folder) + "/"
        + segment(fileName);
}

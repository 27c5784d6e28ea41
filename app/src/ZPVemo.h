#pragma once

#include "vemo/shortcut/MASShortcut.h"

#include <optional>
#include <string>
#include <string_view>

namespace vemo {
class UserDefaults;
}

// The application's settings and the paths and links derived from them. Every getter supplies a
// default for a missing value and registers it in the store's registration layer, so later reads
// in the same run see it without anything being written to disk. A stored value of the wrong type
// (a number where a text belongs) counts as missing; the log says so once.
class ZPVemo {
public:
    static constexpr const char* kDropboxPathKey = "dropboxPathKey";
    static constexpr const char* kDropboxUserKey = "dropboxUserKey";
    static constexpr const char* kVemoFolderKey = "vemoFolderKey";
    static constexpr const char* kVersionKey = "versionKey";
    // Replaces the region-capture command; unset or empty means vemo-screencapture.
    static constexpr const char* kScreenCaptureToolKey = "screenCaptureToolKey";
    // The global capture hot key: a shortcut's keyed archive, or an archive of nothing for none.
    // Read from the standard store; unset means Alt+Shift+3 (ZPAppDelegate::hotKey()).
    static constexpr const char* kCaptureShortcutKey = "captureShortcutKey";
    // How many seconds a capture may run before it is stopped as a failure.
    static constexpr const char* kCaptureTimeLimitKey = "captureTimeLimitKey";
    static constexpr double kDefaultCaptureTimeLimitSeconds = 600;

    // Where captures go: kDestinationDropbox (the default: the Dropbox public folder, the Dropbox
    // keys) or kDestinationFolder (kOtherFolderKey, published by something else, its links made
    // from kLinkTemplateKey).
    static constexpr const char* kDestinationKey = "destinationKey";
    static constexpr const char* kDestinationDropbox = "dropbox";
    static constexpr const char* kDestinationFolder = "folder";
    static constexpr const char* kOtherFolderKey = "otherFolderKey";
    static constexpr const char* kLinkTemplateKey = "linkTemplateKey";

    // The host that serves the files of a user's public Dropbox folder.
    static constexpr const char* kPublicContentHost = "dl.dropboxusercontent.com";

    ZPVemo() = delete;

    // The absolute path of the local Dropbox directory; default: the home directory + "/Dropbox".
    // A leading "~" stands for the home directory.
    static std::string dropboxPath();
    // The numeric Dropbox user id used in public links; default: empty.
    static std::string dropboxUserId();
    // The name of the product's folder inside the public folder; default: "Vemo".
    static std::string vemoFolder();
    // dropboxPath() + "/Public/" + vemoFolder(), joined as they are: a Dropbox path ending in "/"
    // gives a double slash.
    static std::string vemoPath();

    // The global capture hot key until the user chooses another: Alt+Shift+3, the "3" key (virtual
    // key code 20) with Option and Shift (0xa0000).
    static vemo::MASShortcut defaultCaptureShortcut() { return vemo::MASShortcut::shortcutWithKeyCode(20, 0xa0000); }
    // Registers defaultCaptureShortcut() for kCaptureShortcutKey in the standard store (in memory
    // only), and lets Option with any key count as a shortcut, so that the default can be recorded
    // again. Idempotent.
    static void registerCaptureShortcutDefault();

    // The command that captures a region into the file named by its arguments "-i" PATH.
    static std::string screenCaptureTool();
    // The seconds a capture may run, far longer than anyone takes to select a region: the stored
    // positive number, else kDefaultCaptureTimeLimitSeconds.
    static double captureTimeLimit();

    // "https://" host "/u/" user "/" folder "/" file, each segment percent-encoded, so that any
    // folder name (blanks, "/", non-ASCII) gives a link that reaches the file.
    static std::string publicLink(std::string_view userId, std::string_view folder, std::string_view fileName);

    // The path with a leading "~" or "~/" replaced by the home directory; any other path as it is.
    static std::string expandingTilde(std::string_view path);
    // Whether `userId` looks like a Dropbox user id: one or more ASCII digits.
    static bool isUserId(std::string_view userId);

    // Whether captures go to another folder than the Dropbox public folder (kDestinationKey is
    // kDestinationFolder; anything else means Dropbox).
    static bool usesOtherFolder();
    // The other folder, a leading "~" standing for the home directory; default: empty.
    static std::string otherFolder();
    // The link template of the other folder; default: empty.
    static std::string linkTemplate();
    // Why `linkTemplate` cannot make links, or nothing when it can: it must give an absolute http
    // or https address that contains {name}, and use no placeholders but {name}, {user} and
    // {folder}.
    static std::optional<std::string> linkTemplateProblem(std::string_view linkTemplate);
    // The template with {name} the file name, {user} the login name and {folder} the last component
    // of `folder`, each percent-encoded as one path segment.
    static std::string linkFromTemplate(
        std::string_view linkTemplate, std::string_view folder, std::string_view fileName);

    // The store the getters use: the standard one unless a test set another (nullptr restores it).
    static vemo::UserDefaults& userDefaults();
    static void setUserDefaults(vemo::UserDefaults* store);
};

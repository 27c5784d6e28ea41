#pragma once

#include "vemo/shortcut/MASShortcut.h"

#include <string>
#include <string_view>

namespace vemo {
class UserDefaults;
}

// The application's settings and the paths and links derived from them. Every getter supplies a
// default for a missing value and registers it in the store's registration layer, so later reads
// in the same run see it without anything being written to disk.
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

    // The host that serves the files of a user's public Dropbox folder.
    static constexpr const char* kPublicContentHost = "dl.dropboxusercontent.com";

    ZPVemo() = delete;

    // The absolute path of the local Dropbox directory; default: the home directory + "/Dropbox".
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

    // "https://" host "/u/" user "/" folder "/" file, each segment percent-encoded, so that any
    // folder name (blanks, "/", non-ASCII) gives a link that reaches the file.
    static std::string publicLink(std::string_view userId, std::string_view folder, std::string_view fileName);

    // The store the getters use: the standard one unless a test set another (nullptr restores it).
    static vemo::UserDefaults& userDefaults();
    static void setUserDefaults(vemo::UserDefaults* store);
};

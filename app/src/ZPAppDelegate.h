#pragma once

#include "ZPUserNotificationCenter.h"
#include "ZPVemo.h"
#include "vemo/shortcut/MASShortcut.h"

#include <QIcon>
#include <QObject>
#include <memory>

class QSystemTrayIcon;
class ZPMainMenu;
class ZPPortalGlobalShortcut;

// The application's delegate: owns the status menu and the tray icon that shows it.
class ZPAppDelegate : public QObject {
    Q_OBJECT

public:
    // Creates the status menu (which checks the settings version and may open the setup window),
    // then the tray icon. Without a notification centre the desktop's is used.
    explicit ZPAppDelegate(
        std::unique_ptr<ZPUserNotificationCenter> notificationCenter = nullptr, QObject* parent = nullptr);
    ~ZPAppDelegate() override;

    ZPMainMenu* statusMenu() const noexcept { return statusMenu_.get(); }
    QSystemTrayIcon* statusBar() const noexcept { return statusBar_.get(); }

    // Called once the event loop runs: the place for what needs a running application, such as
    // the global hot key, whose handler is statusMenu()->capture().
    void applicationDidFinishLaunching();

    // The default global hot key, Alt+Shift+3 (ZPVemo::defaultCaptureShortcut()). A press anywhere
    // captures through the status menu, as long as the menu exists. The user can choose another in
    // the setup window, stored under ZPVemo::kCaptureShortcutKey, or none.
    static vemo::MASShortcut hotKey() { return ZPVemo::defaultCaptureShortcut(); }

    // The "menuBar" image: a monochrome glyph with a dark outline, so it reads on light and dark
    // panels alike, rendered from its SVG source at the sizes trays ask for.
    static QIcon menuBarImage();

private:
    // The identity of the capture shortcut with the desktop portal.
    static constexpr const char* kPortalShortcutId = "capture";

    void awakeFromNib();
    // Binds the capture shortcut through the desktop portal; false when there is none.
    bool bindThroughPortal();

    std::unique_ptr<ZPMainMenu> statusMenu_;
    std::unique_ptr<QSystemTrayIcon> statusBar_;
    std::unique_ptr<ZPPortalGlobalShortcut> portalShortcut_;
};

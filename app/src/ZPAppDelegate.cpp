/*
 * Builds Vemo's tray presence and its global capture shortcut. The constructor creates the status
 * menu and then awakeFromNib, which makes the tray icon from the SVG glyph and opens the menu on a
 * plain click. applicationDidFinishLaunching binds the capture shortcut in one of two ways. On
 * Wayland it uses the desktop portal when one exists; otherwise it registers a global hot key that
 * follows the settings key. Both routes reach the menu's capture() through a QPointer, so a press
 * after the menu is gone does nothing. Each failure along the way is logged and never stops the
 * application.
 */
#include "ZPAppDelegate.h"

#include "ZPMainMenu.h"
#include "ZPPortalGlobalShortcut.h"
#include "ZPUserNotificationCenter.h"
#include "vemo/core/Log.h"
#include "vemo/platform/Bundle.h"
#include "vemo/platform/UserDefaults.h"
#include "vemo/shortcut/MASShortcutUserDefaultsHotKey.h"

#include <QCursor>
#include <QDBusConnection>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QSvgRenderer>
#include <QSystemTrayIcon>

ZPAppDelegate::ZPAppDelegate(std::unique_ptr<ZPUserNotificationCenter> notificationCenter, QObject* parent)
    : QObject(parent)
    , statusMenu_(std::make_unique<ZPMainMenu>(std::move(notificationCenter)))
{
    // Runs after statusMenu_ is built, because the tray icon takes that menu as its context menu.
    awakeFromNib();
}

ZPAppDelegate::~ZPAppDelegate() = default;

void ZPAppDelegate::awakeFromNib()
{
    statusBar_ = std::make_unique<QSystemTrayIcon>(menuBarImage());
    statusBar_->setToolTip(QString::fromStdString(vemo::mainBundle().displayName));
    statusBar_->setContextMenu(statusMenu_.get());
    // A status item opens its menu on a plain click too, not only on the context click.
    connect(statusBar_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            statusMenu_->popup(QCursor::pos());
    });
    statusBar_->show();
    // The icon is shown in any case; a missing tray only adds a log line pointing to the command
    // line.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        vemo::log("No system tray found: Vemo runs without its icon; use \"vemo capture\", \"vemo link\", "
                  "\"vemo setup\" and \"vemo quit\" (or a desktop shortcut bound to \"vemo capture\")");
}

void ZPAppDelegate::applicationDidFinishLaunching()
{
    // Runs before the capture setting is read in either branch below.
    ZPVemo::registerCaptureShortcutDefault();
    // A QPointer becomes null once the menu is destroyed, so a late press is ignored. When
    // bindThroughPortal() returns false (no portal), control falls through to the hot key below.
    QPointer<ZPMainMenu> menu = statusMenu_.get();
    // Wayland passes no key grabs to applications: the desktop portal binds the shortcut instead.
    if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY") && bindThroughPortal())
        return;
    // Bound for the life of the process: the hot key follows the setting, so a shortcut chosen in
    // the setup window works at once.
    vemo::MASShortcut::registerGlobalShortcutWithUserDefaultsKey(ZPVemo::kCaptureShortcutKey, [menu] {
        if (menu)
            menu->capture();
    });
    // Both levels are checked below: stored data present and decoded to a shortcut. An empty
    // setting therefore logs nothing.
    auto shortcut
        = vemo::MASShortcut::shortcutWithData(vemo::UserDefaults::standard().dataForKey(ZPVemo::kCaptureShortcutKey));
    // The key was registered just above, so at() finds it. A binding without a monitor means the
    // key grab did not take.
    const auto& binding = vemo::MASShortcut::registeredUserDefaultsHotKeys().at(ZPVemo::kCaptureShortcutKey);
    if (shortcut && *shortcut && !binding->monitor())
        vemo::log("The global hot key " + (*shortcut)->description()
            + " is not available (another application may use it): capture from the menu or with \"vemo capture\"");
}

bool ZPAppDelegate::bindThroughPortal()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Returning false sends the caller on to the ordinary hot key registration.
    if (!ZPPortalGlobalShortcut::available(bus)) {
        vemo::log("No desktop portal for global shortcuts: bind a system shortcut to \"vemo capture\" to capture "
                  "from the keyboard");
        return false;
    }
    auto shortcut
        = vemo::MASShortcut::shortcutWithData(vemo::UserDefaults::standard().dataForKey(ZPVemo::kCaptureShortcutKey));
    // The stored shortcut becomes only the suggested trigger; it is empty when no shortcut is
    // stored.
    const QString trigger = shortcut && *shortcut ? ZPPortalGlobalShortcut::preferredTrigger(**shortcut) : QString();
    // Kept as a member so its signals keep arriving for the life of the delegate.
    portalShortcut_ = std::make_unique<ZPPortalGlobalShortcut>(bus);
    QPointer<ZPMainMenu> menu = statusMenu_.get();
    connect(portalShortcut_.get(), &ZPPortalGlobalShortcut::activated, this, [menu](const QString& id) {
        // Only the activation carrying our own shortcut id captures.
        if (menu && id == QLatin1String(kPortalShortcutId))
            menu->capture();
    });
    connect(portalShortcut_.get(), &ZPPortalGlobalShortcut::bound, this, [](bool succeeded, const QString& message) {
        if (!succeeded)
            vemo::log("The capture shortcut could not be bound through the desktop portal (" + message.toStdString()
                + "): bind a system shortcut to \"vemo capture\"");
    });
    // True here means only that a portal exists. A failed bind is reported through bound and
    // logged, with no fallback to the hot key.
    portalShortcut_->bind(QLatin1String(kPortalShortcutId), tr("Capture a region and copy its link"), trigger);
    return true;
}

QIcon ZPAppDelegate::menuBarImage()
{
    // The resources live in a static library, whose registration the linker would drop.
    Q_INIT_RESOURCE(app);
    // Needs the resource registration above; without it the path finds nothing.
    QSvgRenderer renderer(QStringLiteral(":/menuBar.svg"));
    QIcon icon;
    // The whole SVG is scaled into each square, transparent pixmap, so the icon can hand each tray
    // its nearest size.
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        // Ends painting before the pixmap is copied into the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

/*
 * Delivers notifications through the desktop's notification server. createDefault returns this
 * centre, and the constructor listens for ActionInvoked and NotificationClosed from the server.
 * deliverNotification filters through shouldPresent. Notifications with actions first ask
 * GetCapabilities, and then notify sends Notify. Both calls are asynchronous, each through a
 * watcher owned by this object. Only notifications sent with actions have their server id stored
 * in shown_. actionInvoked matches that id and the action identifier before calling activate.
 */
#include "ZPDBusNotificationCenter.h"

#include "vemo/core/Log.h"
#include "vemo/platform/Bundle.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <algorithm>

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

void logNotShown(const ZPUserNotification& notification, const QString& reason)
{
    vemo::log(QStringLiteral("Notification \"%1\" not shown (%2): %3")
                  .arg(notification.title, reason, notification.informativeText)
                  .toStdString());
}

} // namespace

std::unique_ptr<ZPUserNotificationCenter> ZPUserNotificationCenter::createDefault()
{
    return std::make_unique<ZPDBusNotificationCenter>();
}

ZPDBusNotificationCenter::ZPDBusNotificationCenter()
    : applicationName_(QString::fromStdString(vemo::mainBundle().displayName))
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // An empty service name accepts the signals from whichever process owns the notifications
    // name.
    bus.connect(
        QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(uint, QString)));
    bus.connect(
        QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this, SLOT(notificationClosed(uint, uint)));
}

ZPDBusNotificationCenter::~ZPDBusNotificationCenter()
{
    // Disconnects the same two signals so none reach a destroyed object.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    bus.disconnect(
        QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(uint, QString)));
    bus.disconnect(
        QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this, SLOT(notificationClosed(uint, uint)));
}

void ZPDBusNotificationCenter::actionInvoked(uint id, const QString& identifier)
{
    // An id not in shown_ is ignored.
    auto shown = shown_.constFind(id);
    if (shown == shown_.cend())
        return; // another application's, or one whose actions were never offered
    // Only the actions the notification offered; servers also send "default" for a click on it.
    const ZPUserNotification notification = *shown;
    for (const ZPUserNotificationAction& action : notification.actions) {
        if (action.identifier == identifier) {
            activate(notification, identifier);
            return;
        }
    }
}

// At 64 remembered entries the smallest id is evicted before each insert. A repeated id also
// evicts one entry, then replaces its own.
void ZPDBusNotificationCenter::remember(uint id, const ZPUserNotification& notification)
{
    // A server that never says a notification closed does not make the list grow without end: the
    // oldest are forgotten (ids grow).
    while (shown_.size() >= kRemembered)
        shown_.remove(*std::min_element(shown_.keyBegin(), shown_.keyEnd()));
    shown_.insert(id, notification);
}

void ZPDBusNotificationCenter::notificationClosed(uint id, uint)
{
    shown_.remove(id);
}

void ZPDBusNotificationCenter::deliverNotification(const ZPUserNotification& notification)
{
    // Vemo is in front while one of its windows is active.
    if (!shouldPresent(notification, QGuiApplication::focusWindow() != nullptr)) {
        // Suppressed notifications still leave a log line with their title and text.
        logNotShown(notification, QStringLiteral("the application is in front"));
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        logNotShown(notification, QStringLiteral("no session bus"));
        return;
    }
    // Without actions no capability query is needed.
    if (notification.actions.isEmpty()) {
        notify(notification, false);
        return;
    }
    // Buttons only where the server can show them; otherwise the notification as it is.
    QDBusMessage capabilities
        = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    // Parented to this centre, so a reply that never comes is cleaned up with it; answered
    // watchers go through deleteLater.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(capabilities), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, notification](QDBusPendingCallWatcher* finished) {
        QDBusPendingReply<QStringList> reply = *finished;
        // An error reply or a missing "actions" capability sends the notification without buttons.
        notify(notification, !reply.isError() && reply.value().contains(QStringLiteral("actions")));
        finished->deleteLater();
    });
}

void ZPDBusNotificationCenter::notify(const ZPUserNotification& notification, bool withActions)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QStringList actions;
    // Actions go out as flat identifier/title pairs, for example ["open", "Open"].
    if (withActions) {
        for (const ZPUserNotificationAction& action : notification.actions)
            actions << action.identifier << action.title;
    }
    QVariantMap hints;
    if (!notification.contentImagePath.isEmpty())
        hints.insert(QStringLiteral("image-path"), QUrl::fromLocalFile(notification.contentImagePath).toString());
    hints.insert(QStringLiteral("desktop-entry"), QString::fromStdString(vemo::mainBundle().identifier));

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // In the order of the Notify call: application name, replaces id 0 for a new notification, no
    // icon, summary, body, actions, hints and -1 for the server's default timeout.
    call << applicationName_ << 0u << QString() << notification.title << notification.informativeText << actions
         << hints << -1;
    // The server answers with the notification's id, which tells whose actions it later reports.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
        [this, notification, withActions](QDBusPendingCallWatcher* finished) {
            QDBusPendingReply<uint> reply = *finished;
            // Notifications sent without actions are not remembered, since no ActionInvoked can
            // match them.
            if (reply.isError())
                logNotShown(notification, reply.error().message());
            else if (withActions)
                remember(reply.value(), notification);
            finished->deleteLater();
        });
}

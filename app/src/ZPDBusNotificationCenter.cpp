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
}

void ZPDBusNotificationCenter::deliverNotification(const ZPUserNotification& notification)
{
    // Vemo is in front while one of its windows is active.
    if (!shouldPresent(notification, QGuiApplication::focusWindow() != nullptr)) {
        logNotShown(notification, QStringLiteral("the application is in front"));
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        logNotShown(notification, QStringLiteral("no session bus"));
        return;
    }
    QVariantMap hints;
    if (!notification.contentImagePath.isEmpty())
        hints.insert(QStringLiteral("image-path"), QUrl::fromLocalFile(notification.contentImagePath).toString());
    hints.insert(QStringLiteral("desktop-entry"), QString::fromStdString(vemo::mainBundle().identifier));

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    call << applicationName_ << 0u << QString() << notification.title << notification.informativeText << QStringList()
         << hints << -1;
    // The server answers with the notification's id, which nothing needs; only a failure matters.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [notification](QDBusPendingCallWatcher* finished) {
        QDBusPendingReply<uint> reply = *finished;
        if (reply.isError())
            logNotShown(notification, reply.error().message());
        finished->deleteLater();
    });
}

#pragma once

#include "ZPUserNotificationCenter.h"

#include <QHash>
#include <QObject>
#include <QString>

// Notifications through org.freedesktop.Notifications on the session bus, the picture passed as
// the "image-path" hint. Calls are asynchronous: a missing or slow server costs a log line, never
// a wait. A notification's actions are sent only when the server lists the "actions" capability
// (asked before each notification, since the server may change); the server's ActionInvoked
// signal for a notification shown here goes to the delegate.
class ZPDBusNotificationCenter final : public QObject, public ZPUserNotificationCenter {
    Q_OBJECT

public:
    ZPDBusNotificationCenter();
    ~ZPDBusNotificationCenter() override;
    void deliverNotification(const ZPUserNotification& notification) override;

private slots:
    void actionInvoked(uint id, const QString& identifier);
    void notificationClosed(uint id, uint reason);

private:
    static constexpr qsizetype kRemembered = 64;

    void notify(const ZPUserNotification& notification, bool withActions);
    void remember(uint id, const ZPUserNotification& notification);

    QString applicationName_;
    // The notifications with actions that the server shows, by its id.
    QHash<uint, ZPUserNotification> shown_;
};

#pragma once

#include "ZPUserNotificationCenter.h"

#include <QString>

// Notifications through org.freedesktop.Notifications on the session bus, the picture passed as
// the "image-path" hint. Calls are asynchronous: a missing or slow server costs a log line, never
// a wait.
class ZPDBusNotificationCenter final : public ZPUserNotificationCenter {
public:
    ZPDBusNotificationCenter();
    void deliverNotification(const ZPUserNotification& notification) override;

private:
    QString applicationName_;
};

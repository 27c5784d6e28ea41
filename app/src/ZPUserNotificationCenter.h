#pragma once

#include <QString>
#include <memory>

// What a user notification shows: a title, a line of text and, optionally, a picture.
struct ZPUserNotification {
    QString title;
    QString informativeText;
    // Absolute path of a picture file; empty for none.
    QString contentImagePath;

    friend bool operator==(const ZPUserNotification&, const ZPUserNotification&) = default;
};

// Where the application delivers its notifications. The desktop's notification service is the
// real one (ZPDBusNotificationCenter); tests record what would have been shown.
class ZPUserNotificationCenter {
public:
    virtual ~ZPUserNotificationCenter() = default;

    // Shows the notification at once. Never blocks and never fails loudly: a notification that
    // cannot be shown is logged.
    virtual void deliverNotification(const ZPUserNotification& notification) = 0;

    // The desktop's notification service on the session bus.
    static std::unique_ptr<ZPUserNotificationCenter> createDefault();
};

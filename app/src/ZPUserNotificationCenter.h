#pragma once

#include <QString>
#include <functional>
#include <memory>

// What a user notification shows: a title, a line of text and, optionally, a picture.
struct ZPUserNotification {
    QString title;
    QString informativeText;
    // Absolute path of a picture file; empty for none.
    QString contentImagePath;

    friend bool operator==(const ZPUserNotification&, const ZPUserNotification&) = default;
};

class ZPUserNotificationCenter;

// What a notification centre asks the application. An empty member is an operation the delegate
// does not offer.
struct ZPUserNotificationCenterDelegate {
    // Whether to show a notification while the application is in front (one of its windows is
    // active). Without an answer of yes the centre keeps it back then, since the user is looking
    // at the application already.
    std::function<bool(ZPUserNotificationCenter& center, const ZPUserNotification& notification)>
        shouldPresentNotification;
};

// Where the application delivers its notifications. The desktop's notification service is the
// real one (ZPDBusNotificationCenter); tests record what would have been shown.
class ZPUserNotificationCenter {
public:
    virtual ~ZPUserNotificationCenter() = default;

    // Shows the notification at once. Never blocks and never fails loudly: a notification that
    // cannot be shown is logged.
    virtual void deliverNotification(const ZPUserNotification& notification) = 0;

    const ZPUserNotificationCenterDelegate& delegate() const noexcept { return delegate_; }
    void setDelegate(ZPUserNotificationCenterDelegate delegate) { delegate_ = std::move(delegate); }

    // The desktop's notification service on the session bus.
    static std::unique_ptr<ZPUserNotificationCenter> createDefault();

protected:
    // Whether the notification is to be shown now: always while the application is in the
    // background, while it is in front only when the delegate says so.
    bool shouldPresent(const ZPUserNotification& notification, bool applicationInFront)
    {
        return !applicationInFront
            || (delegate_.shouldPresentNotification && delegate_.shouldPresentNotification(*this, notification));
    }

private:
    ZPUserNotificationCenterDelegate delegate_;
};

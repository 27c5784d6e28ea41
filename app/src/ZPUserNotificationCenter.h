#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

// A button a notification may offer.
struct ZPUserNotificationAction {
    QString identifier; // what the delegate is told when it is picked
    QString title; // what the button says

    friend bool operator==(const ZPUserNotificationAction&, const ZPUserNotificationAction&) = default;
};

// What a user notification shows: a title, a line of text and, optionally, a picture and buttons.
struct ZPUserNotification {
    QString title;
    QString informativeText;
    // Absolute path of a picture file; empty for none.
    QString contentImagePath;
    // Offered only where the desktop's notification server can show buttons; elsewhere the
    // notification is shown without them.
    QList<ZPUserNotificationAction> actions {};
    // Whatever the application wants back when an action is picked.
    QVariantMap userInfo {};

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
    // The user picked the action `identifier` of a notification the centre showed.
    std::function<void(
        ZPUserNotificationCenter& center, const ZPUserNotification& notification, const QString& identifier)>
        didActivateNotification;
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
    // Tells the delegate that the user picked an action of `notification`.
    void activate(const ZPUserNotification& notification, const QString& identifier)
    {
        if (delegate_.didActivateNotification)
            delegate_.didActivateNotification(*this, notification, identifier);
    }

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

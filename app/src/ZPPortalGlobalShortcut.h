#pragma once

namespace vemo {
class MASShortcut;
}

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantMap>

// A global shortcut bound through the desktop portal (org.freedesktop.portal.GlobalShortcuts), for
// Wayland sessions, where applications cannot grab keys themselves: the desktop binds the
// shortcut (asking the user where it wants to) and reports each press as activated().
//
// bind() opens a portal session and binds one shortcut with a preferred trigger; both steps are
// answered asynchronously through the portal's Request objects. Main thread only.
class ZPPortalGlobalShortcut : public QObject {
    Q_OBJECT

public:
    // Whether the bus has a portal to talk to (running, or startable by the bus).
    static bool available(const QDBusConnection& bus);
    // The trigger in the portal's notation ("ALT+SHIFT+3"); empty for a shortcut without a key.
    static QString preferredTrigger(const vemo::MASShortcut& shortcut);

    explicit ZPPortalGlobalShortcut(QDBusConnection bus, QObject* parent = nullptr);

    void bind(const QString& id, const QString& description, const QString& preferredTrigger);

signals:
    void bound(bool succeeded, const QString& message);
    void activated(const QString& id);

private slots:
    void sessionCreated(uint response, const QVariantMap& results);
    void shortcutsBound(uint response, const QVariantMap& results);
    void portalActivated(
        const QDBusObjectPath& session, const QString& id, qulonglong timestamp, const QVariantMap& options);

private:
    // Calls a GlobalShortcuts method whose answer comes as the Response of a Request object, and
    // routes that answer to `slot`. False (with bound(false, ...)) when the call fails.
    bool request(const QString& method, QVariantList arguments, QVariantMap options, const char* slot);

    QDBusConnection bus_;
    QString id_;
    QString description_;
    QString trigger_;
    QString session_;
    int nextToken_ = 1;
};

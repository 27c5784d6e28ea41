/*
 * Binds one global shortcut through the GlobalShortcuts portal using Qt's D-Bus binding, as a
 * chain of asynchronous steps. bind() stores the id, description and trigger, then calls
 * CreateSession through request(). The portal's Response lands in sessionCreated(), which records
 * the session handle, subscribes to Activated and calls BindShortcuts. That call's Response lands
 * in shortcutsBound(). Every step reports failure through bound(false, ...), and each press
 * becomes activated() only if it names the stored session. The PortalShortcut marshalling has to
 * be registered, as the constructor does, before a list of them can travel in a call.
 */
#include "ZPPortalGlobalShortcut.h"

#include "vemo/shortcut/MASShortcut.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>

namespace {

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

// One entry of BindShortcuts' a(sa{sv}).
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

// Writes one entry as a D-Bus structure of the id string and an a{sv} map, matching the (sa{sv})
// element type.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

// Reads the structure back in the same field order; registering the type with Qt's D-Bus needs
// both directions.
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

} // namespace

Q_DECLARE_METATYPE(PortalShortcut)
Q_DECLARE_METATYPE(QList<PortalShortcut>)

bool ZPPortalGlobalShortcut::available(const QDBusConnection& bus)
{
    // A disconnected bus has no interface to ask, so the answer is no.
    if (!bus.isConnected())
        return false;
    auto* names = bus.interface();
    // A running portal is enough; if none is running, the bus may still start one when it lists
    // the portal as activatable.
    if (names->isServiceRegistered(kPortal).value())
        return true;
    return names->activatableServiceNames().value().contains(kPortal);
}

QString ZPPortalGlobalShortcut::preferredTrigger(const vemo::MASShortcut& shortcut)
{
    // An empty key string means the shortcut has no key, so no trigger is proposed.
    std::string key = shortcut.keyCodeStringForKeyEquivalent();
    if (key.empty())
        return {};
    QString trigger;
    // Modifiers are appended in a fixed order, CTRL, ALT, SHIFT, LOGO, whatever the flag values;
    // option plus shift with key "3" gives "ALT+SHIFT+3".
    const auto flags = shortcut.modifierFlags();
    if (flags & vemo::kControlKeyMask)
        trigger += QStringLiteral("CTRL+");
    if (flags & vemo::kOptionKeyMask)
        trigger += QStringLiteral("ALT+");
    if (flags & vemo::kShiftKeyMask)
        trigger += QStringLiteral("SHIFT+");
    if (flags & vemo::kCommandKeyMask)
        trigger += QStringLiteral("LOGO+");
    // The key is uppercased, so "a" becomes "A".
    return trigger + QString::fromStdString(key).toUpper();
}

ZPPortalGlobalShortcut::ZPPortalGlobalShortcut(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , bus_(std::move(bus))
{
    // Without these registrations the QList<PortalShortcut> argument of BindShortcuts could not be
    // marshalled.
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
}

void ZPPortalGlobalShortcut::bind(const QString& id, const QString& description, const QString& preferredTrigger)
{
    id_ = id;
    description_ = description;
    trigger_ = preferredTrigger;
    // The session token and every request token come from one counter: the first bind() uses
    // "vemo1" for the session and "vemo2" for the CreateSession request.
    QVariantMap options {{QStringLiteral("session_handle_token"), QStringLiteral("vemo%1").arg(nextToken_++)}};
    request(QStringLiteral("CreateSession"), {}, options, SLOT(sessionCreated(uint, QVariantMap)));
}

bool ZPPortalGlobalShortcut::request(
    const QString& method, QVariantList arguments, QVariantMap options, const char* slot)
{
    // The answer comes on a Request object whose path follows from our bus name and a token of
    // ours; listening before the call means it cannot arrive unheard.
    const QString token = QStringLiteral("vemo%1").arg(nextToken_++);
    options.insert(QStringLiteral("handle_token"), token);
    // The unique name, e.g. ":1.42", loses its colon and has dots replaced, giving "1_42", the
    // form used in request paths.
    QString sender = bus_.baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
    // For example "/org/freedesktop/portal/desktop/request/1_42/vemo2".
    const QString path = kPortalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
    bus_.connect(kPortal, path, kRequest, QStringLiteral("Response"), this, slot);

    QDBusMessage call = QDBusMessage::createMethodCall(kPortal, kPortalPath, kShortcuts, method);
    // The options map always travels as the last argument.
    arguments << options;
    call.setArguments(arguments);
    // Blocks for up to 10000 ms for the method reply, which carries only the request handle; the
    // actual answer comes later as the Response signal.
    QDBusMessage reply = bus_.call(call, QDBus::Block, 10000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        // After an error no Response will come, so the subscription is dropped rather than left
        // connected.
        bus_.disconnect(kPortal, path, kRequest, QStringLiteral("Response"), this, slot);
        emit bound(false, QStringLiteral("the desktop portal refused %1: %2").arg(method, reply.errorMessage()));
        return false;
    }
    return true;
}

void ZPPortalGlobalShortcut::sessionCreated(uint response, const QVariantMap& results)
{
    session_ = results.value(QStringLiteral("session_handle")).toString();
    // Any nonzero response, or an answer without a session handle, ends the chain here.
    if (response != 0 || session_.isEmpty()) {
        emit bound(false, QStringLiteral("the desktop portal did not open a shortcut session"));
        return;
    }
    // Activated is emitted on the portal's main object, not the request path, so it is connected
    // only once a session exists and is then filtered by session.
    bus_.connect(kPortal, kPortalPath, kShortcuts, QStringLiteral("Activated"), this,
        SLOT(portalActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    // preferred_trigger is left out when empty, leaving the choice to the desktop.
    QVariantMap properties {{QStringLiteral("description"), description_}};
    if (!trigger_.isEmpty())
        properties.insert(QStringLiteral("preferred_trigger"), trigger_);
    QList<PortalShortcut> shortcuts {{id_, properties}};
    // Arguments are the session as an object path, the one-entry shortcut list and an empty
    // parent-window string; request() adds handle_token to the empty options.
    request(QStringLiteral("BindShortcuts"),
        {QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(shortcuts), QString()}, {},
        SLOT(shortcutsBound(uint, QVariantMap)));
}

void ZPPortalGlobalShortcut::shortcutsBound(uint response, const QVariantMap&)
{
    // Only 0 counts as bound; the results map is not read.
    if (response == 0)
        emit bound(true, {});
    else
        emit bound(false, QStringLiteral("the desktop did not bind the shortcut (answer %1)").arg(response));
}

void ZPPortalGlobalShortcut::portalActivated(
    const QDBusObjectPath& session, const QString& id, qulonglong, const QVariantMap&)
{
    // Presses from other sessions on the same bus are ignored.
    if (session.path() == session_)
        emit activated(id);
}

/*
 * Offers the status menu's actions as scriptable slots on the session bus. Each slot forwards to
 * the ZPMainMenu held by reference, which must outlive this object. Refusals become D-Bus error
 * replies only when the call came over the bus.
 */
#include "ZPControlService.h"

#include "ZPMainMenu.h"
#include "vemo/core/Log.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QTimer>

ZPControlService::ZPControlService(ZPMainMenu& menu, QObject* parent)
    : QObject(parent)
    , menu_(menu)
{
}

bool ZPControlService::anotherInstanceIsRunning()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // With no bus connection the answer is false rather than a failed call.
    return bus.isConnected() && bus.interface()->isServiceRegistered(QString::fromUtf8(kServiceName)).value();
}

ZPControlService::Registration ZPControlService::registerOnSessionBus()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        vemo::log("No session bus: \"vemo capture|link|setup|quit\" cannot reach this instance");
        return Registration::NoBus;
    }
    // The object first, so that whoever sees the name appear can call it at once.
    if (!bus.registerObject(QString::fromUtf8(kObjectPath), this, QDBusConnection::ExportScriptableSlots)) {
        vemo::log("Could not offer the control object on the session bus");
        return Registration::NoBus;
    }
    // The object is exported before the name is claimed.
    if (!bus.registerService(QString::fromUtf8(kServiceName))) {
        // Withdraws the object so that a losing instance leaves nothing exported.
        bus.unregisterObject(QString::fromUtf8(kObjectPath));
        return Registration::NameTaken;
    }
    return Registration::Registered;
}

void ZPControlService::Capture()
{
    std::optional<QString> refused = menu_.startCapture();
    // A direct C++ call has no D-Bus message to answer, so its reason is dropped.
    if (refused && calledFromDBus())
        sendErrorReply(QString::fromUtf8(kCaptureNotStartedError), *refused);
}

void ZPControlService::CopyLink()
{
    menu_.linkAction();
}

void ZPControlService::ShowSetup()
{
    menu_.openWindowAction();
}

void ZPControlService::DeleteLast()
{
    std::optional<QString> refused = menu_.deleteLastCapture();
    // Same rule as Capture: the reason is sent only to a D-Bus caller.
    if (refused && calledFromDBus())
        sendErrorReply(QString::fromUtf8(kNotDeletedError), *refused);
}

void ZPControlService::Quit()
{
    // After the reply has gone out.
    QTimer::singleShot(0, &menu_, &ZPMainMenu::exitAction);
}

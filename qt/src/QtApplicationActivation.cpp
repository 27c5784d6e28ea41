/*
 * Posts the activation notification on the default centre each time the application's state signal
 * reports Qt::ApplicationActive, until the returned Subscription disconnects it.
 */
#include "vemo/qt/QtApplicationActivation.h"

#include "vemo/core/NotificationCenter.h"
#include "vemo/platform/Application.h"

#include <QGuiApplication>

namespace vemo {

Subscription postApplicationActivations(QGuiApplication& application)
{
    QMetaObject::Connection connection = QObject::connect(
        &application, &QGuiApplication::applicationStateChanged, &application, [](Qt::ApplicationState state) {
            // Other states, such as inactive or hidden, post nothing.
            if (state == Qt::ApplicationActive)
                NotificationCenter::defaultCenter().post(kApplicationDidBecomeActiveNotification);
        });
    // Disconnecting a connection whose application has gone does nothing.
    return Subscription([connection] { QObject::disconnect(connection); });
}

} // namespace vemo

#pragma once

#include "vemo/core/Subscription.h"

class QGuiApplication;

namespace vemo {

// The platform's "application became active" event in a Qt application: posts
// kApplicationDidBecomeActiveNotification (vemo/platform/Application.h) on the default
// notification centre each time the application's state turns Qt::ApplicationActive (the user
// came back to one of its windows), until the subscription ends. Call it on the application's
// thread, after the QGuiApplication (or QApplication) was made:
//
//     QApplication app(argc, argv);
//     vemo::Subscription activations = vemo::postApplicationActivations(app);
Subscription postApplicationActivations(QGuiApplication& application);

} // namespace vemo

#pragma once

#include <QDBusContext>
#include <QObject>
#include <QString>

class ZPMainMenu;

// The running application's menu actions on the session bus, for `vemo capture|link|setup|quit|delete-last`
// and for desktop shortcuts where X11 hot keys do not reach the application (Wayland). Calls
// return at once; a capture goes on after the reply. A capture that cannot start (one is
// already running, say) answers with the error kCaptureNotStartedError and the reason.
class ZPControlService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.vemo.Vemo")

public:
    static constexpr const char* kServiceName = "org.vemo.Vemo";
    static constexpr const char* kObjectPath = "/org/vemo/Vemo";
    static constexpr const char* kInterfaceName = "org.vemo.Vemo";
    static constexpr const char* kCaptureNotStartedError = "org.vemo.Vemo.Error.CaptureNotStarted";
    static constexpr const char* kNotDeletedError = "org.vemo.Vemo.Error.NotDeleted";

    enum class Registration { Registered, NoBus, NameTaken };

    explicit ZPControlService(ZPMainMenu& menu, QObject* parent = nullptr);

    // Whether another instance already offers the actions.
    static bool anotherInstanceIsRunning();
    // Offers the actions under kServiceName; logs why when it cannot.
    Registration registerOnSessionBus();

public slots:
    Q_SCRIPTABLE void Capture();
    Q_SCRIPTABLE void CopyLink();
    Q_SCRIPTABLE void ShowSetup();
    Q_SCRIPTABLE void Quit();
    // Moves the newest capture to the trash (ZPMainMenu::deleteLastCapture()); kNotDeletedError
    // with the reason when there is none or it cannot be moved.
    Q_SCRIPTABLE void DeleteLast();

private:
    ZPMainMenu& menu_;
};

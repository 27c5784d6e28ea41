#pragma once

#include "ZPUserNotificationCenter.h"

#include <QMenu>
#include <QProcess>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QAction;
class ZPSetupWindowController;

// The status menu and the capture flow: the screen-capture tool writes a PNG under a random name
// into the product folder, and the file's public link goes to the clipboard and into a
// notification. Also runs the settings-version check at start-up, which opens the setup window
// on first launch; when the settings file exists but cannot be read, it says so in a notification
// instead and neither opens the window nor writes the version.
class ZPMainMenu : public QMenu {
    Q_OBJECT

public:
    static constexpr const char* kNameAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static constexpr int kCaptureNameLength = 6;
    static constexpr int kSettingsVersion = 2;
    static constexpr const char* kLinkCreatedTitle = "Vemo link created";
    static constexpr const char* kCaptureFailedTitle = "Vemo capture failed";
    static constexpr const char* kSettingsUnreadableTitle = "Vemo cannot read its settings";

    // Without a notification centre, the desktop's is used.
    explicit ZPMainMenu(
        std::unique_ptr<ZPUserNotificationCenter> notificationCenter = nullptr, QWidget* parent = nullptr);
    ~ZPMainMenu() override;

    // The public link of the last capture of this run; nothing before the first capture or link
    // action.
    const std::optional<QString>& lastCaptureURL() const noexcept { return lastCaptureURL_; }
    // The absolute path of the last capture's file.
    const QString& lastCaptureFile() const noexcept { return lastCaptureFile_; }

    // Starts a capture and returns at once; captureFinished() tells how it ended. Nothing starts
    // (false) while another capture runs or when the product folder is missing. Only a file the
    // tool really wrote changes the last link, the clipboard and shows a notification.
    bool capture();
    bool isCapturing() const noexcept { return captureTool_ != nullptr; }

    // Puts the last link on the clipboard and, unless it is empty, shows it in a notification
    // with the picture.
    void copyLastToClipboard();

    // `count` characters drawn uniformly from kNameAlphabet with the system's secure generator;
    // empty for a count of zero or less.
    static std::string genRandStringLength(int count);

    // The setup window's controller, created on first use.
    ZPSetupWindowController& settingController();

    QAction* captureItem() const noexcept { return captureItem_; }
    QAction* linkItem() const noexcept { return linkItem_; }
    QAction* setupItem() const noexcept { return setupItem_; }
    QAction* quitItem() const noexcept { return quitItem_; }

public slots:
    void captureAction();
    // Copies the last link again (the empty text before any capture of this run).
    void linkAction();
    void openWindowAction();
    void exitAction();

signals:
    // A capture started by capture() has ended; `linkCreated` tells whether it produced a link.
    void captureFinished(bool linkCreated);

private:
    void checkSettingsVersion();
    void captureToolFinished(int exitCode, QProcess::ExitStatus status);
    void captureToolFailedToStart();
    void endCapture(bool linkCreated);
    void putLastOnClipboard();
    void notifyLast();
    void notifyFailure(const QString& reason);

    std::unique_ptr<ZPUserNotificationCenter> notificationCenter_;
    std::unique_ptr<ZPSetupWindowController> settingController_;
    std::optional<QString> lastCaptureURL_;
    QString lastCaptureFile_;

    // The running capture: the tool, and the file and link it is meant to produce.
    QProcess* captureTool_ = nullptr;
    QString pendingFile_;
    QString pendingLink_;

    QAction* captureItem_ = nullptr;
    QAction* linkItem_ = nullptr;
    QAction* setupItem_ = nullptr;
    QAction* quitItem_ = nullptr;
};

// A file name (name + ".png") that nothing in `directory` uses yet, drawing names with `drawName`
// until one is free, so a capture never overwrites an earlier one; nothing after `attempts` draws
// that were all taken. Dangling symbolic links count as taken, since a tool would write through
// them.
std::optional<std::string> unusedCaptureFileName(
    const std::string& directory, const std::function<std::string()>& drawName, int attempts = 32);

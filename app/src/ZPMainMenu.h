#pragma once

#include "ZPHistory.h"
#include "ZPUserNotificationCenter.h"

#include <QMenu>
#include <QProcess>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

class QAction;
class QTimer;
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
    static constexpr const char* kLinkCopiedTitle = "Vemo link copied";
    static constexpr const char* kCaptureFailedTitle = "Vemo capture failed";
    static constexpr const char* kSettingsUnreadableTitle = "Vemo cannot read its settings";
    static constexpr const char* kCannotOpenTitle = "Vemo cannot open the picture";
    static constexpr const char* kCaptureDeletedTitle = "Vemo capture moved to the trash";
    static constexpr const char* kCannotDeleteTitle = "Vemo cannot delete the capture";
    // The identifiers of the buttons a link's notification offers where the server shows them.
    static constexpr const char* kCopyLinkAction = "copy-link";
    static constexpr const char* kOpenAction = "open";
    static constexpr const char* kDeleteAction = "delete";
    // How many links the "Recent" submenu offers.
    static constexpr int kRecentCount = 10;
    // How long a stopped capture tool has to end before it is killed.
    static constexpr int kStopGraceMilliseconds = 2000;

    // Without a notification centre, the desktop's is used; without a history, the standard one.
    explicit ZPMainMenu(std::unique_ptr<ZPUserNotificationCenter> notificationCenter = nullptr,
        QWidget* parent = nullptr, std::unique_ptr<ZPHistory> history = nullptr);
    ~ZPMainMenu() override;

    // The public link of the last capture of this run; nothing before the first capture or link
    // action.
    const std::optional<QString>& lastCaptureURL() const noexcept { return lastCaptureURL_; }
    // The absolute path of the last capture's file.
    const QString& lastCaptureFile() const noexcept { return lastCaptureFile_; }

    // Starts a capture and returns at once; captureFinished() tells how it ended. Nothing starts
    // while another capture runs or when the product folder is missing: the result then says why
    // (the reason has been logged, and shown in a notification unless a capture runs). Only a
    // file the tool really wrote changes the last link, the clipboard and shows a notification.
    //
    // The tool runs in a process group of its own, so that stopping a capture stops whatever the
    // tool started too. One that runs longer than ZPVemo::captureTimeLimit() is stopped as a
    // failure.
    std::optional<QString> startCapture();
    bool capture() { return !startCapture(); }
    bool isCapturing() const noexcept { return captureTool_ != nullptr; }

    // Puts the last link on the clipboard and, unless it is empty, shows it in a notification
    // with the picture. With no link at all the clipboard is cleared.
    void copyLastToClipboard();

    // Asked by the notification centre, whose delegate the menu is: every notification is shown,
    // also while a window of Vemo is in front, since each one tells of something new.
    bool shouldPresentNotification(ZPUserNotificationCenter& center, const ZPUserNotification& notification) const;
    // A button of a link's notification: "Copy link" copies it again, "Open" shows the picture,
    // "Delete" moves it to the trash.
    void didActivateNotification(
        ZPUserNotificationCenter& center, const ZPUserNotification& notification, const QString& identifier);

    // `count` characters drawn uniformly from kNameAlphabet with the system's secure generator;
    // empty for a count of zero or less.
    static std::string genRandStringLength(int count);

    // The setup window's controller, created on first use.
    ZPSetupWindowController& settingController();

    QAction* captureItem() const noexcept { return captureItem_; }
    QAction* linkItem() const noexcept { return linkItem_; }
    QAction* setupItem() const noexcept { return setupItem_; }
    QAction* quitItem() const noexcept { return quitItem_; }
    // "Recent": the last kRecentCount links whose file still exists, newest first, each a submenu
    // "time  name" with "Copy Link" (copies it again and says so in a notification), "Open" and
    // "Delete". Not in the menu while there is none.
    QMenu* recentMenu() const noexcept { return recentMenu_; }
    ZPHistory& history() noexcept { return *history_; }
    // Rebuilds "Recent" from the history.
    void updateRecentMenu();
    // Puts an earlier link on the clipboard and says so in a notification.
    void copyLink(const QString& link, const QString& file);
    // Opens a capture in the desktop's default viewer; a failure is shown in a notification.
    void openFile(const QString& file);
    // Undoes a capture: moves its file to the desktop's trash (never deletes it outright), removes
    // its history entry, clears the clipboard when it still holds its link, and says so in a
    // notification. The reason, also shown in a notification, when the file could not be moved.
    std::optional<QString> deleteCapture(const QString& file, const QString& link);
    // Deletes the newest capture in the history whose file still exists; the reason when there is
    // none or it could not be moved.
    std::optional<QString> deleteLastCapture();

    // "Cancel Capture": in the menu, after the Capture item, only while a capture runs.
    QAction* cancelCaptureItem() const noexcept { return cancelCaptureItem_; }

public slots:
    void captureAction();
    // Stops the running capture as the user's cancel: the tool and everything it started end,
    // and a partial file is removed. Nothing happens when no capture runs.
    void cancelCaptureAction();
    // Copies the last link again (the empty text before any capture of this run).
    void linkAction();
    void openWindowAction();
    void exitAction();

signals:
    // A capture started by capture() has ended; `linkCreated` tells whether it produced a link.
    void captureFinished(bool linkCreated);

private:
    // Why a running capture is being stopped.
    enum class StopReason : std::uint8_t { None, Cancelled, TimedOut };

    void checkSettingsVersion();
    void captureToolFinished(int exitCode, QProcess::ExitStatus status);
    void captureToolFailedToStart();
    // Asks the tool's process group to end, and forces it after a grace period.
    void stopCapture(StopReason reason);
    void signalCaptureGroup(int signal) const;
    void removePendingFile();
    void endCapture(bool linkCreated);
    void putLastOnClipboard();
    void notifyLast();
    void notifyLink(const QString& title, const QString& link, const QString& file);
    void notifyFailure(const QString& reason);

    std::unique_ptr<ZPUserNotificationCenter> notificationCenter_;
    std::unique_ptr<ZPSetupWindowController> settingController_;
    std::unique_ptr<ZPHistory> history_;
    std::optional<QString> lastCaptureURL_;
    QString lastCaptureFile_;

    // The running capture: the tool, its process group, the file and link it is meant to
    // produce, and why it is being stopped, if it is.
    QProcess* captureTool_ = nullptr;
    pid_t captureGroup_ = 0;
    QString pendingFile_;
    QString pendingLink_;
    StopReason stopReason_ = StopReason::None;
    double timeLimitSeconds_ = 0;
    QTimer* captureDeadline_ = nullptr;

    QAction* captureItem_ = nullptr;
    QAction* linkItem_ = nullptr;
    QAction* setupItem_ = nullptr;
    QAction* quitItem_ = nullptr;
    QAction* cancelCaptureItem_ = nullptr;
    QMenu* recentMenu_ = nullptr;
    QAction* recentItem_ = nullptr;
};

// A file name (name + ".png") that nothing in `directory` uses yet, drawing names with `drawName`
// until one is free, so a capture never overwrites an earlier one; nothing after `attempts` draws
// that were all taken. Dangling symbolic links count as taken, since a tool would write through
// them.
std::optional<std::string> unusedCaptureFileName(
    const std::string& directory, const std::function<std::string()>& drawName, int attempts = 32);

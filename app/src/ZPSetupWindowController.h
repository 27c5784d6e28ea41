#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QPropertyAnimation>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QLineEdit;
class QRadioButton;
class QWidget;
namespace vemo {
class MASShortcutView;
} // namespace vemo
namespace Ui {
class ZPSetupWindowController;
} // namespace Ui

// The setup window: asks for the local Dropbox directory and the Dropbox user id, stores both
// (or, with "Another folder" chosen, for a folder and the template of its links, checked on entry),
// lets the user change the global capture hot key (stored as soon as it is recorded), and on
// dismissal makes sure the product folder exists before the window fades out. Problems
// (settings that could not be saved, no Dropbox directory, a folder that cannot be created) are
// shown in an alert and the window stays open.
class ZPSetupWindowController : public QObject {
    Q_OBJECT

public:
    static constexpr int kFadeOutMilliseconds = 100;
    static constexpr int kFadeInMilliseconds = 250;
    static constexpr const char* kUserIdHelpURL = "http://www.vemo.org/vavu";
    static constexpr const char* kMakerURL = "http://www.kalto.org/";

    // Loads the window from its description.
    explicit ZPSetupWindowController(QObject* parent = nullptr);
    ~ZPSetupWindowController() override;

    QWidget* window() const noexcept { return window_.get(); }
    // Whether the window description has been loaded and set up.
    bool initialized() const noexcept { return initialized_; }
    QLineEdit* dropboxPath() const;
    QLineEdit* dropboxUserid() const;
    // The second destination: "Another folder", its folder and its link template.
    QRadioButton* dropboxDestination() const;
    QRadioButton* folderDestination() const;
    QLineEdit* otherFolder() const;
    QLineEdit* linkTemplate() const;
    // The recorder of the global capture hot key, bound to ZPVemo::kCaptureShortcutKey.
    vemo::MASShortcutView* captureShortcut() const noexcept { return captureShortcut_; }
    // "Start Vemo at login": writes or removes the desktop's autostart entry when clicked.
    QCheckBox* startAtLogin() const noexcept { return startAtLogin_; }
    // The alert currently shown over the window, if any.
    QMessageBox* alert() const noexcept { return alert_; }

    // Fills the fields from the settings and brings the window to the front with a fade-in.
    void showWindowAnimated();
    void awaken();
    // Fades the window out, then closes it (it stays loaded for the next opening).
    void closeWindowAnimated();

    // Where the link buttons send their address; the default browser unless replaced (tests).
    std::function<void(const QString& url)> urlOpener;

public slots:
    // The dismiss button: store both values, check the Dropbox directory, create the product
    // folder, close.
    void dismissAction();
    // The Cancel button, Escape and Ctrl+W: close without storing anything.
    void cancelAction();
    void useridLink();
    void kaltoLink();

private:
    void loadWindow();
    void windowDidLoad();
    void awakeFromNib();
    void addCaptureShortcutRow();
    void addStartAtLoginRow();
    // Enables the fields of the chosen destination only.
    void destinationChanged();
    // dismissAction() for "Another folder": checks, stores and creates the folder; false when it
    // showed an alert instead.
    bool dismissOtherFolder();
    void animationDidEnd();
    void showAlert(const QString& message, const QString& informativeText);
    // A value and the settings key to store it under.
    using Setting = std::pair<std::string, const char*>;
    // Stores the values; false, after an alert that says why, when they could not be saved.
    bool storeSettings(const std::vector<Setting>& settings);
    void openURL(const QString& url);

    std::unique_ptr<QWidget> window_;
    std::unique_ptr<Ui::ZPSetupWindowController> ui_;
    vemo::MASShortcutView* captureShortcut_ = nullptr; // owned by the window
    QCheckBox* startAtLogin_ = nullptr; // owned by the window
    QPointer<QMessageBox> alert_;
    QPointer<QPropertyAnimation> fade_;
    bool initialized_ = false;
};

// How a window is written in log lines.
QString describeWindow(const QWidget* window);

/*
 * Builds the setup window from its generated form, adds the hot-key recorder and the login
 * checkbox, and checks and stores what the user entered when the window is dismissed. The
 * constructor runs loadWindow, which sets up the form, wires the buttons, Return in each field,
 * Escape and Ctrl+W, and sets initialized_. showWindowAnimated then refills every field from the
 * settings through awaken and fades the window in. dismissAction takes one of two paths, chosen by
 * the destination button; each checks the input before storeSettings writes it and creates the
 * needed folder after that. Any problem goes to showAlert, which keeps at most one alert through
 * alert_, and each new fade stops the one still running in fade_.
 */
#include "ZPSetupWindowController.h"

#include "ZPAutostart.h"
#include "ZPVemo.h"
#include "ui_ZPSetupWindowController.h"
#include "vemo/core/Log.h"
#include "vemo/platform/Bundle.h"
#include "vemo/platform/Files.h"
#include "vemo/platform/UserDefaults.h"
#include "vemo/platform/Workspace.h"
#include "vemo/shortcut/MASShortcutView.h"

#include <QCheckBox>
#include <QDebug>
#include <QEasingCurve>
#include <QLineEdit>
#include <QMessageBox>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QWidget>
#include <optional>
#include <utility>

namespace {

void log(const QString& message)
{
    vemo::log(message.toStdString());
}

// The text with a zero-width space in every run of more characters than a line holds without a
// break, so that an alert wraps a long path instead of cutting it off. Slashes and blanks already
// allow a break after them.
QString breakable(const QString& text)
{
    // Example: a 65-character file name with no slash or blank gets a zero-width space before its
    // 31st and its 61st character. A run of exactly 30 at the very end gets none, since the check
    // comes before each character is added.
    constexpr int kLongestRun = 30;
    QString result;
    result.reserve(text.size());
    int run = 0;
    for (QChar c : text) {
        if (run == kLongestRun) {
            result += QChar(0x200B);
            run = 0;
        }
        result += c;
        // A blank or slash resets the count after it is added, so counting starts again with the
        // character after it.
        run = c.isSpace() || c == QLatin1Char('/') ? 0 : run + 1;
    }
    return result;
}

} // namespace

// Streams the pointer through QDebug into the string, so the log shows the widget as Qt's debug
// output prints it, without the added spaces and quotes.
QString describeWindow(const QWidget* window)
{
    QString text;
    QDebug(&text).nospace().noquote() << window;
    return text;
}

ZPSetupWindowController::ZPSetupWindowController(QObject* parent)
    : QObject(parent)
{
    // The window is loaded here already, so initialized() is true and the accessors return the
    // form's widgets as soon as the object exists.
    loadWindow();
}

ZPSetupWindowController::~ZPSetupWindowController() = default;

QLineEdit* ZPSetupWindowController::dropboxPath() const
{
    // Null only while the form is not loaded.
    return ui_ ? ui_->dropboxPath : nullptr;
}

QLineEdit* ZPSetupWindowController::dropboxUserid() const
{
    return ui_ ? ui_->dropboxUserid : nullptr;
}

QRadioButton* ZPSetupWindowController::dropboxDestination() const
{
    return ui_ ? ui_->dropboxDestination : nullptr;
}

QRadioButton* ZPSetupWindowController::folderDestination() const
{
    return ui_ ? ui_->folderDestination : nullptr;
}

QLineEdit* ZPSetupWindowController::otherFolder() const
{
    return ui_ ? ui_->otherFolder : nullptr;
}

QLineEdit* ZPSetupWindowController::linkTemplate() const
{
    return ui_ ? ui_->linkTemplate : nullptr;
}

void ZPSetupWindowController::destinationChanged()
{
    // Runs on each toggle of the folder button and from awaken. With that button checked, only the
    // folder and link template can be edited; otherwise only the Dropbox fields can.
    const bool other = ui_->folderDestination->isChecked();
    for (QWidget* field : {static_cast<QWidget*>(ui_->dropboxPath), static_cast<QWidget*>(ui_->dropboxUserid)})
        field->setEnabled(!other);
    for (QWidget* field : {static_cast<QWidget*>(ui_->otherFolder), static_cast<QWidget*>(ui_->linkTemplate)})
        field->setEnabled(other);
}

bool ZPSetupWindowController::dismissOtherFolder()
{
    // Trimmed and with "~" expanded. The fields are overwritten with these values so that they
    // show exactly what is checked and stored.
    const QString folder
        = QString::fromStdString(ZPVemo::expandingTilde(ui_->otherFolder->text().trimmed().toStdString()));
    const QString linkTemplate = ui_->linkTemplate->text().trimmed();
    ui_->otherFolder->setText(folder);
    ui_->linkTemplate->setText(linkTemplate);
    // An empty folder is refused here too, since it does not start with a slash.
    if (!folder.startsWith(QLatin1Char('/'))) {
        showAlert(tr("The folder must be a full path, not \"%1\"").arg(folder),
            tr("Enter the whole path of the folder that is published, such as %1/www/shots or ~/www/shots.")
                .arg(QString::fromStdString(vemo::homeDirectory())));
        return false;
    }
    // linkTemplateProblem gives a message for an unusable template and nothing for a usable one.
    if (auto problem = ZPVemo::linkTemplateProblem(linkTemplate.toStdString())) {
        showAlert(tr("The link template cannot be used"), QString::fromStdString(*problem));
        return false;
    }
    // All three keys, the destination among them, are stored before the folder is made. A folder
    // that cannot be created therefore leaves the settings saved and the window open.
    if (!storeSettings(
            {{folder.toStdString(), ZPVemo::kOtherFolderKey}, {linkTemplate.toStdString(), ZPVemo::kLinkTemplateKey},
                {ZPVemo::kDestinationFolder, ZPVemo::kDestinationKey}}))
        return false;
    // An existing directory is used as it is; only a missing one is created.
    if (!vemo::isDirectory(folder.toStdString())) {
        if (auto created = vemo::createDirectory(folder.toStdString(), true); !created) {
            showAlert(tr("Could not create the folder %1").arg(folder),
                QString::fromStdString(created.error().localizedDescription()));
            return false;
        }
    }
    return true;
}

void ZPSetupWindowController::loadWindow()
{
    window_ = std::make_unique<QWidget>();
    ui_ = std::make_unique<Ui::ZPSetupWindowController>();
    // setupUi creates the form's widgets as children of window_, so they live as long as the
    // window does.
    ui_->setupUi(window_.get());
    log(describeWindow(window_.get()));
    // windowDidLoad only logs; awakeFromNib does the wiring and has to follow setupUi, because it
    // uses the ui_ widgets.
    windowDidLoad();
    awakeFromNib();
}

void ZPSetupWindowController::windowDidLoad()
{
    log(QStringLiteral("Window Controller loaded"));
}

void ZPSetupWindowController::awakeFromNib()
{
    log(QStringLiteral("Awaked nib"));
    connect(ui_->dismissButton, &QPushButton::clicked, this, &ZPSetupWindowController::dismissAction);
    connect(ui_->cancelButton, &QPushButton::clicked, this, &ZPSetupWindowController::cancelAction);
    // Both shortcuts are parented to the window, so they act only while it is the active window,
    // and both cancel like the button.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto* shortcut = new QShortcut(keys, window_.get());
        connect(shortcut, &QShortcut::activated, this, &ZPSetupWindowController::cancelAction);
    }
    connect(ui_->useridLinkButton, &QPushButton::clicked, this, &ZPSetupWindowController::useridLink);
    connect(ui_->kaltoLinkButton, &QPushButton::clicked, this, &ZPSetupWindowController::kaltoLink);
    // Return in any of the four fields dismisses the window just as the button does, whichever
    // destination is chosen.
    connect(ui_->dropboxPath, &QLineEdit::returnPressed, this, &ZPSetupWindowController::dismissAction);
    connect(ui_->dropboxUserid, &QLineEdit::returnPressed, this, &ZPSetupWindowController::dismissAction);
    connect(ui_->otherFolder, &QLineEdit::returnPressed, this, &ZPSetupWindowController::dismissAction);
    connect(ui_->linkTemplate, &QLineEdit::returnPressed, this, &ZPSetupWindowController::dismissAction);
    // destinationChanged reads the checked state itself, so the one connection serves both
    // directions of the toggle.
    connect(ui_->folderDestination, &QRadioButton::toggled, this, &ZPSetupWindowController::destinationChanged);
    addCaptureShortcutRow();
    addStartAtLoginRow();
    // Invisible until the first fade-in.
    window_->setWindowOpacity(0.0);
    // Set last, after every connection; showWindowAnimated fills and shows the window only once
    // this is true.
    initialized_ = true;
}

void ZPSetupWindowController::addCaptureShortcutRow()
{
    captureShortcut_ = new vemo::MASShortcutView(window_.get());
    captureShortcut_->setObjectName(QStringLiteral("captureShortcut"));
    ui_->fieldsLayout->addRow(tr("Capture shortcut:"), captureShortcut_);
    // The Dropbox fields and the recorder come first, as they always have; the other destination
    // after them.
    QWidget* const order[] = {ui_->dropboxPath, ui_->dropboxUserid, captureShortcut_, ui_->dropboxDestination,
        ui_->folderDestination, ui_->otherFolder, ui_->linkTemplate, ui_->dismissButton};
    // Chains each widget to the next: dropboxPath to dropboxUserid, dropboxUserid to the recorder,
    // and so on up to the dismiss button.
    for (std::size_t i = 1; i < std::size(order); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
    // Shown and stored at once, apart from the dismissal: the hot key follows the setting.
    ZPVemo::registerCaptureShortcutDefault();
    captureShortcut_->setAssociatedUserDefaultsKey(ZPVemo::kCaptureShortcutKey);
}

void ZPSetupWindowController::addStartAtLoginRow()
{
    startAtLogin_ = new QCheckBox(tr("Start Vemo at login"), window_.get());
    startAtLogin_->setObjectName(QStringLiteral("startAtLogin"));
    ui_->fieldsLayout->addRow(QString(), startAtLogin_);
    QWidget::setTabOrder(captureShortcut_, startAtLogin_);
    QWidget::setTabOrder(startAtLogin_, ui_->dismissButton);
    // Like the shortcut, it takes effect at once: the entry is written or removed on the click.
    connect(startAtLogin_, &QCheckBox::toggled, this, [this](bool checked) {
        // setEnabled returns an empty string on success and a reason otherwise.
        if (QString problem = ZPAutostart::setEnabled(checked); !problem.isEmpty()) {
            vemo::log("Could not change the autostart entry " + ZPAutostart::entryPath().toStdString() + ": "
                + problem.toStdString());
            // The blocker keeps the revert from firing toggled again, which would call setEnabled
            // a second time with the old state.
            const QSignalBlocker blocker(startAtLogin_);
            startAtLogin_->setChecked(!checked);
            showAlert(tr("Could not change whether Vemo starts at login"), problem);
        }
    });
}

void ZPSetupWindowController::showWindowAnimated()
{
    // Loads again only when no window exists; the constructor has normally loaded it already.
    if (!window_)
        loadWindow();
    if (initialized_)
        awaken();
}

void ZPSetupWindowController::awaken()
{
    // Every opening refills the fields from the stored settings, so edits left over from a
    // cancelled session are discarded.
    ui_->dropboxPath->setText(QString::fromStdString(ZPVemo::dropboxPath()));
    ui_->dropboxUserid->setText(QString::fromStdString(ZPVemo::dropboxUserId()));
    ui_->otherFolder->setText(QString::fromStdString(ZPVemo::otherFolder()));
    ui_->linkTemplate->setText(QString::fromStdString(ZPVemo::linkTemplate()));
    (ZPVemo::usesOtherFolder() ? ui_->folderDestination : ui_->dropboxDestination)->setChecked(true);
    // Called directly, because setChecked on a button that is already checked emits no toggled
    // signal.
    destinationChanged();
    (ZPVemo::usesOtherFolder() ? ui_->otherFolder : ui_->dropboxPath)->setFocus();
    {
        // Blocked so that showing the current autostart state does not write or remove the entry.
        const QSignalBlocker blocker(startAtLogin_);
        startAtLogin_->setChecked(ZPAutostart::isEnabled());
    }

    // A fade-out still running would close the window right after it was shown again.
    if (fade_)
        fade_->stop();
    window_->show();
    window_->raise();
    window_->activateWindow();

    // No start value is set, so the fade-in begins at the current opacity and reaches 1.0 in 250
    // ms. That is 0 on the first showing, or wherever a stopped fade-out left it.
    auto* fadeIn = new QPropertyAnimation(window_.get(), "windowOpacity", this);
    fadeIn->setDuration(kFadeInMilliseconds);
    fadeIn->setEndValue(1.0);
    fade_ = fadeIn;
    // DeleteWhenStopped frees the animation when it ends; fade_ is a QPointer and becomes null
    // then.
    fadeIn->start(QAbstractAnimation::DeleteWhenStopped);
}

void ZPSetupWindowController::closeWindowAnimated()
{
    log(QStringLiteral("Close window %1").arg(describeWindow(window_.get())));
    // Stopping a fade-in that is still running keeps two animations from driving the opacity at
    // once.
    if (fade_)
        fade_->stop();
    auto* fadeOut = new QPropertyAnimation(window_.get(), "windowOpacity", this);
    // Fades from the current opacity to 0 in 100 ms. Only a fade-out that runs to its end emits
    // finished and calls animationDidEnd, so one stopped by awaken does not close the window.
    fadeOut->setDuration(kFadeOutMilliseconds);
    fadeOut->setEasingCurve(QEasingCurve::InOutQuad);
    fadeOut->setEndValue(0.0);
    connect(fadeOut, &QPropertyAnimation::finished, this, &ZPSetupWindowController::animationDidEnd);
    fade_ = fadeOut;
    fadeOut->start(QAbstractAnimation::DeleteWhenStopped);
}

void ZPSetupWindowController::animationDidEnd()
{
    // Reached only when the fade-out has finished; the window's opacity stays at 0 for the next
    // fade-in.
    window_->close();
}

void ZPSetupWindowController::dismissAction()
{
    log(QStringLiteral("Dismis %1").arg(describeWindow(window_.get())));
    // The other destination has its own checks and store; the window closes only when all of them
    // pass.
    if (ui_->folderDestination->isChecked()) {
        if (dismissOtherFolder())
            closeWindowAnimated();
        return;
    }
    // What cannot work is refused before anything is stored: a relative path would be taken from
    // whatever folder Vemo was started in, and only a number makes a link that reaches the file.
    // The fields show what will be stored: "~" expanded, blanks around the user id gone.
    const QString path = QString::fromStdString(ZPVemo::expandingTilde(ui_->dropboxPath->text().toStdString()));
    const QString userId = ui_->dropboxUserid->text().trimmed();
    ui_->dropboxPath->setText(path);
    ui_->dropboxUserid->setText(userId);
    // Example: "Dropbox" is refused here, while "~/Dropbox" becomes the home directory followed by
    // /Dropbox and passes.
    if (!path.isEmpty() && !path.startsWith(QLatin1Char('/'))) {
        showAlert(tr("The Dropbox folder must be a full path, not %1").arg(path),
            tr("Enter the whole path of your Dropbox folder, such as %1/Dropbox or ~/Dropbox.")
                .arg(QString::fromStdString(vemo::homeDirectory())));
        return;
    }
    if (!userId.isEmpty() && !ZPVemo::isUserId(userId.toStdString())) {
        showAlert(tr("The Dropbox user id is a number, not %1").arg(userId),
            tr("It is the number after /u/ in the public link of any file in your Dropbox Public folder."));
        return;
    }

    // Both are kept even when the checks below fail, so nothing typed is lost.
    std::vector<Setting> settings {
        {path.toStdString(), ZPVemo::kDropboxPathKey}, {userId.toStdString(), ZPVemo::kDropboxUserKey}};
    // Back from another folder; a store that never had one is left without the key.
    if (ZPVemo::userDefaults().objectForKey(ZPVemo::kDestinationKey))
        settings.emplace_back(ZPVemo::kDestinationDropbox, ZPVemo::kDestinationKey);
    // A failed store has already shown its alert, and the window stays open.
    if (!storeSettings(settings))
        return;

    // Whatever these checks find, the values stored above stay stored; only the window stays open.
    if (!vemo::fileExists(path.toStdString())) {
        showAlert(tr("Dropbox not found in %1").arg(path),
            tr("You need to have dropbox installed (And in your home directory as 'Dropbox'. Sorry."));
        return;
    }
    if (!vemo::isDirectory(path.toStdString())) {
        showAlert(tr("Dropbox not found in %1").arg(path), tr("%1 is a file, not a folder.").arg(path));
        return;
    }
    log(QStringLiteral("dropbox ok, checking vemo"));

    const std::string vemoPath = ZPVemo::vemoPath();
    // An existing product folder needs nothing more; otherwise it is created before the window
    // closes.
    if (vemo::isDirectory(vemoPath)) {
        closeWindowAnimated();
        return;
    }
    // Fails, among other reasons, when something that is not a folder stands in the way.
    if (auto created = vemo::createDirectory(vemoPath, true); !created) {
        showAlert(tr("Could not create the folder %1").arg(QString::fromStdString(vemoPath)),
            QString::fromStdString(created.error().localizedDescription()));
        return;
    }
    closeWindowAnimated();
}

void ZPSetupWindowController::cancelAction()
{
    log(QStringLiteral("Cancel %1").arg(describeWindow(window_.get())));
    // An open alert is closed first so that it does not outlive the fading window. The field
    // values are not stored, but the hot key and the login checkbox already took effect when they
    // were changed.
    if (alert_)
        alert_->close();
    closeWindowAnimated();
}

bool ZPSetupWindowController::storeSettings(const std::vector<Setting>& settings)
{
    // Every value is stored, also after one that did not reach the file; the alert tells the first
    // reason.
    vemo::UserDefaults& store = ZPVemo::userDefaults();
    std::optional<vemo::Error> notSaved;
    for (const auto& [value, key] : settings) {
        // Each value is set even after a failed write, so the rest still take effect for this run.
        store.setObject(value, key);
        if (!notSaved)
            notSaved = store.lastWriteError();
    }
    if (notSaved) {
        showAlert(tr("Could not save the settings"),
            tr("%1. Vemo uses the new values until it quits; they are lost after that.")
                .arg(QString::fromStdString(notSaved->localizedDescription())));
    }
    // True only when no write reported an error.
    return !notSaved;
}

void ZPSetupWindowController::showAlert(const QString& message, const QString& informativeText)
{
    // Keeps at most one alert at a time. The earlier alert deletes itself through
    // WA_DeleteOnClose, and alert_ is a QPointer, so it does not dangle.
    if (alert_)
        alert_->close();
    // Parented to the setup window, over which open() shows it window-modal.
    auto* alert = new QMessageBox(window_.get());
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setIcon(QMessageBox::Warning);
    alert->setWindowTitle(QString::fromStdString(vemo::mainBundle().displayName));
    // Both texts pass through breakable so that long paths wrap.
    alert->setText(breakable(message));
    alert->setInformativeText(breakable(informativeText));
    alert->addButton(tr("Ok"), QMessageBox::AcceptRole);
    alert_ = alert;
    // Window-modal and not blocking: the event loop (and the tray) keeps running.
    alert->open();
}

void ZPSetupWindowController::useridLink()
{
    openURL(QString::fromUtf8(kUserIdHelpURL));
}

void ZPSetupWindowController::kaltoLink()
{
    openURL(QString::fromUtf8(kMakerURL));
}

void ZPSetupWindowController::openURL(const QString& url)
{
    // A set urlOpener takes every link instead of the default browser. A failure of the default
    // browser is only logged, with no alert.
    if (urlOpener) {
        urlOpener(url);
        return;
    }
    if (auto opened = vemo::openURL(url.toStdString()); !opened)
        log(QStringLiteral("Could not open %1: %2")
                .arg(url, QString::fromStdString(opened.error().localizedDescription())));
}

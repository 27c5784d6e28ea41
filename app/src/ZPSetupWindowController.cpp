#include "ZPSetupWindowController.h"

#include "ZPVemo.h"
#include "ui_ZPSetupWindowController.h"
#include "vemo/core/Log.h"
#include "vemo/platform/Bundle.h"
#include "vemo/platform/Files.h"
#include "vemo/platform/UserDefaults.h"
#include "vemo/platform/Workspace.h"
#include "vemo/shortcut/MASShortcutView.h"

#include <QDebug>
#include <QEasingCurve>
#include <QLineEdit>
#include <QMessageBox>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QWidget>

namespace {

void log(const QString& message)
{
    vemo::log(message.toStdString());
}

} // namespace

QString describeWindow(const QWidget* window)
{
    QString text;
    QDebug(&text).nospace().noquote() << window;
    return text;
}

ZPSetupWindowController::ZPSetupWindowController(QObject* parent)
    : QObject(parent)
{
    loadWindow();
}

ZPSetupWindowController::~ZPSetupWindowController() = default;

QLineEdit* ZPSetupWindowController::dropboxPath() const
{
    return ui_ ? ui_->dropboxPath : nullptr;
}

QLineEdit* ZPSetupWindowController::dropboxUserid() const
{
    return ui_ ? ui_->dropboxUserid : nullptr;
}

void ZPSetupWindowController::loadWindow()
{
    window_ = std::make_unique<QWidget>();
    ui_ = std::make_unique<Ui::ZPSetupWindowController>();
    ui_->setupUi(window_.get());
    log(describeWindow(window_.get()));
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
    connect(ui_->useridLinkButton, &QPushButton::clicked, this, &ZPSetupWindowController::useridLink);
    connect(ui_->kaltoLinkButton, &QPushButton::clicked, this, &ZPSetupWindowController::kaltoLink);
    connect(ui_->dropboxPath, &QLineEdit::returnPressed, this, &ZPSetupWindowController::dismissAction);
    connect(ui_->dropboxUserid, &QLineEdit::returnPressed, this, &ZPSetupWindowController::dismissAction);
    addCaptureShortcutRow();
    // Invisible until the first fade-in.
    window_->setWindowOpacity(0.0);
    initialized_ = true;
}

void ZPSetupWindowController::addCaptureShortcutRow()
{
    captureShortcut_ = new vemo::MASShortcutView(window_.get());
    captureShortcut_->setObjectName(QStringLiteral("captureShortcut"));
    ui_->fieldsLayout->addRow(tr("Capture shortcut:"), captureShortcut_);
    QWidget::setTabOrder(ui_->dropboxUserid, captureShortcut_);
    QWidget::setTabOrder(captureShortcut_, ui_->dismissButton);
    // Shown and stored at once, apart from the dismissal: the hot key follows the setting.
    ZPVemo::registerCaptureShortcutDefault();
    captureShortcut_->setAssociatedUserDefaultsKey(ZPVemo::kCaptureShortcutKey);
}

void ZPSetupWindowController::showWindowAnimated()
{
    if (!window_)
        loadWindow();
    if (initialized_)
        awaken();
}

void ZPSetupWindowController::awaken()
{
    ui_->dropboxPath->setText(QString::fromStdString(ZPVemo::dropboxPath()));
    ui_->dropboxUserid->setText(QString::fromStdString(ZPVemo::dropboxUserId()));

    // A fade-out still running would close the window right after it was shown again.
    if (fade_)
        fade_->stop();
    window_->show();
    window_->raise();
    window_->activateWindow();

    auto* fadeIn = new QPropertyAnimation(window_.get(), "windowOpacity", this);
    fadeIn->setDuration(kFadeInMilliseconds);
    fadeIn->setEndValue(1.0);
    fade_ = fadeIn;
    fadeIn->start(QAbstractAnimation::DeleteWhenStopped);
}

void ZPSetupWindowController::closeWindowAnimated()
{
    log(QStringLiteral("Close window %1").arg(describeWindow(window_.get())));
    if (fade_)
        fade_->stop();
    auto* fadeOut = new QPropertyAnimation(window_.get(), "windowOpacity", this);
    fadeOut->setDuration(kFadeOutMilliseconds);
    fadeOut->setEasingCurve(QEasingCurve::InOutQuad);
    fadeOut->setEndValue(0.0);
    connect(fadeOut, &QPropertyAnimation::finished, this, &ZPSetupWindowController::animationDidEnd);
    fade_ = fadeOut;
    fadeOut->start(QAbstractAnimation::DeleteWhenStopped);
}

void ZPSetupWindowController::animationDidEnd()
{
    window_->close();
}

void ZPSetupWindowController::dismissAction()
{
    log(QStringLiteral("Dismis %1").arg(describeWindow(window_.get())));
    const QString path = ui_->dropboxPath->text();
    const QString userId = ui_->dropboxUserid->text();

    // Both are kept even when the checks below fail, so nothing typed is lost.
    vemo::UserDefaults& store = ZPVemo::userDefaults();
    store.setObject(path.toStdString(), ZPVemo::kDropboxPathKey);
    store.setObject(userId.toStdString(), ZPVemo::kDropboxUserKey);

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

void ZPSetupWindowController::showAlert(const QString& message, const QString& informativeText)
{
    if (alert_)
        alert_->close();
    auto* alert = new QMessageBox(window_.get());
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setIcon(QMessageBox::Warning);
    alert->setWindowTitle(QString::fromStdString(vemo::mainBundle().displayName));
    alert->setText(message);
    alert->setInformativeText(informativeText);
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
    if (urlOpener) {
        urlOpener(url);
        return;
    }
    if (auto opened = vemo::openURL(url.toStdString()); !opened)
        log(QStringLiteral("Could not open %1: %2")
                .arg(url, QString::fromStdString(opened.error().localizedDescription())));
}

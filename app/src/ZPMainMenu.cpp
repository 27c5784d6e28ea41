#include "ZPMainMenu.h"

#include "ZPScreenCaptureTool.h"
#include "ZPSetupWindowController.h"
#include "ZPTermination.h"
#include "ZPUserNotificationCenter.h"
#include "ZPVemo.h"
#include "vemo/core/Log.h"
#include "vemo/platform/Files.h"
#include "vemo/platform/Random.h"
#include "vemo/platform/UserDefaults.h"

#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>
#include <unistd.h>

namespace {

void log(const QString& message)
{
    vemo::log(message.toStdString());
}

// How vemo-screencapture starts the line that says why it failed.
constexpr const char* kScreenCaptureToolPrefix = "vemo-screencapture: ";

} // namespace

ZPMainMenu::ZPMainMenu(
    std::unique_ptr<ZPUserNotificationCenter> notificationCenter, QWidget* parent, std::unique_ptr<ZPHistory> history)
    : QMenu(parent)
    , notificationCenter_(
          notificationCenter ? std::move(notificationCenter) : ZPUserNotificationCenter::createDefault())
    , history_(history ? std::move(history) : std::make_unique<ZPHistory>())
{
    captureItem_ = addAction(tr("Capture"), this, &ZPMainMenu::captureAction);
    linkItem_ = addAction(tr("Copy Last Link"), this, &ZPMainMenu::linkAction);
    recentMenu_ = new QMenu(tr("Recent"), this);
    recentItem_ = addMenu(recentMenu_);
    // Files removed since are left out when the menu opens.
    connect(this, &QMenu::aboutToShow, this, &ZPMainMenu::updateRecentMenu);
    updateRecentMenu();
    addSeparator();
    setupItem_ = addAction(tr("Setup…"), this, &ZPMainMenu::openWindowAction);
    addSeparator();
    quitItem_ = addAction(tr("Quit Vemo"), this, &ZPMainMenu::exitAction);
    cancelCaptureItem_ = new QAction(tr("Cancel Capture"), this);
    // Not with the menu as receiver: removing an action from a menu cuts every connection from
    // the action to the menu.
    connect(cancelCaptureItem_, &QAction::triggered, cancelCaptureItem_, [this] { cancelCaptureAction(); });

    // The centre is the menu's own, so the delegate never outlives the menu.
    notificationCenter_->setDelegate({[this](ZPUserNotificationCenter& center, const ZPUserNotification& notification) {
                                          return shouldPresentNotification(center, notification);
                                      },
        [this](ZPUserNotificationCenter& center, const ZPUserNotification& notification, const QString& identifier) {
            didActivateNotification(center, notification, identifier);
        }});
    checkSettingsVersion();
}

ZPMainMenu::~ZPMainMenu()
{
    if (captureTool_) {
        // Quitting during a capture: nobody is left to pick up its result, and whatever the tool
        // and the programs it started have written so far must not be synchronised to the public
        // folder. They end as a group; the capture program would otherwise keep holding the
        // pointer.
        captureTool_->disconnect(this);
        signalCaptureGroup(SIGTERM);
        if (!captureTool_->waitForFinished(1000)) {
            signalCaptureGroup(SIGKILL);
            captureTool_->waitForFinished(1000);
        }
        signalCaptureGroup(SIGKILL); // any that ignored the request
        removePendingFile();
        ZPTermination::clearRunningCapture();
    }
}

void ZPMainMenu::checkSettingsVersion()
{
    vemo::UserDefaults& store = ZPVemo::userDefaults();
    if (auto unreadable = store.readError()) {
        // The stored version is unknown, not absent: asking for settings that could not be kept
        // would only repeat at every launch.
        notificationCenter_->deliverNotification({QString::fromUtf8(kSettingsUnreadableTitle),
            tr("%1. Vemo leaves the file as it is and keeps changes to its settings only until it quits.")
                .arg(QString::fromStdString(unreadable->localizedDescription())),
            QString()});
        return;
    }
    if (store.floatForKey(ZPVemo::kVersionKey) < kSettingsVersion) {
        store.setObject(kSettingsVersion, ZPVemo::kVersionKey);
        settingController().showWindowAnimated();
    }
}

ZPSetupWindowController& ZPMainMenu::settingController()
{
    if (!settingController_)
        settingController_ = std::make_unique<ZPSetupWindowController>();
    return *settingController_;
}

std::string ZPMainMenu::genRandStringLength(int count)
{
    static constexpr std::string_view alphabet(kNameAlphabet);
    std::string name;
    if (count <= 0)
        return name;
    name.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        name += alphabet[vemo::randomUniform(static_cast<std::uint32_t>(alphabet.size()))];
    return name;
}

std::optional<std::string> unusedCaptureFileName(
    const std::string& directory, const std::function<std::string()>& drawName, int attempts)
{
    for (int i = 0; i < attempts; ++i) {
        std::string fileName = drawName() + ".png";
        auto existing = vemo::attributesOfItem(vemo::appendingPathComponent(directory, fileName));
        // Anything but "no such file" (a permission problem, say) leaves the name's use unknown.
        if (!existing && existing.error().code() == ENOENT)
            return fileName;
    }
    return std::nullopt;
}

std::optional<QString> ZPMainMenu::startCapture()
{
    if (captureTool_) {
        log(QStringLiteral("Capture ignored: a capture is already running"));
        return tr("A capture is already running (\"Cancel Capture\" in the Vemo menu ends it).");
    }
    // Settings the capture cannot work with are refused before the user selects a region.
    auto refuse = [this](const QString& reason) {
        log(QStringLiteral("Capture not started: ") + reason);
        notifyFailure(reason);
        return reason;
    };
    const bool otherFolder = ZPVemo::usesOtherFolder();
    const std::string base = otherFolder ? ZPVemo::otherFolder() : ZPVemo::dropboxPath();
    if (otherFolder && base.empty())
        return refuse(tr("No folder for the captures is set. Open Setup to choose one."));
    if (!base.empty() && base.front() != '/') {
        // It would be taken from whatever folder Vemo was started in.
        return refuse((otherFolder ? tr("The folder \"%1\" is not a full path. Open Setup to enter it.")
                                   : tr("The Dropbox folder \"%1\" is not a full path. Open Setup to enter it."))
                          .arg(QString::fromStdString(base)));
    }
    const std::string folder = otherFolder ? base : ZPVemo::vemoPath();
    if (!vemo::isDirectory(folder)) {
        // The tool could not write there; better say so now than after the user picked a region.
        return refuse(tr("The folder %1 does not exist. Open Setup to create it.").arg(QString::fromStdString(folder)));
    }
    const std::string linkTemplate = ZPVemo::linkTemplate();
    const QString userId = QString::fromStdString(ZPVemo::dropboxUserId()).trimmed();
    if (otherFolder) {
        if (auto problem = ZPVemo::linkTemplateProblem(linkTemplate))
            return refuse(QString::fromStdString(*problem) + tr(" Open Setup to correct it."));
    } else if (userId.isEmpty()) {
        return refuse(tr("No Dropbox user id is set. Open Setup to enter it."));
    }
    auto fileName = unusedCaptureFileName(folder, [] { return genRandStringLength(kCaptureNameLength); });
    if (!fileName)
        return refuse(tr("No unused file name in %1.").arg(QString::fromStdString(folder)));
    pendingFile_ = QString::fromStdString(folder + "/" + *fileName);
    pendingLink_ = QString::fromStdString(otherFolder
            ? ZPVemo::linkFromTemplate(linkTemplate, folder, *fileName)
            : ZPVemo::publicLink(userId.toStdString(), ZPVemo::vemoFolder(), *fileName));

    captureTool_ = new QProcess(this);
    captureTool_->setProgram(QString::fromStdString(ZPVemo::screenCaptureTool()));
    captureTool_->setArguments({QStringLiteral("-i"), pendingFile_});
    // The tool's messages go to our log and, when it fails, into the notification; it has nothing
    // to read.
    captureTool_->setProcessChannelMode(QProcess::ForwardedOutputChannel);
    captureTool_->setStandardInputFile(QProcess::nullDevice());
    // A group of its own, so that stopping the capture reaches every program the tool started.
    captureTool_->setChildProcessModifier([] { ::setpgid(0, 0); });
    connect(captureTool_, &QProcess::finished, this, &ZPMainMenu::captureToolFinished);
    connect(captureTool_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            captureToolFailedToStart();
    });
    captureItem_->setEnabled(false);
    insertAction(linkItem_, cancelCaptureItem_);
    stopReason_ = StopReason::None;
    timeLimitSeconds_ = ZPVemo::captureTimeLimit();
    captureDeadline_ = new QTimer(this);
    captureDeadline_->setSingleShot(true);
    connect(captureDeadline_, &QTimer::timeout, this, [this] { stopCapture(StopReason::TimedOut); });
    captureDeadline_->start(static_cast<int>(std::min(timeLimitSeconds_ * 1000, 2e9)));
    captureTool_->start();
    // Known from here on, not only once started() has been delivered: a capture can be stopped
    // at once. The group is made on both sides of the fork, so that it exists whichever side
    // gets there first.
    // (A tool that failed to start may already have ended the capture.)
    if (pid_t pid = captureTool_ ? static_cast<pid_t>(captureTool_->processId()) : 0; pid > 0) {
        ::setpgid(pid, pid);
        captureGroup_ = pid;
        ZPTermination::setRunningCapture(captureGroup_, pendingFile_.toStdString());
    }
    return std::nullopt;
}

void ZPMainMenu::cancelCaptureAction()
{
    if (captureTool_)
        stopCapture(StopReason::Cancelled);
}

void ZPMainMenu::stopCapture(StopReason reason)
{
    if (stopReason_ != StopReason::None)
        return;
    stopReason_ = reason;
    captureDeadline_->stop();
    signalCaptureGroup(SIGTERM);
    // A program that ignores the request is ended all the same.
    disconnect(captureDeadline_, nullptr, this, nullptr);
    connect(captureDeadline_, &QTimer::timeout, this, [this] { signalCaptureGroup(SIGKILL); });
    captureDeadline_->start(kStopGraceMilliseconds);
}

void ZPMainMenu::signalCaptureGroup(int signal) const
{
    if (captureGroup_ > 0)
        ::kill(-captureGroup_, signal);
}

void ZPMainMenu::removePendingFile()
{
    // The name was unused when drawn, so whatever is there now is the tool's leftover of a capture
    // that produced no link; it must not be synchronised to the public folder without anyone
    // knowing.
    if (pendingFile_.isEmpty() || !vemo::attributesOfItem(pendingFile_.toStdString()))
        return;
    if (auto removed = vemo::removeItem(pendingFile_.toStdString()); !removed)
        log(QStringLiteral("Could not remove %1: %2")
                .arg(pendingFile_, QString::fromStdString(removed.error().localizedDescription())));
}

void ZPMainMenu::captureToolFailedToStart()
{
    QString reason = tr("The screen-capture tool %1 could not be started: %2")
                         .arg(captureTool_->program(), captureTool_->errorString());
    log(QStringLiteral("Capture failed: ") + reason);
    notifyFailure(reason);
    endCapture(false);
}

void ZPMainMenu::captureToolFinished(int exitCode, QProcess::ExitStatus status)
{
    // Each line as the tool printed it; the last one says why it failed.
    QString lastMessage;
    for (const QString& line : QString::fromLocal8Bit(captureTool_->readAllStandardError()).split(QLatin1Char('\n'))) {
        if (line.trimmed().isEmpty())
            continue;
        log(line);
        lastMessage = line.trimmed();
    }

    if (stopReason_ != StopReason::None) {
        signalCaptureGroup(SIGKILL); // whatever the tool started and left behind
        removePendingFile();
        if (stopReason_ == StopReason::Cancelled) {
            log(QStringLiteral("Capture cancelled"));
        } else {
            QString reason = tr("The screen-capture tool did not finish within %1 seconds and was stopped.")
                                 .arg(timeLimitSeconds_);
            log(QStringLiteral("Capture failed: ") + reason);
            notifyFailure(reason);
        }
        endCapture(false);
        return;
    }

    const bool exited = status == QProcess::NormalExit;
    if (exited && exitCode == 0 && captureFileWritten(pendingFile_.toStdString())) {
        lastCaptureURL_ = pendingLink_;
        lastCaptureFile_ = pendingFile_;
        putLastOnClipboard();
        // Counted from the last write of the picture, the tool's final act before it exits: the
        // exit itself leaves no time stamp, and this slot runs only once Qt has seen it.
        const QDateTime written = QFileInfo(pendingFile_).lastModified();
        const qint64 milliseconds = written.msecsTo(QDateTime::currentDateTime());
        notifyLast();
        if (auto unsaved = history_->add({QDateTime::currentDateTimeUtc(), lastCaptureFile_, *lastCaptureURL_}))
            log(QStringLiteral("The link is not kept in the history: ") + *unsaved);
        updateRecentMenu();
        log(QStringLiteral("Link %1 copied %2 ms after the capture tool wrote the picture")
                .arg(*lastCaptureURL_)
                .arg(milliseconds));
        endCapture(true);
        return;
    }

    removePendingFile();
    if (exited && exitCode == ZPScreenCaptureTool::kExitCancelled) {
        log(QStringLiteral("Capture cancelled"));
    } else {
        QString reason;
        if (!exited)
            reason = tr("The screen-capture tool crashed.");
        else if (exitCode == ZPScreenCaptureTool::kExitNoProgram)
            reason = tr("No region-capture program is installed. Install one of: %1.")
                         .arg(QString::fromUtf8(ZPScreenCaptureTool::kPackageSuggestion));
        else if (exitCode == ZPScreenCaptureTool::kExitFailed && !lastMessage.isEmpty())
            reason = lastMessage.startsWith(QLatin1String(kScreenCaptureToolPrefix))
                ? lastMessage.mid(static_cast<qsizetype>(std::strlen(kScreenCaptureToolPrefix)))
                : lastMessage;
        else if (exitCode != 0 && !lastMessage.isEmpty())
            reason = tr("The screen-capture tool failed (exit status %1): %2").arg(exitCode).arg(lastMessage);
        else if (exitCode != 0)
            reason = tr("The screen-capture tool failed (exit status %1).").arg(exitCode);
        else
            reason = tr("The screen-capture tool wrote no picture to %1.").arg(pendingFile_);
        log(QStringLiteral("Capture failed: ") + reason);
        notifyFailure(reason);
    }
    endCapture(false);
}

void ZPMainMenu::endCapture(bool linkCreated)
{
    captureTool_->deleteLater();
    captureTool_ = nullptr;
    captureGroup_ = 0;
    ZPTermination::clearRunningCapture();
    captureDeadline_->deleteLater();
    captureDeadline_ = nullptr;
    stopReason_ = StopReason::None;
    removeAction(cancelCaptureItem_);
    pendingFile_.clear();
    pendingLink_.clear();
    captureItem_->setEnabled(true);
    emit captureFinished(linkCreated);
}

void ZPMainMenu::copyLastToClipboard()
{
    putLastOnClipboard();
    notifyLast();
}

void ZPMainMenu::putLastOnClipboard()
{
    if (lastCaptureURL_)
        QGuiApplication::clipboard()->setText(*lastCaptureURL_, QClipboard::Clipboard);
    else
        QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
}

bool ZPMainMenu::shouldPresentNotification(ZPUserNotificationCenter&, const ZPUserNotification&) const
{
    return true;
}

void ZPMainMenu::notifyLast()
{
    if (!lastCaptureURL_ || lastCaptureURL_->isEmpty())
        return;
    notifyLink(QString::fromUtf8(kLinkCreatedTitle), *lastCaptureURL_, lastCaptureFile_);
}

void ZPMainMenu::notifyLink(const QString& title, const QString& link, const QString& file)
{
    ZPUserNotification notification;
    notification.title = title;
    notification.informativeText = link;
    // A picture that has gone since (or cannot be read) leaves the notification without one.
    if (QFileInfo(file).isReadable())
        notification.contentImagePath = file;
    notification.actions = {{QString::fromUtf8(kCopyLinkAction), tr("Copy link")},
        {QString::fromUtf8(kOpenAction), tr("Open")}, {QString::fromUtf8(kDeleteAction), tr("Delete")}};
    notification.userInfo = {{QStringLiteral("file"), file}, {QStringLiteral("link"), link}};
    notificationCenter_->deliverNotification(notification);
}

void ZPMainMenu::didActivateNotification(
    ZPUserNotificationCenter&, const ZPUserNotification& notification, const QString& identifier)
{
    const QString file = notification.userInfo.value(QStringLiteral("file")).toString();
    const QString link = notification.userInfo.value(QStringLiteral("link")).toString();
    if (identifier == QLatin1String(kCopyLinkAction) && !link.isEmpty())
        copyLink(link, file);
    else if (identifier == QLatin1String(kOpenAction) && !file.isEmpty())
        openFile(file);
    else if (identifier == QLatin1String(kDeleteAction) && !file.isEmpty())
        deleteCapture(file, link);
}

void ZPMainMenu::openFile(const QString& file)
{
    QString reason;
    if (!QFileInfo(file).isFile())
        reason = tr("%1 is gone.").arg(file);
    else if (!QDesktopServices::openUrl(QUrl::fromLocalFile(file)))
        reason = tr("No program to show %1 could be started.").arg(file);
    if (reason.isEmpty())
        return;
    log(QStringLiteral("Could not open the picture: ") + reason);
    notificationCenter_->deliverNotification({QString::fromUtf8(kCannotOpenTitle), reason, QString()});
}

void ZPMainMenu::updateRecentMenu()
{
    recentMenu_->clear();
    // The entries' submenus go too, once whatever runs from one of them has returned.
    for (QMenu* entryMenu : recentMenu_->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly))
        entryMenu->deleteLater();
    for (const ZPHistory::Entry& entry : history_->recent(kRecentCount)) {
        QString label = QStringLiteral("%1  %2").arg(
            QLocale().toString(entry.time.toLocalTime(), QLocale::ShortFormat), QFileInfo(entry.file).fileName());
        QMenu* entryMenu = recentMenu_->addMenu(label);
        entryMenu->addAction(tr("Copy Link"), this, [this, entry] { copyLink(entry.link, entry.file); });
        entryMenu->addAction(tr("Open"), this, [this, entry] { openFile(entry.file); });
        entryMenu->addAction(tr("Delete"), this, [this, entry] { deleteCapture(entry.file, entry.link); });
    }
    recentItem_->setVisible(!recentMenu_->isEmpty());
}

std::optional<QString> ZPMainMenu::deleteCapture(const QString& file, const QString& link)
{
    const QString name = QFileInfo(file).fileName();
    QString reason;
    if (!QFileInfo::exists(file))
        reason = tr("%1 is gone.").arg(file);
    else if (!QFile::moveToTrash(file))
        reason = tr("%1 could not be moved to the trash; it is left where it is.").arg(file);
    if (!reason.isEmpty()) {
        log(QStringLiteral("Capture not deleted: ") + reason);
        notificationCenter_->deliverNotification({QString::fromUtf8(kCannotDeleteTitle), reason, QString()});
        return reason;
    }
    log(QStringLiteral("Moved %1 to the trash").arg(file));
    history_->removeFile(file);
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!link.isEmpty() && clipboard->text(QClipboard::Clipboard) == link)
        clipboard->clear(QClipboard::Clipboard);
    // "Copy Last Link" no longer offers a link to a file that is gone.
    if (file == lastCaptureFile_) {
        lastCaptureURL_.reset();
        lastCaptureFile_.clear();
    }
    updateRecentMenu();
    notificationCenter_->deliverNotification({QString::fromUtf8(kCaptureDeletedTitle),
        tr("%1 is in the trash, where it can be restored from; its link stops working once the folder has "
           "synchronised.")
            .arg(name),
        QString()});
    return std::nullopt;
}

std::optional<QString> ZPMainMenu::deleteLastCapture()
{
    std::vector<ZPHistory::Entry> last = history_->recent(1);
    if (last.empty()) {
        QString reason = tr("There is no capture to delete.");
        log(QStringLiteral("Capture not deleted: ") + reason);
        return reason;
    }
    return deleteCapture(last.front().file, last.front().link);
}

void ZPMainMenu::copyLink(const QString& link, const QString& file)
{
    QGuiApplication::clipboard()->setText(link, QClipboard::Clipboard);
    notifyLink(QString::fromUtf8(kLinkCopiedTitle), link, file);
}

void ZPMainMenu::notifyFailure(const QString& reason)
{
    notificationCenter_->deliverNotification({QString::fromUtf8(kCaptureFailedTitle), reason, QString()});
}

void ZPMainMenu::captureAction()
{
    capture();
}

void ZPMainMenu::linkAction()
{
    if (!lastCaptureURL_)
        lastCaptureURL_ = QString();
    copyLastToClipboard();
}

void ZPMainMenu::openWindowAction()
{
    settingController().showWindowAnimated();
}

void ZPMainMenu::exitAction()
{
    QCoreApplication::quit();
}

/*
 * Tests the main menu end to end against a temporary home. Capture runs a shell-script tool named
 * by a setting, which writes its picture straight into the capture folder under a random
 * six-character name. The menu then builds the public link, copies it to the clipboard, records it
 * in the history and delivers notifications through a recording centre. Most tests wait for
 * captureFinished, whose first argument says whether a link was made. Other tests cover the Recent
 * submenu, trash deletion, refused settings, failure and cancellation paths, the time limit,
 * first-launch setup and the random-name generator.
 */
#include "ZPMainMenu.h"

#include "AppTestSupport.h"
#include "ZPSetupWindowController.h"
#include "ZPVemo.h"
#include "vemo/platform/Files.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString clipboardText()
{
    // Reads the regular clipboard, not the selection; every test sets and checks this mode.
    return QGuiApplication::clipboard()->text(QClipboard::Clipboard);
}

// Whether the process has ended (a zombie waiting for its parent counts as ended).
bool processGone(qint64 pid)
{
    // A missing stat entry means the process has already been reaped.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray fields = stat.readAll();
    // The state letter sits two bytes past the last ')', which ends the command name. Searching
    // for the last one copes with names that contain ')'.
    return fields.mid(fields.lastIndexOf(')') + 2, 1) == "Z";
}

// A capture tool that hangs: it starts a helper, leaves a partial file, says it is ready, and
// waits. Its process id and the helper's are left in $HOME.
const char* const kHangingTool = "sleep 1000 &\n"
                                 "echo $! > \"$HOME/helper-pid\"\n"
                                 "echo $$ > \"$HOME/tool-pid\"\n"
                                 "printf partial > \"$2\"\n"
                                 "touch \"$HOME/tool-ready\"\n"
                                 "wait";

class ZPMainMenuTest : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        // The capture folder follows the default settings' layout. Tests compare its contents
        // before and after captures.
        vemoDir_ = home() + QStringLiteral("/Dropbox/Public/Vemo");
        ASSERT_TRUE(QDir().mkpath(vemoDir_));
        ASSERT_TRUE(QDir().mkpath(home() + QStringLiteral("/bin")));
        // The current settings version keeps the setup window closed. The user id appears in
        // expected links as u/12345.
        store().setObject(ZPMainMenu::kSettingsVersion, ZPVemo::kVersionKey);
        store().setObject("12345", ZPVemo::kDropboxUserKey);
        // Records its arguments and writes the first bytes of a PNG, like a finished selection.
        useTool(QStringLiteral("printf '%s\\n' \"$@\" > \"$HOME/tool-arguments\"\nprintf '\\211PNG\\r\\n' > \"$2\""));

        // The menu takes ownership of the centre, so a raw pointer is kept to read what it
        // delivered.
        auto center = std::make_unique<RecordingNotificationCenter>();
        notifications_ = center.get();
        menu_ = std::make_unique<ZPMainMenu>(std::move(center));
        // A known clipboard value lets failure tests see whether a capture touched it.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    }

    void TearDown() override
    {
        // The menu is destroyed first, while the fixture's home and settings still exist.
        // Destroying it also ends a running capture tool, as the quitting test shows.
        menu_.reset();
        SettingsTest::TearDown();
    }

    // Installs a capture tool with this script body; $1 is "-i", $2 the file.
    void useTool(const QString& body)
    {
        // Numbering gives each installed tool its own file, so a later useTool never rewrites an
        // earlier script.
        QString path = home() + QStringLiteral("/bin/tool-%1").arg(++toolCount_);
        writeScript(path, body);
        store().setObject(path.toStdString(), ZPVemo::kScreenCaptureToolKey);
    }

    // Starts a capture with a tool whose script begins with `prelude` and then hangs, and waits
    // until it has written its partial file.
    void startHangingCapture(const QString& prelude = QString())
    {
        // A ready marker left by an earlier hanging tool would let the wait below pass at once.
        QFile::remove(home() + QStringLiteral("/tool-ready"));
        useTool(prelude + QString::fromUtf8(kHangingTool));
        ASSERT_TRUE(menu_->capture());
        ASSERT_TRUE(waitFor([this] { return QFile::exists(home() + QStringLiteral("/tool-ready")); }));
        // The partial file is already in the capture folder while the tool hangs. Later checks
        // require it to be gone.
        ASSERT_EQ(captures().size(), 1);
    }

    qint64 pidFrom(const char* name) const
    {
        QFile file(home() + QLatin1Char('/') + QLatin1String(name));
        // Returns 0 when the file is missing or unreadable.
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
    }

    // Whether the hanging tool and its helper have both ended.
    bool toolAndHelperGone() const
    {
        // Polls through waitFor until both recorded processes have ended or become zombies.
        return waitFor([this] { return processGone(pidFrom("tool-pid")) && processGone(pidFrom("helper-pid")); });
    }

    // Runs one capture to its end; whether it created a link.
    bool captureAndWait()
    {
        // The spy is created before the capture starts, so a fast tool cannot finish before it
        // listens.
        QSignalSpy finished(menu_.get(), &ZPMainMenu::captureFinished);
        EXPECT_TRUE(menu_->capture());
        EXPECT_TRUE(finished.wait(10000));
        // Returns false on a timeout; otherwise it returns the first argument of the first
        // emission.
        return !finished.isEmpty() && finished.first().first().toBool();
    }

    QStringList captures() const
    {
        // Hidden and system entries are included so that any leftover partial or temporary file
        // shows up. The list is sorted by name so lists can be compared.
        return QDir(vemoDir_).entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
    }

    QString vemoDir_;
    // Owned by menu_ and valid only while menu_ lives.
    RecordingNotificationCenter* notifications_ = nullptr;
    std::unique_ptr<ZPMainMenu> menu_;
    int toolCount_ = 0;
};

TEST_F(ZPMainMenuTest, HasTheFourActions)
{
    QStringList titles;
    // Separators and hidden actions are skipped, leaving the visible items in menu order.
    for (QAction* action : menu_->actions()) {
        // "Recent" stays out of sight until there is a link.
        if (!action->isSeparator() && action->isVisible())
            titles << action->text();
    }
    EXPECT_EQ(titles, (QStringList {"Capture", "Copy Last Link", "Setup…", "Quit Vemo"}));
}

TEST_F(ZPMainMenuTest, RecentOffersTheLastLinksNewestFirstAndCopiesThemAgain)
{
    QStringList files;
    QStringList links;
    for (int i = 0; i < 3; ++i) {
        // Three captures, each file and the link left on the clipboard recorded oldest first.
        ASSERT_TRUE(captureAndWait());
        files << menu_->lastCaptureFile();
        links << clipboardText();
    }
    ASSERT_TRUE(menu_->recentMenu()->menuAction()->isVisible());
    EXPECT_EQ(menu_->recentMenu()->title(), "Recent");
    QList<QAction*> entries = menu_->recentMenu()->actions();
    ASSERT_EQ(entries.size(), 3);
    // Recent lists newest first, so entry i belongs to files[2 - i]: entry 0 is the third capture.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(entries[i]->text().endsWith(QFileInfo(files[2 - i]).fileName()))
            << entries[i]->text().toStdString();

    // The history file holds all three, oldest first.
    ZPHistory reread;
    ASSERT_EQ(reread.entries().size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(reread.entries()[i].file, files[i]);
        EXPECT_EQ(reread.entries()[i].link, links[i]);
    }

    notifications_->delivered.clear();
    // The last Recent entry is the oldest capture, files[0]. Its submenu holds Copy Link, Open and
    // Delete in that order.
    ASSERT_TRUE(entries[2]->menu());
    QList<QAction*> items = entries[2]->menu()->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->text(), "Copy Link");
    EXPECT_EQ(items[1]->text(), "Open");
    EXPECT_EQ(items[2]->text(), "Delete");
    items[0]->trigger();
    EXPECT_EQ(clipboardText(), links[0]);
    ASSERT_EQ(notifications_->delivered.size(), 1u);
    EXPECT_EQ(notifications_->delivered[0].title, "Vemo link copied");
    EXPECT_EQ(notifications_->delivered[0].informativeText, links[0]);
    EXPECT_EQ(notifications_->delivered[0].contentImagePath, files[0]);

    // A file removed since is left out the next time the menu opens.
    ASSERT_TRUE(QFile::remove(files[1]));
    // Emitting aboutToShow rebuilds Recent as opening the menu does. files[1] is gone, so two
    // entries remain, with files[0] last.
    emit menu_->aboutToShow();
    entries = menu_->recentMenu()->actions();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_TRUE(entries[1]->text().endsWith(QFileInfo(files[0]).fileName()));
}

TEST_F(ZPMainMenuTest, LinkActionBeforeAnyCaptureCopiesTheEmptyText)
{
    // Before any capture, the link item copies empty text and sends no notification.
    menu_->linkItem()->trigger();

    EXPECT_EQ(clipboardText(), QString());
    EXPECT_EQ(menu_->lastCaptureURL(), QString());
    EXPECT_TRUE(notifications_->delivered.empty());
}

TEST_F(ZPMainMenuTest, CopyingWithNoLinkAtAllClearsTheClipboard)
{
    menu_->copyLastToClipboard();

    const QMimeData* held = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    // Cleared means either no data at all or data without any formats.
    EXPECT_TRUE(!held || held->formats().isEmpty()) << held->formats().join(' ').toStdString();
    EXPECT_TRUE(notifications_->delivered.empty());
}

TEST_F(ZPMainMenuTest, CaptureCopiesThePublicLinkAndShowsThePicture)
{
    ASSERT_TRUE(captureAndWait());

    ASSERT_EQ(captures().size(), 1);
    const QString fileName = captures().first();
    // The name is six letters or digits followed by .png.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9]{6}\\.png$")).match(fileName).hasMatch())
        << fileName.toStdString();
    const QString file = vemoDir_ + QLatin1Char('/') + fileName;
    // The link joins the public base, the user id set in SetUp, the folder and the file name.
    const QString link = QStringLiteral("https://dl.dropboxusercontent.com/u/12345/Vemo/") + fileName;

    QFile arguments(home() + QStringLiteral("/tool-arguments"));
    ASSERT_TRUE(arguments.open(QIODevice::ReadOnly));
    // The fixture's tool wrote its arguments one per line: -i, then the target path inside the
    // capture folder.
    EXPECT_EQ(QString::fromUtf8(arguments.readAll()), QStringLiteral("-i\n%1\n").arg(file));

    EXPECT_EQ(clipboardText(), link);
    EXPECT_EQ(menu_->lastCaptureURL(), link);
    EXPECT_EQ(menu_->lastCaptureFile(), file);
    // The creation notice offers three buttons and carries the file and link in userInfo, which
    // the button handler reads back.
    const ZPUserNotification expected {QStringLiteral("Vemo link created"), link, file,
        {{QStringLiteral("copy-link"), QStringLiteral("Copy link")}, {QStringLiteral("open"), QStringLiteral("Open")},
            {QStringLiteral("delete"), QStringLiteral("Delete")}},
        {{QStringLiteral("file"), file}, {QStringLiteral("link"), link}}};
    ASSERT_EQ(notifications_->delivered.size(), 1u);
    EXPECT_EQ(notifications_->delivered[0], expected);

    // The link action copies the same link again and shows it again.
    QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
    // linkAction replaces the other text with the stored link and repeats the same notification.
    menu_->linkAction();
    EXPECT_EQ(clipboardText(), link);
    ASSERT_EQ(notifications_->delivered.size(), 2u);
    EXPECT_EQ(notifications_->delivered[1], expected);
}

TEST_F(ZPMainMenuTest, TheNotificationsButtonsCopyTheLinkAgainOrSayWhyThePictureCannotBeOpened)
{
    ASSERT_TRUE(captureAndWait());
    const ZPUserNotification created = notifications_->delivered.at(0);
    const QString link = clipboardText();
    const QString file = menu_->lastCaptureFile();
    // Clears the record, then activates a button as the desktop would, through the delegate the
    // menu installed on the centre.
    auto pick = [this](const ZPUserNotification& notification, const char* identifier) {
        notifications_->delivered.clear();
        notifications_->delegate().didActivateNotification(
            *notifications_, notification, QString::fromUtf8(identifier));
    };

    QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
    pick(created, "copy-link");
    EXPECT_EQ(clipboardText(), link);
    ASSERT_EQ(notifications_->delivered.size(), 1u);
    EXPECT_EQ(notifications_->delivered[0].title, "Vemo link copied");
    EXPECT_EQ(notifications_->delivered[0].informativeText, link);
    // The copied notice keeps the creation notice's buttons.
    EXPECT_EQ(notifications_->delivered[0].actions, created.actions);

    // Identifiers the notification never offered do nothing.
    pick(created, "default");
    EXPECT_TRUE(notifications_->delivered.empty());

    // With the file removed, open reports the missing file once as a notification and once in the
    // log.
    ASSERT_TRUE(QFile::remove(file));
    LogCapture log;
    pick(created, "open");
    ASSERT_EQ(notifications_->delivered.size(), 1u);
    EXPECT_EQ(notifications_->delivered[0].title, "Vemo cannot open the picture");
    EXPECT_EQ(notifications_->delivered[0].informativeText, file + QStringLiteral(" is gone."));
    EXPECT_EQ(log.count("Could not open the picture: " + file.toStdString() + " is gone."), 1);
}

TEST_F(ZPMainMenuTest, DeletingACaptureMovesItToTheTrashAndForgetsItsLink)
{
    ASSERT_TRUE(captureAndWait());
    const QString first = menu_->lastCaptureFile();
    const QString firstLink = clipboardText();
    ASSERT_TRUE(captureAndWait());
    const QString second = menu_->lastCaptureFile();
    const QString trash = home() + QStringLiteral("/.local/share/Trash");
    // A file counts as trashed when it sits under Trash/files and its .trashinfo records the
    // original path, percent-encoded with slashes kept.
    auto inTrash = [&trash](const QString& file) {
        const QString name = QFileInfo(file).fileName();
        QFile info(trash + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo"));
        return QFile::exists(trash + QStringLiteral("/files/") + name) && info.open(QIODevice::ReadOnly)
            && info.readAll().contains("Path=" + QUrl::toPercentEncoding(file, "/"));
    };

    // From the newest entry of "Recent", while the clipboard holds its link: the clipboard is cleared.
    notifications_->delivered.clear();
    emit menu_->aboutToShow();
    // The first Recent entry is the newest capture, second, and its third item is Delete.
    menu_->recentMenu()->actions().at(0)->menu()->actions().at(2)->trigger();
    EXPECT_FALSE(QFile::exists(second));
    EXPECT_TRUE(inTrash(second));
    EXPECT_TRUE(clipboardText().isEmpty());
    // Deleting the capture whose link is the last one clears the last link to nullopt.
    EXPECT_EQ(menu_->lastCaptureURL(), std::nullopt);
    ASSERT_EQ(menu_->history().entries().size(), 1u);
    EXPECT_EQ(menu_->history().entries()[0].file, first);
    EXPECT_EQ(menu_->recentMenu()->actions().size(), 1);
    ASSERT_EQ(notifications_->delivered.size(), 1u);
    EXPECT_EQ(notifications_->delivered[0].title, "Vemo capture moved to the trash");
    EXPECT_TRUE(
        notifications_->delivered[0].informativeText.startsWith(QFileInfo(second).fileName() + " is in the trash"));

    // Through the notification's button, while the clipboard holds something else: it stays.
    QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
    // A hand-built notification carrying only the delete button and userInfo. The handler finds
    // the file and link through userInfo alone.
    ZPUserNotification created;
    created.actions = {{QStringLiteral("delete"), QStringLiteral("Delete")}};
    created.userInfo = {{QStringLiteral("file"), first}, {QStringLiteral("link"), firstLink}};
    notifications_->delegate().didActivateNotification(*notifications_, created, QStringLiteral("delete"));
    EXPECT_TRUE(inTrash(first));
    EXPECT_EQ(clipboardText(), "something else");
    EXPECT_TRUE(menu_->history().entries().empty());
    // With the history empty, the Recent submenu is hidden again.
    EXPECT_FALSE(menu_->recentMenu()->menuAction()->isVisible());

    // Nothing left: nothing is deleted, and a file that is gone is reported.
    notifications_->delivered.clear();
    // deleteLastCapture refuses with no notification when nothing is left. deleteCapture on a
    // vanished file sends the single failure notice counted below.
    EXPECT_EQ(menu_->deleteLastCapture(), "There is no capture to delete.");
    EXPECT_EQ(menu_->deleteCapture(first, firstLink), first + " is gone.");
    ASSERT_EQ(notifications_->delivered.size(), 1u);
    EXPECT_EQ(notifications_->delivered[0].title, "Vemo cannot delete the capture");
}

TEST_F(ZPMainMenuTest, LinkToAFolderWithABlankIsEncoded)
{
    store().setObject("Screen Shots", ZPVemo::kVemoFolderKey);
    ASSERT_TRUE(QDir().mkpath(home() + QStringLiteral("/Dropbox/Public/Screen Shots")));

    ASSERT_TRUE(captureAndWait());
    // The blank in the folder name appears as %20 in the link.
    EXPECT_TRUE(clipboardText().startsWith(QStringLiteral("https://dl.dropboxusercontent.com/u/12345/Screen%20Shots/")))
        << clipboardText().toStdString();
}

TEST_F(ZPMainMenuTest, PictureThatIsGoneIsLeftOutOfTheNotification)
{
    ASSERT_TRUE(captureAndWait());
    ASSERT_TRUE(QFile::remove(menu_->lastCaptureFile()));

    // Showing the link again after its file is gone keeps the link text but drops the picture
    // path.
    menu_->linkAction();
    ASSERT_EQ(notifications_->delivered.size(), 2u);
    EXPECT_EQ(notifications_->delivered[1].informativeText, *menu_->lastCaptureURL());
    EXPECT_EQ(notifications_->delivered[1].contentImagePath, QString());
}

// Whatever goes wrong, the clipboard, the last link and the folder stay as the earlier capture
// left them, and no "Vemo link created" appears.
TEST_F(ZPMainMenuTest, FailedCaptureLeavesEverythingAsItWas)
{
    struct Row {
        const char* name;
        const char* toolBody;
        const char* failureNotice; // nullptr: a cancellation, which is only logged
    };
    // Exit 1 counts as a cancellation even when a partial file is left. Exit 0 or an empty file
    // means no picture, and kill -9 is a crash. Exit 2 means no region-capture program. Any other
    // status is a failure, with the tool's stderr appended when there is any.
    const Row rows[] = {
        {"cancelled", "exit 1", nullptr},
        {"cancelled after leaving a partial file", "printf x > \"$2\"; exit 1", nullptr},
        {"exit 0 without a file", "exit 0", "The screen-capture tool wrote no picture to "},
        {"empty file", ": > \"$2\"", "The screen-capture tool wrote no picture to "},
        {"crashed", "printf '\\211PNG' > \"$2\"; kill -9 $$", "The screen-capture tool crashed."},
        {"other failure", "exit 3", "The screen-capture tool failed (exit status 3)."},
        {"other failure with a message", "echo 'no space left' >&2; exit 5",
            "The screen-capture tool failed (exit status 5): no space left"},
        {"no capture program", "exit 2",
            "No region-capture program is installed. Install one of: gnome-screenshot, kde-spectacle, maim, scrot, "
            "or grim and slurp."},
    };

    // One successful capture first, so there is a link, a file and folder contents to compare
    // against.
    ASSERT_TRUE(captureAndWait());
    const QString link = clipboardText();
    const QString file = menu_->lastCaptureFile();
    const QStringList before = captures();

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        notifications_->delivered.clear();
        useTool(QString::fromUtf8(row.toolBody));

        EXPECT_FALSE(captureAndWait());

        EXPECT_EQ(clipboardText(), link);
        EXPECT_EQ(menu_->lastCaptureURL(), link);
        EXPECT_EQ(menu_->lastCaptureFile(), file);
        EXPECT_EQ(captures(), before);
        // The history still holds only that first capture.
        EXPECT_EQ(menu_->history().entries().size(), 1u);
        if (row.failureNotice) {
            ASSERT_EQ(notifications_->delivered.size(), 1u);
            EXPECT_EQ(notifications_->delivered[0].title, "Vemo capture failed");
            EXPECT_TRUE(notifications_->delivered[0].informativeText.startsWith(QString::fromUtf8(row.failureNotice)))
                << notifications_->delivered[0].informativeText.toStdString();
            EXPECT_EQ(log.count("Capture failed: " + std::string(row.failureNotice), true), 1);
        } else {
            EXPECT_TRUE(notifications_->delivered.empty());
            EXPECT_EQ(log.count("Capture cancelled"), 1);
        }
        // Every outcome re-enables the capture item.
        EXPECT_TRUE(menu_->captureItem()->isEnabled());
    }
}

// The default capture command with a region-capture program that cannot save: the user hears
// why, in the program's words, instead of nothing.
TEST_F(ZPMainMenuTest, CaptureThatCannotBeSavedIsAFailureWithTheProgramsMessage)
{
    const QString fakeBin = home() + QStringLiteral("/fake-programs");
    ASSERT_TRUE(QDir().mkpath(fakeBin));
    // The fake program prints a read-only save failure naming its third argument. The reason check
    // below shows that argument is the target in the capture folder.
    writeScript(fakeBin + QStringLiteral("/scrot"),
        QStringLiteral("echo \"scrot: Saving to file $3 failed: Read-only file system\" >&2\nexit 1"));
    // The tool wraps the default capture command with DISPLAY set and PATH limited to the fake
    // folder, so the command finds the fake program.
    useTool(
        QStringLiteral("DISPLAY=:0 PATH='%1' exec '%2' \"$@\"").arg(fakeBin, QStringLiteral(VEMO_SCREENCAPTURE_PATH)));
    LogCapture log;

    EXPECT_FALSE(captureAndWait());

    // Although the program exits with status 1, its message makes this a failure, not a
    // cancellation.
    EXPECT_EQ(log.count("Capture cancelled"), 0);
    ASSERT_EQ(notifications_->delivered.size(), 1u);
    EXPECT_EQ(notifications_->delivered[0].title, "Vemo capture failed");
    const QString reason = notifications_->delivered[0].informativeText;
    EXPECT_TRUE(reason.startsWith(QStringLiteral("scrot failed: Saving to file ") + vemoDir_ + QLatin1Char('/')))
        << reason.toStdString();
    EXPECT_TRUE(reason.endsWith(QStringLiteral(" failed: Read-only file system"))) << reason.toStdString();
    EXPECT_EQ(log.count("Capture failed: " + reason.toStdString()), 1);
    // The program's own stderr line is also logged once.
    EXPECT_EQ(log.count("scrot: Saving to file ", true), 1);
    EXPECT_TRUE(captures().isEmpty());
}

TEST_F(ZPMainMenuTest, AnotherFolderTakesTheCaptureAndItsTemplateMakesTheLink)
{
    const QString other = home() + QStringLiteral("/www/shots");
    ASSERT_TRUE(QDir().mkpath(other));
    // The other-folder destination expands ~ against home. In the template, {folder} becomes the
    // folder's last component, shots, and {name} becomes the file name.
    store().setObject(ZPVemo::kDestinationFolder, ZPVemo::kDestinationKey);
    store().setObject("~/www/shots", ZPVemo::kOtherFolderKey);
    store().setObject("https://shots.example.org/{folder}/{name}", ZPVemo::kLinkTemplateKey);

    ASSERT_TRUE(captureAndWait());
    const QStringList files = QDir(other).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(captures().isEmpty());
    EXPECT_EQ(menu_->lastCaptureFile(), other + QLatin1Char('/') + files[0]);
    EXPECT_EQ(clipboardText(), QStringLiteral("https://shots.example.org/shots/") + files[0]);

    // A template that cannot make links starts no capture, and says why.
    const struct {
        const char* linkTemplate;
        const char* reason;
    } refused[] = {
        {"https://shots.example.org/",
            "The link template must contain {name}, the file's name. Open Setup to correct it."},
        {"shots/{name}",
            "The link template must give an absolute http or https address, such as "
            "https://shots.example.org/{name}. Open Setup to correct it."},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.linkTemplate);
        store().setObject(row.linkTemplate, ZPVemo::kLinkTemplateKey);
        notifications_->delivered.clear();
        EXPECT_EQ(menu_->startCapture(), QString::fromUtf8(row.reason));
        ASSERT_EQ(notifications_->delivered.size(), 1u);
        EXPECT_EQ(notifications_->delivered[0].informativeText, QString::fromUtf8(row.reason));
    }
    // An empty other folder is refused as well.
    store().setObject("", ZPVemo::kOtherFolderKey);
    EXPECT_EQ(menu_->startCapture(), "No folder for the captures is set. Open Setup to choose one.");

    // Back to Dropbox: the Dropbox public folder and its link, as ever.
    store().setObject(ZPVemo::kDestinationDropbox, ZPVemo::kDestinationKey);
    // Switching back sends the next capture to the public folder and leaves the earlier file in
    // the other one.
    ASSERT_TRUE(captureAndWait());
    ASSERT_EQ(captures().size(), 1);
    EXPECT_EQ(clipboardText(), QStringLiteral("https://dl.dropboxusercontent.com/u/12345/Vemo/") + captures()[0]);
    EXPECT_EQ(QDir(other).entryList(QDir::Files).size(), 1);
}

TEST_F(ZPMainMenuTest, MissingCaptureToolIsReported)
{
    // A tool path that does not exist fails at start, so the clipboard keeps its SetUp text and
    // there is no last link.
    store().setObject((home() + QStringLiteral("/bin/no-such-tool")).toStdString(), ZPVemo::kScreenCaptureToolKey);
    LogCapture log;

    EXPECT_FALSE(captureAndWait());

    EXPECT_EQ(clipboardText(), QStringLiteral("before"));
    EXPECT_EQ(menu_->lastCaptureURL(), std::nullopt);
    ASSERT_EQ(notifications_->delivered.size(), 1u);
    EXPECT_EQ(notifications_->delivered[0].title, "Vemo capture failed");
    EXPECT_EQ(log.count("Capture failed: The screen-capture tool " + home().toStdString()
                      + "/bin/no-such-tool could not be started: ",
                  true),
        1);
    EXPECT_TRUE(menu_->captureItem()->isEnabled());
}

TEST_F(ZPMainMenuTest, MissingProductFolderStartsNoCapture)
{
    // Without the capture folder the capture is refused before the tool runs, so no arguments file
    // appears and nothing is capturing.
    ASSERT_TRUE(QDir(vemoDir_).removeRecursively());
    LogCapture log;

    EXPECT_FALSE(menu_->capture());

    EXPECT_FALSE(QFile::exists(home() + QStringLiteral("/tool-arguments")));
    EXPECT_FALSE(menu_->isCapturing());
    const QString reason = QStringLiteral("The folder %1 does not exist. Open Setup to create it.").arg(vemoDir_);
    EXPECT_EQ(log.count("Capture not started: " + reason.toStdString()), 1);
    ASSERT_EQ(notifications_->delivered.size(), 1u);
    EXPECT_EQ(notifications_->delivered[0].informativeText, reason);
}

TEST_F(ZPMainMenuTest, ItsNotificationsAreShownWhileVemoIsInFront)
{
    // With the desktop's notification centre, which keeps notifications back while a window of
    // the application is active unless its delegate, the menu, lets them through.
    ZPMainMenu menu;
    QWidget window;
    window.show();
    window.activateWindow();
    ASSERT_TRUE(waitFor([&window] { return QGuiApplication::focusWindow() == window.windowHandle(); }));
    // Removing the folder makes capture fail at once, which delivers a notification while the
    // window is in front.
    ASSERT_TRUE(QDir(vemoDir_).removeRecursively());
    LogCapture log;

    EXPECT_FALSE(menu.capture());

    // On to the bus, which these tests run without.
    EXPECT_EQ(log.count("Notification \"Vemo capture failed\" not shown (no session bus): ", true), 1);
}

// Settings that cannot make a working link start nothing, and the notice says where to mend them.
TEST_F(ZPMainMenuTest, UnusableSettingsStartNoCapture)
{
    struct Row {
        const char* name;
        const char* dropboxPath; // nullptr: as the fixture set it
        const char* userId;
        const char* reason;
    };
    const Row rows[] = {
        // Relative: it would be taken from the folder Vemo was started in, which here has one.
        {"relative Dropbox folder", "Dropbox", "12345",
            "The Dropbox folder \"Dropbox\" is not a full path. Open Setup to enter it."},
        {"no user id", nullptr, "", "No Dropbox user id is set. Open Setup to enter it."},
        {"only blanks for a user id", nullptr, "  \t", "No Dropbox user id is set. Open Setup to enter it."},
    };
    // The current folder moves to home, which holds a folder of that relative name, so the path
    // would resolve yet must still be refused. The old folder is restored after the loop.
    const QString startedIn = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(home()));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A null path removes the key so that the default folder applies.
        if (row.dropboxPath)
            store().setObject(row.dropboxPath, ZPVemo::kDropboxPathKey);
        else
            store().removeObject(ZPVemo::kDropboxPathKey);
        store().setObject(row.userId, ZPVemo::kDropboxUserKey);
        notifications_->delivered.clear();
        LogCapture log;

        EXPECT_EQ(menu_->startCapture(), QString::fromUtf8(row.reason));

        EXPECT_FALSE(menu_->isCapturing());
        EXPECT_FALSE(QFile::exists(home() + QStringLiteral("/tool-arguments")));
        EXPECT_EQ(log.count(std::string("Capture not started: ") + row.reason), 1);
        ASSERT_EQ(notifications_->delivered.size(), 1u);
        EXPECT_EQ(notifications_->delivered[0].informativeText, QString::fromUtf8(row.reason));
    }
    QDir::setCurrent(startedIn);
}

TEST_F(ZPMainMenuTest, UserIdIsUsedWithoutTheBlanksAroundIt)
{
    // The blanks and newline around the id are trimmed before the link is built.
    store().setObject(" 12345\n", ZPVemo::kDropboxUserKey);
    ASSERT_TRUE(captureAndWait());
    EXPECT_TRUE(clipboardText().startsWith(QStringLiteral("https://dl.dropboxusercontent.com/u/12345/Vemo/")))
        << clipboardText().toStdString();
}

// The delay the log reports runs from the picture's last write, not from when the application
// heard of the tool's exit: a tool that lingers after writing shows in it.
TEST_F(ZPMainMenuTest, TheLoggedDelayCountsFromThePicturesLastWrite)
{
    // The tool writes the picture, then lingers 0.4 s before exiting. The logged delay must
    // include that wait.
    useTool(QStringLiteral("printf '\\211PNG' > \"$2\"; sleep 0.4"));
    LogCapture log;
    ASSERT_TRUE(captureAndWait());
    std::optional<long> milliseconds;
    for (const std::string& line : log.lines()) {
        // The number follows " copied ", 8 characters, on a line ending with the delay phrase. The
        // last such line wins.
        auto after = line.find(" copied ");
        if (after != std::string::npos && line.ends_with(" ms after the capture tool wrote the picture"))
            milliseconds = std::stol(line.substr(after + 8));
    }
    ASSERT_TRUE(milliseconds) << "no delay was logged";
    EXPECT_GE(*milliseconds, 400);
}

TEST_F(ZPMainMenuTest, CaptureIsNotStartedAgainWhileOneRuns)
{
    // The tool sleeps 0.3 s before writing, leaving time for the second attempts while it runs.
    useTool(QStringLiteral("sleep 0.3; printf '\\211PNG' > \"$2\""));
    QSignalSpy finished(menu_.get(), &ZPMainMenu::captureFinished);
    LogCapture log;

    ASSERT_TRUE(menu_->capture());
    EXPECT_FALSE(menu_->captureItem()->isEnabled());
    // Both the direct call and the menu action are refused, and each logs once, so two lines in
    // all.
    EXPECT_EQ(menu_->startCapture(), "A capture is already running (\"Cancel Capture\" in the Vemo menu ends it).");
    menu_->captureAction();
    EXPECT_EQ(log.count("Capture ignored: a capture is already running"), 2);

    ASSERT_TRUE(finished.wait(10000));
    EXPECT_TRUE(menu_->captureItem()->isEnabled());
    EXPECT_EQ(captures().size(), 1);
    // Only the first capture ran: one file and one finished signal.
    EXPECT_EQ(finished.size(), 1);
}

// "Cancel Capture" appears right after "Capture" while a capture runs and ends the tool with
// everything it started, also a tool that ignores the request to end; the partial file goes and
// nothing is announced.
TEST_F(ZPMainMenuTest, RunningCaptureCanBeCancelledFromTheMenu)
{
    // Runs twice: once with a tool that ends on TERM, and once with a tool that traps and ignores
    // TERM.
    for (const char* prelude : {"", "trap '' TERM\n"}) {
        SCOPED_TRACE(*prelude ? "ignoring the request" : "ending when asked");
        QSignalSpy finished(menu_.get(), &ZPMainMenu::captureFinished);
        LogCapture log;
        EXPECT_FALSE(menu_->actions().contains(menu_->cancelCaptureItem()));
        startHangingCapture(QString::fromUtf8(prelude));
        const QList<QAction*> actions = menu_->actions();
        // While a capture runs, Cancel Capture sits directly after Capture.
        EXPECT_EQ(actions.indexOf(menu_->cancelCaptureItem()), actions.indexOf(menu_->captureItem()) + 1);

        menu_->cancelCaptureItem()->trigger();

        ASSERT_TRUE(finished.wait(10000));
        EXPECT_FALSE(finished.first().first().toBool());
        EXPECT_TRUE(toolAndHelperGone());
        EXPECT_TRUE(captures().isEmpty());
        EXPECT_FALSE(menu_->actions().contains(menu_->cancelCaptureItem()));
        EXPECT_TRUE(menu_->captureItem()->isEnabled());
        EXPECT_EQ(log.count("Capture cancelled"), 1);
        EXPECT_TRUE(notifications_->delivered.empty());
    }
}

TEST_F(ZPMainMenuTest, CaptureThatRunsPastTheTimeLimitIsStoppedAsAFailure)
{
    // A limit of 0.5 seconds, stored as a decimal setting. The failure reason below quotes it
    // back.
    store().setObject(*vemo::Decimal::fromText("0.5"), ZPVemo::kCaptureTimeLimitKey);
    QSignalSpy finished(menu_.get(), &ZPMainMenu::captureFinished);
    LogCapture log;
    startHangingCapture();

    ASSERT_TRUE(finished.wait(10000));

    EXPECT_FALSE(finished.first().first().toBool());
    EXPECT_TRUE(toolAndHelperGone());
    EXPECT_TRUE(captures().isEmpty());
    const QString reason = QStringLiteral("The screen-capture tool did not finish within 0.5 seconds and was stopped.");
    ASSERT_EQ(notifications_->delivered.size(), 1u);
    EXPECT_EQ(notifications_->delivered[0].title, "Vemo capture failed");
    EXPECT_EQ(notifications_->delivered[0].informativeText, reason);
    EXPECT_EQ(log.count("Capture failed: " + reason.toStdString()), 1);
    EXPECT_TRUE(menu_->captureItem()->isEnabled());
}

// Quitting during a capture ends the tool's whole process group and removes its partial file,
// whatever the capture command is.
TEST_F(ZPMainMenuTest, QuittingDuringACaptureLeavesNothingBehind)
{
    startHangingCapture();

    // Destroying the menu, as quitting does, must end the tool and its helper and remove the
    // partial file.
    menu_.reset();

    EXPECT_TRUE(toolAndHelperGone());
    EXPECT_TRUE(captures().isEmpty());
}

TEST_F(ZPMainMenuTest, SetupItemOpensTheSetupWindow)
{
    menu_->setupItem()->trigger();
    EXPECT_TRUE(menu_->settingController().window()->isVisible());
    // settingController returns the same controller object on every call.
    EXPECT_EQ(&menu_->settingController(), &menu_->settingController());
}

class ZPMainMenuVersionTest : public SettingsTest { };

TEST_F(ZPMainMenuVersionTest, OldOrMissingSettingsVersionOpensTheSetupWindowOnce)
{
    struct Row {
        std::optional<vemo::Value> stored;
        bool opens;
    };
    // Missing values and versions below 2, 1.5 included, open setup and store the integer 2. A
    // version of 2 or above leaves the window closed and the stored value unchanged.
    const Row rows[] = {
        {std::nullopt, true},
        {vemo::Value(0), true},
        {vemo::Value(1), true},
        {vemo::Value(1.5), true},
        {vemo::Value(2), false},
        {vemo::Value(3), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored ? vemo::Value::kindName(row.stored->kind()) : "absent");
        store().setValue(row.stored, ZPVemo::kVersionKey);

        ZPMainMenu menu(std::make_unique<RecordingNotificationCenter>());

        EXPECT_EQ(menu.settingController().window()->isVisible(), row.opens);
        if (!row.opens) {
            EXPECT_EQ(store().objectForKey(ZPVemo::kVersionKey), row.stored);
        } else {
            // Stored as the integer 2, and the next launch leaves the window closed.
            EXPECT_EQ(vemo::UserDefaults(storePath()).objectForKey(ZPVemo::kVersionKey), vemo::Value(2));
            // A second menu on the same settings sees version 2 and keeps the window closed.
            ZPMainMenu again(std::make_unique<RecordingNotificationCenter>());
            EXPECT_FALSE(again.settingController().window()->isVisible());
        }
    }
}

// A settings file that exists but cannot be read says so once; the first-launch window, which
// would write the version over the file, stays closed.
TEST_F(ZPMainMenuVersionTest, UnreadableSettingsAreReportedAndLeftAlone)
{
    struct Row {
        const char* name;
        std::function<bool(const QString&)> make;
        const char* reason;
    };
    // A directory and a FIFO each stand at the settings path, and each is reported with its own
    // reason.
    const Row rows[] = {
        {"a folder", [](const QString& path) { return QDir().mkpath(path); }, "Is a directory: "},
        {"a FIFO", [](const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; },
            "Not a regular file: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString folder = home() + QStringLiteral("/config-") + QString::fromUtf8(row.name).replace(' ', '-');
        const QString path = folder + QStringLiteral("/settings.json");
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(row.make(path));
        vemo::UserDefaults unreadable(path.toStdString());
        // The global settings point at the unreadable store for this row and are set back to the
        // fixture's store at its end.
        ZPVemo::setUserDefaults(&unreadable);
        auto center = std::make_unique<RecordingNotificationCenter>();
        RecordingNotificationCenter* notifications = center.get();

        ZPMainMenu menu(std::move(center));

        EXPECT_FALSE(menu.settingController().window()->isVisible());
        ASSERT_EQ(notifications->delivered.size(), 1u);
        EXPECT_EQ(notifications->delivered[0].title, "Vemo cannot read its settings");
        EXPECT_EQ(notifications->delivered[0].informativeText,
            QString::fromUtf8(row.reason) + path
                + ". Vemo leaves the file as it is and keeps changes to its settings only until it quits.");
        // The folder holds only the original entry, so nothing was written beside the settings
        // path or over it.
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
            QStringList {"settings.json"});
        EXPECT_EQ(unreadable.objectForKey(ZPVemo::kVersionKey), std::nullopt);
        ZPVemo::setUserDefaults(&store());
    }
}

TEST(ZPMainMenuNames, HaveTheAskedLengthFromTheAlphabet)
{
    // Capture names may use only these 62 characters.
    const std::string alphabet = ZPMainMenu::kNameAlphabet;
    ASSERT_EQ(alphabet.size(), 62u);
    // A negative count gives an empty name, like zero.
    for (int count : {-1, 0, 1, 6, 40}) {
        std::string name = ZPMainMenu::genRandStringLength(count);
        EXPECT_EQ(name.size(), static_cast<std::size_t>(std::max(count, 0)));
        EXPECT_EQ(name.find_first_not_of(alphabet), std::string::npos) << name;
    }
}

TEST(ZPMainMenuNames, UseEveryCharacterOfTheAlphabet)
{
    // 12,400 draws miss one of 62 equally likely characters with a chance of about e^-200; a
    // generator that skips digits or capitals fails at once.
    std::set<char> seen;
    for (int i = 0; i < 2000; ++i) {
        for (char c : ZPMainMenu::genRandStringLength(6))
            seen.insert(c);
    }
    EXPECT_EQ(seen.size(), 62u);
}

TEST(ZPMainMenuNames, TakenNamesAreDrawnAgain)
{
    // A real folder with one regular file and one dangling symlink. Both count as taken names.
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const std::string path = directory.path().toStdString();
    ASSERT_TRUE(vemo::writeFileAtomically(path + "/aaaaaa.png", std::string_view("earlier")));
    ASSERT_EQ(::symlink((path + "/nowhere").c_str(), (path + "/bbbbbb.png").c_str()), 0);

    // Scripted draws: the first two names are taken and the third is free.
    std::vector<std::string> draws {"aaaaaa", "bbbbbb", "cccccc"};
    std::size_t next = 0;
    auto draw = [&] { return draws.at(next++); };

    EXPECT_EQ(unusedCaptureFileName(path, draw), "cccccc.png");
    // One draw per attempt, so all three were used.
    EXPECT_EQ(next, 3u);

    next = 0;
    // With a limit of two attempts, only the two taken names are drawn and no name is returned.
    EXPECT_EQ(unusedCaptureFileName(path, draw, 2), std::nullopt);
}

} // namespace

/*
 * Drives the setup window through its own widgets, as a user would. A test fills in a Dropbox path
 * and user id, or another folder and a link template, then presses Done (dismissButton), Cancel or
 * a key. It then checks the alert, the stored settings, the folders on disk, the log lines and
 * whether the window is visible. The fixture builds on SettingsTest for home(), store() and
 * storePath(), and each test gets a new controller whose urlOpener only records URLs. Closing
 * fades the window out, so closes() polls for that and staysOpen() waits past the fade before
 * looking.
 */
#include "ZPSetupWindowController.h"

#include "AppTestSupport.h"
#include "ZPAutostart.h"
#include "ZPVemo.h"
#include "vemo/platform/Bundle.h"
#include "vemo/testing/FileSizeLimit.h"
#include "vemo/testing/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QWidget>
#include <functional>
#include <optional>

namespace {

class ZPSetupWindowControllerTest : public SettingsTest {
protected:
    void SetUp() override
    {
        // Base setup runs first, because dropbox_ is built from home().
        SettingsTest::SetUp();
        dropbox_ = home() + QStringLiteral("/Dropbox");
        controller_ = std::make_unique<ZPSetupWindowController>();
        // Link buttons then add their URL to opened_ instead of opening a browser;
        // LinkButtonsOpenTheirPages reads that list.
        controller_->urlOpener = [this](const QString& url) { opened_ << url; };
    }

    void TearDown() override
    {
        // The controller, its window and any alert go before the base fixture undoes its settings
        // setup.
        controller_.reset();
        SettingsTest::TearDown();
    }

    // Shows the window before filling the fields, because showWindowAnimated loads the stored
    // values into them and would overwrite what was typed.
    void dismissWith(const QString& path, const QString& userId)
    {
        controller_->showWindowAnimated();
        controller_->dropboxPath()->setText(path);
        controller_->dropboxUserid()->setText(userId);
        QTest::mouseClick(
            controller_->window()->findChild<QPushButton*>(QStringLiteral("dismissButton")), Qt::LeftButton);
    }

    bool closes()
    {
        // Polls for up to three seconds for the fade-out to finish and hide the window.
        return waitFor([this] { return !controller_->window()->isVisible(); }, 3000);
    }

    // Whether the window is still open a while after the fade-out would have ended.
    bool staysOpen()
    {
        // Waiting three fade lengths, for example 900 ms if the fade lasts 300 ms, leaves no room
        // for a fade that is merely still running.
        QTest::qWait(ZPSetupWindowController::kFadeOutMilliseconds * 3);
        return controller_->window()->isVisible();
    }

    QString dropbox_;
    std::unique_ptr<ZPSetupWindowController> controller_;
    QStringList opened_;
};

TEST_F(ZPSetupWindowControllerTest, ShowsTheStoredValues)
{
    store().setObject("/data/Dropbox", ZPVemo::kDropboxPathKey);
    store().setObject("4242", ZPVemo::kDropboxUserKey);

    controller_->showWindowAnimated();

    EXPECT_TRUE(controller_->initialized());
    EXPECT_TRUE(controller_->window()->isVisible());
    EXPECT_EQ(controller_->dropboxPath()->text(), "/data/Dropbox");
    EXPECT_EQ(controller_->dropboxUserid()->text(), "4242");
    // Opacity reaches 1.0 only when the fade-in has ended.
    EXPECT_TRUE(waitFor([this] { return controller_->window()->windowOpacity() == 1.0; }));
}

// This local controller is built after LogCapture starts, so only its three lines are caught; the
// fixture's controller logged its lines before that.
TEST_F(ZPSetupWindowControllerTest, LoadingLogsTheWindowThenEachStep)
{
    LogCapture log;
    ZPSetupWindowController controller;
    EXPECT_EQ(log.lines(),
        (std::vector<std::string> {
            describeWindow(controller.window()).toStdString(), "Window Controller loaded", "Awaked nib"}));
}

TEST_F(ZPSetupWindowControllerTest, FreshSettingsShowTheDefaultPath)
{
    controller_->showWindowAnimated();
    // With nothing stored, the path defaults to home()/Dropbox and the user id is empty.
    EXPECT_EQ(controller_->dropboxPath()->text(), dropbox_);
    EXPECT_EQ(controller_->dropboxUserid()->text(), QString());
}

TEST_F(ZPSetupWindowControllerTest, MissingDropboxDirectoryIsAnAlertAndTheValuesStayStored)
{
    // A missing folder and an empty path both get the not-found alert. Unlike the refused values
    // in the next test, both are still stored. The alert is closed at the end of each pass, so the
    // next pass starts without one.
    for (const QString& path : {QStringLiteral("/nonexistent/Dropbox"), QString()}) {
        SCOPED_TRACE(path.toStdString());
        dismissWith(path, QStringLiteral("4242"));

        QMessageBox* alert = controller_->alert();
        ASSERT_NE(alert, nullptr);
        EXPECT_TRUE(alert->isVisible());
        EXPECT_EQ(alert->text(), QStringLiteral("Dropbox not found in ") + path);
        EXPECT_EQ(alert->informativeText(),
            "You need to have dropbox installed (And in your home directory as 'Dropbox'. Sorry.");
        ASSERT_EQ(alert->buttons().size(), 1);
        EXPECT_EQ(alert->buttons().first()->text(), "Ok");

        EXPECT_EQ(store().stringForKey(ZPVemo::kDropboxPathKey), path.toStdString());
        EXPECT_EQ(store().stringForKey(ZPVemo::kDropboxUserKey), "4242");
        EXPECT_TRUE(staysOpen());
        alert->close();
    }
}

// Values that can never work are refused before anything is stored; the window stays open.
TEST_F(ZPSetupWindowControllerTest, RelativePathOrAUserIdThatIsNoNumberIsAnAlert)
{
    const QString pathExample = QStringLiteral("Enter the whole path of your Dropbox folder, such as %1/Dropbox or "
                                               "~/Dropbox.")
                                    .arg(home());
    const QString userIdHelp
        = QStringLiteral("It is the number after /u/ in the public link of any file in your Dropbox Public folder.");
    struct Row {
        QString path;
        QString userId;
        QString text;
        QString informativeText;
    };
    // A bare name, a ./ path and a path with a leading blank all count as relative, because the
    // path is not trimmed. A user id with an inner blank is refused, even though blanks around it
    // are dropped.
    const Row rows[] = {
        {QStringLiteral("Dropbox"), QStringLiteral("4242"),
            QStringLiteral("The Dropbox folder must be a full path, not Dropbox"), pathExample},
        {QStringLiteral("./Dropbox"), QStringLiteral("4242"),
            QStringLiteral("The Dropbox folder must be a full path, not ./Dropbox"), pathExample},
        {QStringLiteral(" /Dropbox"), QStringLiteral("4242"),
            QStringLiteral("The Dropbox folder must be a full path, not  /Dropbox"), pathExample},
        {dropbox_, QStringLiteral("abc"), QStringLiteral("The Dropbox user id is a number, not abc"), userIdHelp},
        {dropbox_, QStringLiteral("12 34"), QStringLiteral("The Dropbox user id is a number, not 12 34"), userIdHelp},
    };
    // The folders exist, so the user-id rows fail only because of the user id.
    ASSERT_TRUE(QDir().mkpath(dropbox_ + QStringLiteral("/Public/Vemo")));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        dismissWith(row.path, row.userId);

        ASSERT_NE(controller_->alert(), nullptr);
        EXPECT_EQ(controller_->alert()->text(), row.text);
        EXPECT_EQ(controller_->alert()->informativeText(), row.informativeText);
        // A new store read from the file shows what was written to disk, not just what the
        // controller holds in memory.
        vemo::UserDefaults stored(storePath());
        EXPECT_EQ(stored.objectForKey(ZPVemo::kDropboxPathKey), std::nullopt);
        EXPECT_EQ(stored.objectForKey(ZPVemo::kDropboxUserKey), std::nullopt);
        EXPECT_TRUE(staysOpen());
        controller_->alert()->close();
    }
}

// "~" is the home directory and blanks around the user id go; the fields show what is stored.
TEST_F(ZPSetupWindowControllerTest, TildeAndBlanksAreTakenAsMeant)
{
    ASSERT_TRUE(QDir().mkpath(dropbox_ + QStringLiteral("/Public/Vemo")));

    // ~ becomes home(), and the blanks and tab around 4242 are dropped before storing. The fields
    // are then rewritten with the stored values.
    dismissWith(QStringLiteral("~/Dropbox"), QStringLiteral(" 4242 \t"));

    EXPECT_TRUE(closes());
    EXPECT_EQ(controller_->alert(), nullptr);
    EXPECT_EQ(store().stringForKey(ZPVemo::kDropboxPathKey), dropbox_.toStdString());
    EXPECT_EQ(store().stringForKey(ZPVemo::kDropboxUserKey), "4242");
    EXPECT_EQ(controller_->dropboxPath()->text(), dropbox_);
    EXPECT_EQ(controller_->dropboxUserid()->text(), "4242");
}

TEST_F(ZPSetupWindowControllerTest, DropboxPathThatIsAFileIsAnAlert)
{
    // A plain file where the Dropbox folder should be.
    QFile file(dropbox_);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    dismissWith(dropbox_, QStringLiteral("4242"));

    ASSERT_NE(controller_->alert(), nullptr);
    EXPECT_EQ(controller_->alert()->text(), QStringLiteral("Dropbox not found in ") + dropbox_);
    // Same headline as for a missing folder; only the informative text tells the cases apart.
    EXPECT_EQ(controller_->alert()->informativeText(), dropbox_ + QStringLiteral(" is a file, not a folder."));
    EXPECT_TRUE(staysOpen());
}

TEST_F(ZPSetupWindowControllerTest, ProductFolderThatCannotBeCreatedIsAnAlert)
{
    ASSERT_TRUE(QDir().mkpath(dropbox_));
    // Public is a file, so Public/Vemo cannot be created under it.
    QFile publicFile(dropbox_ + QStringLiteral("/Public"));
    ASSERT_TRUE(publicFile.open(QIODevice::WriteOnly));
    publicFile.close();

    dismissWith(dropbox_, QStringLiteral("4242"));

    const QString vemoPath = dropbox_ + QStringLiteral("/Public/Vemo");
    ASSERT_NE(controller_->alert(), nullptr);
    EXPECT_EQ(controller_->alert()->text(), QStringLiteral("Could not create the folder ") + vemoPath);
    // The reason names the folder that could not be made and the system's message.
    EXPECT_EQ(controller_->alert()->informativeText(), QStringLiteral("Not a directory: ") + vemoPath);
    EXPECT_TRUE(staysOpen());
}

// Whatever keeps the settings from the file, Done says why and the window stays open; the values
// still serve until the application quits.
TEST_F(ZPSetupWindowControllerTest, SettingsThatCannotBeSavedAreAnAlertAndTheWindowStaysOpen)
{
    // Two causes are tested: the settings path is a folder, or a 16-byte file size limit makes the
    // write fail. In both cases the values stay in the store in memory.
    ASSERT_TRUE(QDir().mkpath(dropbox_ + QStringLiteral("/Public/Vemo")));
    const QString folderPath = home() + QStringLiteral("/settings-folder.json");
    ASSERT_TRUE(QDir().mkpath(folderPath));
    vemo::UserDefaults folderStore(folderPath.toStdString());

    struct Row {
        const char* name;
        vemo::UserDefaults* store;
        bool fileSystemRefuses;
        QString reason;
    };
    const Row rows[] = {
        {"settings.json is a folder", &folderStore, false, QStringLiteral("Is a directory: ") + folderPath},
        {"the file system refuses the write", &store(), true,
            QStringLiteral("File too large: ") + QString::fromStdString(storePath())},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // ZPVemo then reads and writes through this store; the fixture's store is put back after
        // the loop.
        ZPVemo::setUserDefaults(row.store);
        {
            // The limit is scoped to this block, so it is lifted before the checks below read
            // anything.
            std::optional<vemo::testing::FileSizeLimit> limit;
            if (row.fileSystemRefuses)
                limit.emplace(16);
            dismissWith(dropbox_, QStringLiteral("4242"));
        }

        ASSERT_NE(controller_->alert(), nullptr);
        EXPECT_EQ(controller_->alert()->text(), "Could not save the settings");
        EXPECT_EQ(controller_->alert()->informativeText(),
            row.reason + QStringLiteral(". Vemo uses the new values until it quits; they are lost after that."));
        EXPECT_TRUE(staysOpen());
        EXPECT_EQ(row.store->stringForKey(ZPVemo::kDropboxPathKey), dropbox_.toStdString());
        EXPECT_EQ(row.store->stringForKey(ZPVemo::kDropboxUserKey), "4242");
        controller_->alert()->close();
    }
    ZPVemo::setUserDefaults(&store());
}

// Only the Dropbox folder exists; Done must create Public and then Vemo inside it.
TEST_F(ZPSetupWindowControllerTest, MissingPublicAndProductFoldersAreCreatedAndTheWindowCloses)
{
    ASSERT_TRUE(QDir().mkpath(dropbox_));
    LogCapture log;

    dismissWith(dropbox_, QStringLiteral("4242"));

    EXPECT_TRUE(QFileInfo(dropbox_ + QStringLiteral("/Public/Vemo")).isDir());
    EXPECT_EQ(controller_->alert(), nullptr);
    EXPECT_TRUE(closes());
    // Each step is logged exactly once for a single click on Done.
    EXPECT_EQ(log.count("dropbox ok, checking vemo"), 1);
    EXPECT_EQ(log.count("Dismis ", true), 1);
    EXPECT_EQ(log.count("Close window ", true), 1);
}

// With "another folder" chosen, the folder and link template are checked and stored instead of the
// Dropbox values. The three refused rows are a relative folder, a template without {name}, and a
// template that is not an http or https address. Refused values leave usesOtherFolder false.
TEST_F(ZPSetupWindowControllerTest, AnotherFolderWithItsLinkTemplateIsCheckedStoredAndUndone)
{
    controller_->showWindowAnimated();
    // Dropbox is the choice until another is made; only the chosen destination's fields are editable.
    EXPECT_TRUE(controller_->dropboxDestination()->isChecked());
    EXPECT_FALSE(controller_->otherFolder()->isEnabled());
    controller_->folderDestination()->setChecked(true);
    EXPECT_FALSE(controller_->dropboxPath()->isEnabled());
    EXPECT_TRUE(controller_->linkTemplate()->isEnabled());

    const struct {
        const char* folder;
        const char* linkTemplate;
        QString text;
        QString informativeText;
    } refused[] = {
        {"shots", "https://shots.example.org/{name}", QStringLiteral("The folder must be a full path, not \"shots\""),
            QStringLiteral("Enter the whole path of the folder that is published, such as %1/www/shots or ~/www/shots.")
                .arg(home())},
        {"~/www/shots", "https://shots.example.org/", QStringLiteral("The link template cannot be used"),
            QStringLiteral("The link template must contain {name}, the file's name.")},
        {"~/www/shots", "mailto:{name}", QStringLiteral("The link template cannot be used"),
            QStringLiteral("The link template must give an absolute http or https address, such as "
                           "https://shots.example.org/{name}.")},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.linkTemplate);
        controller_->otherFolder()->setText(QString::fromUtf8(row.folder));
        controller_->linkTemplate()->setText(QString::fromUtf8(row.linkTemplate));
        QTest::mouseClick(
            controller_->window()->findChild<QPushButton*>(QStringLiteral("dismissButton")), Qt::LeftButton);
        ASSERT_NE(controller_->alert(), nullptr);
        EXPECT_EQ(controller_->alert()->text(), row.text);
        EXPECT_EQ(controller_->alert()->informativeText(), row.informativeText);
        EXPECT_TRUE(staysOpen());
        EXPECT_FALSE(ZPVemo::usesOtherFolder());
        controller_->alert()->close();
        // The controller clears its alert only after the box has closed, so the next row waits for
        // that. Otherwise its checks would read the old alert.
        ASSERT_TRUE(waitFor([this] { return controller_->alert() == nullptr; }));
    }

    controller_->otherFolder()->setText(QStringLiteral("~/www/shots"));
    // The blanks around the template are dropped before it is stored, as the check below shows.
    controller_->linkTemplate()->setText(QStringLiteral(" https://shots.example.org/{user}/{name} "));
    QTest::mouseClick(controller_->window()->findChild<QPushButton*>(QStringLiteral("dismissButton")), Qt::LeftButton);
    EXPECT_EQ(controller_->alert(), nullptr);
    EXPECT_TRUE(closes());
    EXPECT_TRUE(QFileInfo(home() + QStringLiteral("/www/shots")).isDir());
    EXPECT_TRUE(ZPVemo::usesOtherFolder());
    EXPECT_EQ(ZPVemo::otherFolder(), home().toStdString() + "/www/shots");
    EXPECT_EQ(ZPVemo::linkTemplate(), "https://shots.example.org/{user}/{name}");
    // The Dropbox settings were not touched.
    vemo::UserDefaults persisted(storePath());
    EXPECT_EQ(persisted.objectForKey(ZPVemo::kDropboxPathKey), std::nullopt);

    // Reopened, it shows the choice; back to Dropbox, the Dropbox folder is used again.
    controller_->showWindowAnimated();
    EXPECT_TRUE(controller_->folderDestination()->isChecked());
    EXPECT_EQ(controller_->linkTemplate()->text(), "https://shots.example.org/{user}/{name}");
    controller_->dropboxDestination()->setChecked(true);
    ASSERT_TRUE(QDir().mkpath(dropbox_));
    controller_->dropboxPath()->setText(dropbox_);
    controller_->dropboxUserid()->setText(QStringLiteral("4242"));
    QTest::mouseClick(controller_->window()->findChild<QPushButton*>(QStringLiteral("dismissButton")), Qt::LeftButton);
    EXPECT_TRUE(closes());
    EXPECT_FALSE(ZPVemo::usesOtherFolder());
    // Choosing Dropbox again keeps the stored link template; only the destination choice changes.
    EXPECT_EQ(ZPVemo::linkTemplate(), "https://shots.example.org/{user}/{name}");
}

TEST_F(ZPSetupWindowControllerTest, ExistingProductFolderClosesTheWindowAndCreatesNothing)
{
    ASSERT_TRUE(QDir().mkpath(dropbox_ + QStringLiteral("/Public/Vemo")));

    dismissWith(dropbox_, QStringLiteral("4242"));

    EXPECT_TRUE(closes());
    // Listing both folders shows that nothing beyond Public/Vemo was added when it already
    // existed.
    EXPECT_EQ(QDir(dropbox_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList {"Public"});
    EXPECT_EQ(QDir(dropbox_ + QStringLiteral("/Public")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList {"Vemo"});
}

TEST_F(ZPSetupWindowControllerTest, ReopeningShowsWhatWasEnteredLastTime)
{
    ASSERT_TRUE(QDir().mkpath(dropbox_ + QStringLiteral("/Public/Vemo")));
    dismissWith(dropbox_, QStringLiteral("4242"));
    ASSERT_TRUE(closes());

    controller_->showWindowAnimated();

    EXPECT_TRUE(controller_->window()->isVisible());
    EXPECT_EQ(controller_->dropboxPath()->text(), dropbox_);
    EXPECT_EQ(controller_->dropboxUserid()->text(), "4242");
    // Visible again, not left transparent by the fade-out.
    EXPECT_TRUE(waitFor([this] { return controller_->window()->windowOpacity() == 1.0; }));
}

TEST_F(ZPSetupWindowControllerTest, EscapeCtrlWAndCancelCloseWithoutSaving)
{
    ASSERT_TRUE(QDir().mkpath(dropbox_ + QStringLiteral("/Public/Vemo")));
    struct Row {
        const char* name;
        std::function<void()> dismiss;
    };
    const Row rows[] = {
        {"Escape", [this] { QTest::keyClick(controller_->dropboxUserid(), Qt::Key_Escape); }},
        {"Ctrl+W", [this] { QTest::keyClick(controller_->dropboxPath(), Qt::Key_W, Qt::ControlModifier); }},
        {"Cancel",
            [this] {
                QTest::mouseClick(
                    controller_->window()->findChild<QPushButton*>(QStringLiteral("cancelButton")), Qt::LeftButton);
            }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        controller_->showWindowAnimated();
        // Escape and Ctrl+W act as window shortcuts, which Qt delivers only to the active window,
        // so each pass waits for activation.
        ASSERT_TRUE(waitFor([this] { return QApplication::activeWindow() == controller_->window(); }));
        controller_->dropboxPath()->setText(dropbox_);
        controller_->dropboxUserid()->setText(QStringLiteral("4242"));

        row.dismiss();

        EXPECT_TRUE(closes());
        EXPECT_EQ(controller_->alert(), nullptr);
        vemo::UserDefaults stored(storePath());
        // No key reached the file, so none of the three ways of closing saved anything.
        EXPECT_EQ(stored.objectForKey(ZPVemo::kDropboxPathKey), std::nullopt);
        EXPECT_EQ(stored.objectForKey(ZPVemo::kDropboxUserKey), std::nullopt);
    }
}

// A path longer than a line, even one without a slash or blank for a long stretch, wraps in the
// alert instead of running off its edge.
TEST_F(ZPSetupWindowControllerTest, LongPathInAnAlertWraps)
{
    // The folder name is 19 characters repeated 20 times, 380 characters with no slash or blank in
    // it.
    const QString path = QStringLiteral("/nonexistent/") + QStringLiteral("AVeryLongFolderName").repeated(20)
        + QStringLiteral("/Dropbox");

    dismissWith(path, QStringLiteral("4242"));

    QMessageBox* alert = controller_->alert();
    ASSERT_NE(alert, nullptr);
    ASSERT_TRUE(waitFor([alert] { return alert->isVisible(); }));
    QString shown = alert->text();
    // Zero-width spaces (U+200B) may be inserted as break points, so they are removed before
    // comparing with the plain text.
    EXPECT_EQ(shown.remove(QChar(0x200B)), QStringLiteral("Dropbox not found in ") + path);
    auto* label = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->wordWrap());
    // The label's smallest useful width fits inside its actual width, so the text wraps and does
    // not run past the edge.
    EXPECT_LE(label->minimumSizeHint().width(), label->width());
}

TEST_F(ZPSetupWindowControllerTest, LinkButtonsOpenTheirPages)
{
    controller_->showWindowAnimated();
    QTest::mouseClick(
        controller_->window()->findChild<QPushButton*>(QStringLiteral("useridLinkButton")), Qt::LeftButton);
    QTest::mouseClick(
        controller_->window()->findChild<QPushButton*>(QStringLiteral("kaltoLinkButton")), Qt::LeftButton);
    // Each link button hands its own page to urlOpener, and the pages arrive in click order.
    EXPECT_EQ(opened_, (QStringList {"http://www.vemo.org/vavu", "http://www.kalto.org/"}));
}

} // namespace

// "Start Vemo at login" writes the desktop's autostart entry for this program when ticked and
// removes it when cleared; a folder that cannot be made is an alert and the box goes back.
TEST_F(ZPSetupWindowControllerTest, StartAtLoginWritesAndRemovesTheAutostartEntry)
{
    const QString config = home() + QStringLiteral("/.config");
    // XDG_CONFIG_HOME is pointed inside home() for this test, so the entry is written there. The
    // entry's file name is the bundle identifier followed by .desktop.
    vemo::testing::ScopedEnvironment environment("XDG_CONFIG_HOME", config.toStdString());
    const QString entry = config + QStringLiteral("/autostart/") + QString::fromStdString(vemo::mainBundle().identifier)
        + QStringLiteral(".desktop");
    controller_->showWindowAnimated();
    QCheckBox* box = controller_->startAtLogin();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Start Vemo at login"));
    EXPECT_FALSE(box->isChecked());

    box->click();
    ASSERT_TRUE(QFile::exists(entry));
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\nType=Application\n"))) << text.toStdString();
    // Exec must be this executable's path on a line of its own.
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=") + QCoreApplication::applicationFilePath() + QLatin1Char('\n')))
        << text.toStdString();
    EXPECT_TRUE(ZPAutostart::isEnabled());

    // Shown as it is when the window opens again.
    controller_.reset();
    controller_ = std::make_unique<ZPSetupWindowController>();
    controller_->showWindowAnimated();
    box = controller_->startAtLogin();
    EXPECT_TRUE(box->isChecked());
    box->click();
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_FALSE(ZPAutostart::isEnabled());

    // The folder is taken by a file: nothing can be written there.
    ASSERT_TRUE(QDir(config).removeRecursively() || !QDir(config).exists());
    ASSERT_TRUE(QDir().mkpath(config));
    QFile blocker(config + QStringLiteral("/autostart"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Ticking now fails: the box returns to unchecked and an alert explains why.
    box->click();
    EXPECT_FALSE(box->isChecked());
    QMessageBox* alert = controller_->alert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QStringLiteral("Could not change whether Vemo starts at login"));
    alert->close();
}

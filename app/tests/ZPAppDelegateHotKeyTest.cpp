/*
 * Checks the capture hot key against an in-process hot-key service: each press captures once, a
 * press after the delegate is gone does nothing, a refused hot key is logged once and leaves menu
 * capture working, and the setup window's recorder moves or clears the hot key. The fixture builds
 * a scratch Dropbox folder and a script standing in for the capture tool, and counts captures as
 * files in the Vemo folder. SetUp installs the service and TearDown restores the previous one,
 * after removing the registration and the stored combination.
 */
#include "AppTestSupport.h"
#include "ZPAppDelegate.h"
#include "ZPMainMenu.h"
#include "ZPSetupWindowController.h"
#include "ZPVemo.h"
#include "vemo/platform/UserDefaults.h"
#include "vemo/shortcut/InProcessHotKeyService.h"
#include "vemo/shortcut/KeyCodes.h"
#include "vemo/shortcut/MASShortcut.h"
#include "vemo/shortcut/MASShortcutView.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>
#include <QTest>

namespace {

// The combination in the hot-key service's encoding: the "3" key with Option and Shift.
constexpr std::uint32_t kKey = 20;
// The service takes modifiers in the form carbonFlags() gives, not the shortcut flags of
// defaultCaptureShortcut.
constexpr std::uint32_t kModifiers = 0xa00;

// The application's hot key against a hot-key service inside the test, pressed by calling it.
class ZPAppDelegateHotKeyTest : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        vemoDir_ = home() + QStringLiteral("/Dropbox/Public/Vemo");
        ASSERT_TRUE(QDir().mkpath(vemoDir_));
        store().setObject(ZPMainMenu::kSettingsVersion, ZPVemo::kVersionKey);
        store().setObject(home().toStdString() + "/Dropbox", ZPVemo::kDropboxPathKey);
        store().setObject("12345", ZPVemo::kDropboxUserKey);
        const QString tool = home() + QStringLiteral("/tool");
        // The tool gets "-i" PATH, so "$2" is the output path, and each run leaves one file there.
        writeScript(tool, QStringLiteral("printf '\\211PNG' > \"$2\""));
        store().setObject(tool.toStdString(), ZPVemo::kScreenCaptureToolKey);

        // The fixture keeps a raw pointer for pressing; the service itself is held by the global
        // setting until TearDown puts the previous one back.
        auto service = std::make_shared<vemo::InProcessHotKeyService>();
        service_ = service.get();
        previous_ = vemo::setHotKeyService(std::move(service));
    }

    void TearDown() override
    {
        // The application never removes its hot key; the next test starts without it.
        vemo::MASShortcut::unregisterGlobalShortcutWithUserDefaultsKey(ZPVemo::kCaptureShortcutKey);
        // The combination lives in the standard store, not the scratch one, so without removing it
        // the next test would start with a recorded shortcut.
        vemo::UserDefaults::standard().removeObject(ZPVemo::kCaptureShortcutKey);
        vemo::setHotKeyService(std::move(previous_));
        SettingsTest::TearDown();
    }

    int captures() const { return static_cast<int>(QDir(vemoDir_).entryList(QDir::Files).size()); }

    QString vemoDir_;
    vemo::InProcessHotKeyService* service_ = nullptr;
    std::shared_ptr<vemo::HotKeyService> previous_;
};

TEST_F(ZPAppDelegateHotKeyTest, EachPressCapturesOnce)
{
    ZPAppDelegate delegate(std::make_unique<RecordingNotificationCenter>());
    // Building the delegate registers nothing; registration waits for
    // applicationDidFinishLaunching.
    EXPECT_EQ(service_->registrationCount(), 0u);
    delegate.applicationDidFinishLaunching();
    ASSERT_EQ(service_->registrations(kKey, kModifiers).size(), 1u);

    QSignalSpy finished(delegate.statusMenu(), &ZPMainMenu::captureFinished);
    for (int press = 1; press <= 2; ++press) {
        // One status means exactly one handler was called for the press.
        EXPECT_EQ(service_->press(kKey, kModifiers), std::vector<vemo::EventStatus> {vemo::kEventStatusNoError});
        EXPECT_TRUE(delegate.statusMenu()->isCapturing());
        // The second press comes only after the first capture has finished, so it also checks that
        // capturing can start again.
        ASSERT_TRUE(waitFor([&] { return finished.size() == press; }, 10000));
        EXPECT_TRUE(finished.last().first().toBool());
        EXPECT_EQ(captures(), press);
    }
}

TEST_F(ZPAppDelegateHotKeyTest, APressAfterTheMenuIsGoneDoesNothing)
{
    auto delegate = std::make_unique<ZPAppDelegate>(std::make_unique<RecordingNotificationCenter>());
    delegate->applicationDidFinishLaunching();
    // The registration survives the delegate; the press must reach no menu.
    delegate.reset();

    // Still registered: the press arrives and finds no menu.
    EXPECT_EQ(service_->press(kKey, kModifiers), std::vector<vemo::EventStatus> {vemo::kEventStatusNoError});
    // Gives a queued capture time to start; none should.
    QTest::qWait(100);
    EXPECT_EQ(captures(), 0);
}

TEST_F(ZPAppDelegateHotKeyTest, ARefusedHotKeyIsLoggedOnceAndTheMenuStillCaptures)
{
    // The combination is taken before launch, so the delegate's registration is refused.
    service_->takeElsewhere(kKey, kModifiers);
    LogCapture log;
    ZPAppDelegate delegate(std::make_unique<RecordingNotificationCenter>());
    delegate.applicationDidFinishLaunching();

    EXPECT_EQ(service_->registrationCount(), 0u);
    EXPECT_EQ(log.count("The global hot key \u2325\u21e73 is not available (another application may use it): "
                        "capture from the menu or with \"vemo capture\""),
        1);
    QSignalSpy finished(delegate.statusMenu(), &ZPMainMenu::captureFinished);
    ASSERT_TRUE(delegate.statusMenu()->capture());
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(captures(), 1);
}

TEST_F(ZPAppDelegateHotKeyTest, TheHotKeyFollowsTheSetupWindowsRecorder)
{
    ZPAppDelegate delegate(std::make_unique<RecordingNotificationCenter>());
    delegate.applicationDidFinishLaunching();
    ZPSetupWindowController setup;
    vemo::MASShortcutView* recorder = setup.captureShortcut();
    ASSERT_NE(recorder, nullptr);
    EXPECT_EQ(recorder->shortcutValue(), ZPAppDelegate::hotKey()) << "the default shows";

    // While recording, the current combination is free, so that it can be recorded again.
    recorder->setRecording(true);
    EXPECT_EQ(service_->registrationCount(), 0u);
    // Recording the same combination again registers it once.
    recorder->recorder().keyDown(ZPAppDelegate::hotKey());
    EXPECT_EQ(service_->registrations(kKey, kModifiers).size(), 1u);
    EXPECT_EQ(recorder->shortcutValue(), ZPAppDelegate::hotKey());

    const vemo::MASShortcut controlF5(vemo::keycode::F5, vemo::kControlKeyMask);
    recorder->setRecording(true);
    recorder->recorder().keyDown(controlF5);
    // The new combination replaces the old registration, and a press with its key code and flags
    // captures.
    EXPECT_EQ(service_->registrations(kKey, kModifiers).size(), 0u);
    QSignalSpy finished(delegate.statusMenu(), &ZPMainMenu::captureFinished);
    EXPECT_EQ(service_->press(static_cast<std::uint32_t>(controlF5.keyCode()), controlF5.carbonFlags()).size(), 1u);
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(captures(), 1);
    // The choice is stored in the standard store as an archive that decodes back to the same
    // shortcut.
    EXPECT_EQ(
        vemo::MASShortcut::shortcutWithData(vemo::UserDefaults::standard().dataForKey(ZPVemo::kCaptureShortcutKey))
            .value(),
        controlF5);

    // Cleared: no hot key at all, until the default is recorded again.
    recorder->recorder().mouseDown(vemo::MASShortcutRecorder::Area::Hint);
    EXPECT_EQ(recorder->shortcutValue(), std::nullopt);
    EXPECT_EQ(service_->registrationCount(), 0u);
}

} // namespace

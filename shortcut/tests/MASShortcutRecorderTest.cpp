/*
 * Drives the shortcut recorder through a Host whose callbacks only log, checking what clicks, keys
 * and state changes do to its recording flag, value, placeholder, draw passes and hit areas.
 * makeRecorder builds each recorder and applies its starting value and recording state, then
 * clears the log and the change counter so that only later effects are measured. The tests also
 * reach into the shared hot-key registry and settings store: recording suspends the process's hot
 * keys, conflicting combinations raise an alert through the host, and a recorder bound to a
 * settings key reads and writes that key.
 */
#include "vemo/shortcut/MASShortcutRecorder.h"

#include "MASShortcutHotKey_p.h"
#include "ShortcutTestSupport.h"
#include "vemo/platform/KeyedArchive.h"
#include "vemo/platform/UserDefaults.h"
#include "vemo/shortcut/InProcessHotKeyService.h"
#include "vemo/shortcut/KeyCodes.h"
#include "vemo/shortcut/MASShortcutUserDefaultsHotKey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The standard settings store is a scratch one for the whole test program (MASShortcutHotKeyTest).

using namespace vemo;
namespace kc = vemo::keycode;
using Recorder = MASShortcutRecorder;
using Area = Recorder::Area;
using Pass = Recorder::DrawPass;
using vemo::testing::LayoutPlatform;

namespace {

const MASShortcut kControlA(kc::A, kControlKeyMask);
const MASShortcut kOptionShift3(kc::Digit3, kOptionKeyMask | kShiftKeyMask);
const MASShortcut kShiftA(kc::A, kShiftKeyMask);
// A settings key of its own, removed in the fixture's destructor.
constexpr const char* kKey = "RecorderShortcut";

// Everything a recorder asks of its display, in order.
struct HostLog {
    std::vector<std::string> events;
    int displays = 0;
    // Title and message of each critical alert, in call order.
    std::vector<std::pair<std::string, std::string>> alerts;
    // What the recorder's state is while the alert is up.
    std::vector<std::string> duringAlert;

    // self is a pointer to a pointer because the recorder does not exist yet when the host is
    // built; the alert callback dereferences it only when it runs, by which time it has been
    // filled in.
    Recorder::Host host(const std::string& name, Recorder** self)
    {
        Recorder::Host host;
        // The lambdas capture this, the HostLog itself; assigning a fresh HostLog into it keeps
        // the same object, so they stay valid.
        host.needsDisplay = [this] { ++displays; };
        host.activateEventMonitoring
            = [this, name](bool on) { events.push_back(name + (on ? " keys on" : " keys off")); };
        host.activateResignObserver
            = [this, name](bool on) { events.push_back(name + (on ? " resign on" : " resign off")); };
        host.beep = [this, name] { events.push_back(name + " beep"); };
        host.runCriticalAlert = [this, self](const std::string& title, const std::string& message) {
            alerts.emplace_back(title, message);
            // Snapshots the events logged so far and the recording state, so a test can see what
            // was switched off while the alert was up.
            duringAlert = events;
            duringAlert.push_back((*self)->isRecording() ? "recording" : "not recording");
        };
        return host;
    }
};

class RecorderTest : public ::testing::Test {
protected:
    RecorderTest()
        : platform_(std::make_unique<LayoutPlatform>())
    {
        // The static_cast relies on platform_, constructed first, having installed a
        // LayoutPlatform as the shortcut platform.
        layout_ = static_cast<LayoutPlatform*>(&detail::shortcutPlatform());
        auto service = std::make_shared<InProcessHotKeyService>();
        service_ = service.get();
        previousService_ = setHotKeyService(std::move(service));
    }
    ~RecorderTest() override
    {
        // The recorder goes first, while the service and registry it may touch on destruction are
        // still in place.
        recorder_.reset();
        MASShortcut::registeredUserDefaultsHotKeys().clear();
        auto& registry = detail::hotKeyRegistry();
        while (!registry.monitors.empty())
            MASShortcut::removeGlobalHotkeyMonitor(registry.monitors.begin()->first);
        registry.counter = 0;
        // Drops any main menu a test installed for its conflict checks.
        MASShortcut::setMainMenu(nullptr);
        UserDefaults::standard().removeObject(kKey);
        setHotKeyService(std::move(previousService_));
    }

    Recorder& makeRecorder(std::optional<MASShortcut> value, bool recording)
    {
        // log_.host gets &self_, which is filled in on the next line, so the alert callback can
        // ask this recorder for its state; assigning recorder_ destroys any earlier recorder only
        // after the new one is built.
        recorder_ = std::make_unique<Recorder>(log_.host("view", &self_));
        self_ = recorder_.get();
        recorder_->setShortcutValue(value);
        recorder_->setRecording(recording);
        // The log and the counter are cleared after the starting value and state are set, and
        // shortcutValueChange is attached last, so setup produces neither events nor change calls.
        log_ = {};
        changes_ = 0;
        recorder_->shortcutValueChange = [this](Recorder&) { ++changes_; };
        return *recorder_;
    }

    vemo::testing::PlatformOverride platform_;
    LayoutPlatform* layout_ = nullptr;
    InProcessHotKeyService* service_ = nullptr;
    std::shared_ptr<HotKeyService> previousService_;
    HostLog log_;
    Recorder* self_ = nullptr;
    std::unique_ptr<Recorder> recorder_;
    int changes_ = 0;
};

TEST_F(RecorderTest, ClicksFollowTheTableOfAreasAndStates)
{
    struct Row {
        bool hasValue;
        bool recording;
        Area area;
        bool recordingAfter;
        bool hasValueAfter;
    };
    // Each row gives value and recording before, the clicked area, then recording and value after.
    // Without a value, a hint-area click starts recording just as a shortcut-area click does;
    // while recording, a hint-area click stops recording and keeps any value.
    const Row rows[] = {
        {true, false, Area::Shortcut, true, true}, // start recording
        {true, false, Area::Hint, false, false}, // clear the value
        {false, false, Area::Shortcut, true, false}, // start recording
        {false, false, Area::Hint, true, false},
        {true, true, Area::Hint, false, true}, // stop recording, keep the value
        {false, true, Area::Hint, false, false},
        {true, true, Area::Shortcut, true, true}, // nothing
        {false, true, Area::Shortcut, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.hasValue << row.recording << static_cast<int>(row.area));
        auto& recorder = makeRecorder(row.hasValue ? std::optional(kControlA) : std::nullopt, row.recording);
        EXPECT_TRUE(recorder.mouseDown(row.area));
        EXPECT_EQ(recorder.isRecording(), row.recordingAfter);
        EXPECT_EQ(recorder.shortcutValue().has_value(), row.hasValueAfter);
        // A change call is expected only when the click cleared a value.
        EXPECT_EQ(changes_, row.hasValue && !row.hasValueAfter ? 1 : 0);
    }

    // A disabled recorder leaves the click to its base.
    auto& recorder = makeRecorder(kControlA, false);
    recorder.setEnabled(false);
    // mouseDown returns false when the recorder does not handle the click.
    EXPECT_FALSE(recorder.mouseDown(Area::Hint));
    EXPECT_EQ(recorder.shortcutValue(), kControlA);
}

TEST_F(RecorderTest, EachStateDrawsItsTitles)
{
    struct Row {
        std::optional<MASShortcut> value;
        bool recording;
        bool hinting;
        std::string placeholder;
        std::vector<Pass> passes;
    };
    // The erase and escape passes sit right-aligned in the off state; pressed builds the centred,
    // on-state pass that carries the title.
    const Pass erase {true, "\u232b", Recorder::Alignment::Right, Recorder::CellState::Off};
    const Pass escape {true, "\u238b", Recorder::Alignment::Right, Recorder::CellState::Off};
    auto pressed = [](std::string title) {
        return Pass {false, std::move(title), Recorder::Alignment::Center, Recorder::CellState::On};
    };
    // While recording, a non-empty placeholder replaces the prompt unless the recorder is hinting.
    // Hinting shows the way out instead: Use Old Shortcut with a value, Cancel without. Hinting
    // without recording draws the same as not hinting.
    const Row rows[] = {
        {kControlA, false, false, "",
            {erase, {false, "\u2303A", Recorder::Alignment::Center, Recorder::CellState::Off}}},
        {kControlA, false, true, "",
            {erase, {false, "\u2303A", Recorder::Alignment::Center, Recorder::CellState::Off}}},
        {kControlA, true, false, "", {escape, pressed("Type New Shortcut")}},
        {kControlA, true, false, "\u2303\u2325", {escape, pressed("\u2303\u2325")}},
        {kControlA, true, true, "\u2303\u2325", {escape, pressed("Use Old Shortcut")}},
        {std::nullopt, true, false, "", {escape, pressed("Type Shortcut")}},
        {std::nullopt, true, false, "\u21e7", {escape, pressed("\u21e7")}},
        {std::nullopt, true, true, "", {escape, pressed("Cancel")}},
        {std::nullopt, false, false, "",
            {{true, "Record Shortcut", Recorder::Alignment::Center, Recorder::CellState::Off}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.recording << row.hinting << row.placeholder);
        auto& recorder = makeRecorder(row.value, row.recording);
        recorder.setHinting(row.hinting);
        recorder.setShortcutPlaceholder(row.placeholder);
        EXPECT_EQ(recorder.drawPasses(), row.passes);
    }

    auto& recorder = makeRecorder(kControlA, false);
    recorder.setAppearance(3);
    EXPECT_TRUE(recorder.drawPasses().empty()) << "an unknown appearance draws nothing";
}

TEST_F(RecorderTest, TheHintAreaIsTheRightStripOfItsAppearancesWidth)
{
    // Appearances 0, 1 and 2 give hint strips 23, 25 and 26 wide.
    const std::pair<std::int32_t, double> rows[] = {{0, 23}, {1, 25}, {2, 26}};
    const Recorder::Rect bounds {0, 0, 200, 22};
    for (auto [appearance, width] : rows) {
        auto& recorder = makeRecorder(kControlA, false);
        recorder.setAppearance(appearance);
        Recorder::Rect shortcut;
        Recorder::Rect hint;
        recorder.getShortcutRect(bounds, &shortcut, &hint);
        EXPECT_EQ(shortcut, (Recorder::Rect {0, 0, 200 - width, 22}));
        EXPECT_EQ(hint, (Recorder::Rect {200 - width, 0, width, 22}));
        // For appearance 0 the strip starts at 177: x 176.5 falls in the shortcut area, 177 and
        // 199 fall in the hint, and 200, the right edge, falls in neither.
        EXPECT_EQ(recorder.areaAt(bounds, 200 - width - 0.5, 5), Area::Shortcut);
        EXPECT_EQ(recorder.areaAt(bounds, 200 - width, 5), Area::Hint);
        EXPECT_EQ(recorder.areaAt(bounds, 199, 21), Area::Hint);
        EXPECT_EQ(recorder.areaAt(bounds, 200, 5), Area::None);
        // With a value and not recording, a click in the strip clears the value.
        recorder.mouseDown(recorder.areaAt(bounds, 200 - width + 1, 5));
        EXPECT_EQ(recorder.shortcutValue(), std::nullopt);
    }
}

TEST_F(RecorderTest, ToolTipsOnlyWithAValueWhileIdleAndEnabled)
{
    auto& recorder = makeRecorder(kControlA, false);
    // Both tooltips need a value, an idle recorder and an enabled one; the None area never has a
    // tooltip.
    EXPECT_EQ(recorder.toolTip(Area::Shortcut), "Click to record new shortcut");
    EXPECT_EQ(recorder.toolTip(Area::Hint), "Delete shortcut");
    EXPECT_EQ(recorder.toolTip(Area::None), std::nullopt);
    recorder.setRecording(true);
    EXPECT_EQ(recorder.toolTip(Area::Shortcut), std::nullopt);
    recorder.setRecording(false);
    recorder.setEnabled(false);
    EXPECT_EQ(recorder.toolTip(Area::Hint), std::nullopt);
    EXPECT_EQ(makeRecorder(std::nullopt, false).toolTip(Area::Shortcut), std::nullopt);
}

TEST_F(RecorderTest, KeysWhileRecording)
{
    struct Row {
        const char* what;
        std::optional<MASShortcut> before;
        MASShortcut key;
        bool consumed;
        bool recordingAfter;
        std::optional<MASShortcut> after;
        std::string placeholder;
        int changes;
        bool beeps;
    };
    // Columns: the key pressed, whether it was consumed, recording and value after, placeholder
    // after, change calls, and whether the host beeped. Command-Q and Command-W are not consumed
    // yet still end recording. A key with only modifiers puts their glyphs in the placeholder, and
    // kNoKey without flags clears it.
    const Row rows[] = {
        {"Delete clears", kControlA, MASShortcut(kc::Delete, 0), true, false, std::nullopt, "", 1, false},
        {"Delete with modifiers clears", kControlA, MASShortcut(kc::Delete, kControlKeyMask | kShiftKeyMask), true,
            false, std::nullopt, "", 1, false},
        {"Forward Delete clears", kControlA, MASShortcut(kc::ForwardDelete, 0), true, false, std::nullopt, "", 1,
            false},
        {"Escape keeps the value", kControlA, MASShortcut(kc::Escape, kControlKeyMask), true, false, kControlA, "", 0,
            false},
        {"Command-Q passes through", kControlA, MASShortcut(kc::Q, kCommandKeyMask), false, false, kControlA, "", 0,
            false},
        {"Command-W passes through", std::nullopt, MASShortcut(kc::W, kCommandKeyMask), false, false, std::nullopt, "",
            0, false},
        {"modifiers show as the placeholder", std::nullopt, MASShortcut(kc::Option, kControlKeyMask | kOptionKeyMask),
            true, true, std::nullopt, "\u2303\u2325", 0, false},
        {"released modifiers clear it", std::nullopt, MASShortcut(MASShortcut::kNoKey, 0), true, true, std::nullopt, "",
            0, false},
        {"an invalid combination beeps", kControlA, kShiftA, true, true, kControlA, "", 0, true},
        {"a valid one is stored", std::nullopt, kControlA, true, false, kControlA, "", 1, false},
        {"Option-Shift-3 needs no Command", kControlA, MASShortcut(kc::Digit3, kOptionKeyMask | kShiftKeyMask), true,
            true, kControlA, "", 0, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto& recorder = makeRecorder(row.before, true);
        EXPECT_EQ(recorder.keyDown(row.key), row.consumed);
        EXPECT_EQ(recorder.isRecording(), row.recordingAfter);
        EXPECT_EQ(recorder.shortcutValue(), row.after);
        EXPECT_EQ(recorder.shortcutPlaceholder(), row.placeholder);
        EXPECT_EQ(changes_, row.changes);
        // The beep is counted in the host log, which makeRecorder cleared before the key.
        EXPECT_EQ(std::count(log_.events.begin(), log_.events.end(), "view beep"), row.beeps ? 1 : 0);
        // None of these keys leads to a conflict alert.
        EXPECT_TRUE(log_.alerts.empty());
    }

    auto& idle = makeRecorder(kControlA, false);
    EXPECT_FALSE(idle.keyDown(MASShortcut(kc::Delete, 0))) << "keys reach a recorder only while it records";
    EXPECT_EQ(idle.shortcutValue(), kControlA);
}

TEST_F(RecorderTest, ATakenCombinationAlertsAndRecordingGoesOn)
{
    // Control-A is listed as a system-wide shortcut and Control-Option-Q belongs to a menu item,
    // so each row meets a different kind of conflict with its own message.
    layout_->systemShortcuts.insert({kc::A, kControlKeyMask});
    MASShortcut::setMainMenu(std::make_shared<MenuModel>(
        MenuModel {"Main", {MenuItem {"Quit Vemo", "q", kControlKeyMask | kOptionKeyMask, std::nullopt}}}));
    struct Row {
        MASShortcut key;
        std::string title;
        std::string message;
    };
    const Row rows[] = {
        {kControlA, "The key combination \u2303A cannot be used",
            "This combination cannot be used because it is already used by a system-wide keyboard shortcut.\n"
            "If you really want to use this key combination, most shortcuts can be changed in the desktop's "
            "keyboard settings."},
        {MASShortcut(kc::Q, kControlKeyMask | kOptionKeyMask), "The key combination \u2303\u2325Q cannot be used",
            "This shortcut cannot be used because it is already used by the menu item \u2018Quit Vemo\u2019."},
    };
    for (const auto& row : rows) {
        auto& recorder = makeRecorder(std::nullopt, true);
        // Set beforehand so the check below shows the refusal clears it.
        recorder.setShortcutPlaceholder("\u2303");
        EXPECT_TRUE(recorder.keyDown(row.key));
        ASSERT_EQ(log_.alerts.size(), 1u);
        EXPECT_EQ(log_.alerts[0].first, row.title);
        EXPECT_EQ(log_.alerts[0].second, row.message);
        // The monitor and the resign observer are off while the alert is up, and on again after.
        EXPECT_EQ(log_.duringAlert, (std::vector<std::string> {"view resign off", "view keys off", "recording"}));
        // The resign observer goes off before the key monitor, and the two come back in the same
        // order once the alert returns.
        EXPECT_EQ(log_.events,
            (std::vector<std::string> {"view resign off", "view keys off", "view resign on", "view keys on"}));
        EXPECT_TRUE(recorder.isRecording());
        EXPECT_EQ(recorder.shortcutValue(), std::nullopt);
        EXPECT_EQ(recorder.shortcutPlaceholder(), "");
        // The refused combination is not stored and no change is reported.
        EXPECT_EQ(changes_, 0);
    }
}

TEST_F(RecorderTest, AnAlertThatEndsRecordingLeavesTheMonitorOff)
{
    layout_->systemShortcuts.insert({kc::A, kControlKeyMask});
    auto& recorder = makeRecorder(std::nullopt, true);
    // The window is closed while the alert runs its own event loop.
    recorder.host().runCriticalAlert
        = [&recorder](const std::string&, const std::string&) { recorder.setEnabled(false); };
    // The replaced alert disables the recorder, which ends recording, so the monitors are not
    // switched back on after it returns and only the two off events are logged.
    EXPECT_TRUE(recorder.keyDown(kControlA));
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(log_.events, (std::vector<std::string> {"view resign off", "view keys off"}));
}

TEST_F(RecorderTest, OneRecorderRecordsAtATime)
{
    // A local log and pointers are used because these recorders live on the stack instead of
    // coming from makeRecorder.
    HostLog log;
    Recorder* firstPtr = nullptr;
    Recorder* secondPtr = nullptr;
    Recorder first(log.host("first", &firstPtr));
    Recorder second(log.host("second", &secondPtr));
    firstPtr = &first;
    secondPtr = &second;

    // Only one recorder is current: starting the second stops the first, whose monitor and
    // observer go off before the second's come on.
    first.setRecording(true);
    EXPECT_EQ(Recorder::currentRecorder(), &first);
    second.mouseDown(Area::Shortcut);
    EXPECT_FALSE(first.isRecording());
    EXPECT_TRUE(second.isRecording());
    EXPECT_EQ(Recorder::currentRecorder(), &second);
    EXPECT_EQ(log.events,
        (std::vector<std::string> {"first keys on", "first resign on", "first keys off", "first resign off",
            "second keys on", "second resign on"}));

    // A recorder that is destroyed while it records switches both off; destroying another leaves
    // them alone.
    {
        // Default-constructed, with no host; as the check below shows, taking the current slot is
        // enough to stop second.
        Recorder idle;
        idle.setEnabled(false);
        idle.setRecording(true); // becomes the current one but does not record
        EXPECT_FALSE(second.isRecording());
    }
    // Cleared so the check below sees only what happens once second records again.
    log.events.clear();
    second.setRecording(true);
    {
        // bystander never records, so destroying it logs nothing and second keeps recording.
        Recorder bystander(log.host("bystander", &firstPtr));
    }
    EXPECT_TRUE(second.isRecording());
    EXPECT_EQ(log.events, (std::vector<std::string> {"second keys on", "second resign on"}));
}

TEST_F(RecorderTest, DisablingOrLosingTheWindowEndsRecording)
{
    // Disabling while recording switches the key monitor and the resign observer off, in that
    // order, and also drops hinting.
    auto& recorder = makeRecorder(kControlA, true);
    recorder.setHinting(true);
    recorder.setEnabled(false);
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_FALSE(recorder.isHinting());
    EXPECT_EQ(log_.events, (std::vector<std::string> {"view keys off", "view resign off"}));
    recorder.pointerInHintArea(true);
    EXPECT_FALSE(recorder.isHinting()) << "a disabled recorder does not hint";
    // A disabled recorder does not start recording on a click either.
    recorder.mouseDown(Area::Shortcut);
    EXPECT_FALSE(recorder.isRecording());

    // What the resign observer does when the window stops being active.
    recorder.setEnabled(true);
    recorder.setRecording(true);
    recorder.setRecording(false);
    // Stopping this way keeps the value.
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(recorder.shortcutValue(), kControlA);
}

TEST_F(RecorderTest, TheProcesssHotKeysAreSuspendedWhileRecording)
{
    int presses = 0;
    auto monitor = MASShortcut::addGlobalHotkeyMonitorWithShortcut(kOptionShift3, [&presses] { ++presses; });
    ASSERT_TRUE(monitor);
    const auto number = detail::hotKeyRegistry().monitors.at(*monitor)->carbonHotKeyID();
    auto press
        = [this](const MASShortcut& s) { service_->press(static_cast<std::uint32_t>(s.keyCode()), s.carbonFlags()); };

    auto& recorder = makeRecorder(std::nullopt, true);
    // Starting to record unregisters the process's hot keys, so the press is not delivered.
    EXPECT_EQ(service_->registrationCount(), 0u);
    press(kOptionShift3);
    EXPECT_EQ(presses, 0);
    // Made while suspended: refused when taken, else registered after recording.
    service_->takeElsewhere(kc::A, MASShortcut(kc::A, kCommandKeyMask).carbonFlags());
    EXPECT_EQ(
        MASShortcut::addGlobalHotkeyMonitorWithShortcut(MASShortcut(kc::A, kCommandKeyMask), [] {}), std::nullopt);
    auto later = MASShortcut::addGlobalHotkeyMonitorWithShortcut(kControlA, [&presses] { presses += 10; });
    ASSERT_TRUE(later);
    EXPECT_EQ(service_->registrationCount(), 0u);

    // Escape ends recording, which registers both again; the presses add 1 for Option-Shift-3 and
    // 10 for Control-A, giving 11.
    recorder.keyDown(MASShortcut(kc::Escape, 0));
    press(kOptionShift3);
    press(kControlA);
    EXPECT_EQ(presses, 11);
    // The restored registration keeps the number it had before the suspension.
    EXPECT_EQ(service_->registrations(kc::Digit3, kOptionShift3.carbonFlags()),
        (std::vector<EventHotKeyID> {{kMASShortcutHotKeySignature, number}}));

    // A combination somebody else takes while the recorder records ends its registration.
    recorder.setRecording(true);
    // Taken by somebody else during the suspension, so registering it again on resume fails and
    // its monitor is removed, while later's stays.
    service_->takeElsewhere(kc::Digit3, kOptionShift3.carbonFlags());
    recorder.setRecording(false);
    EXPECT_FALSE(detail::hotKeyRegistry().monitors.contains(*monitor));
    EXPECT_TRUE(detail::hotKeyRegistry().monitors.contains(*later));
    service_->releaseElsewhere(kc::Digit3, kOptionShift3.carbonFlags());
}

TEST_F(RecorderTest, ABindingShowsAndStoresTheSettingsValue)
{
    auto& settings = UserDefaults::standard();
    settings.setObject(Value(kOptionShift3.data()), kKey);
    auto& recorder = makeRecorder(kShiftA, false);

    // Binding replaces the shown value with the stored Option-Shift-3 at once.
    recorder.setAssociatedUserDefaultsKey(kKey);
    EXPECT_EQ(recorder.associatedUserDefaultsKey(), kKey);
    EXPECT_EQ(recorder.shortcutValue(), kOptionShift3) << "the stored shortcut shows at once";

    // Recorded: stored, with one change call.
    changes_ = 0;
    recorder.setRecording(true);
    recorder.keyDown(kControlA);
    EXPECT_EQ(changes_, 1);
    // The recorded value is written to the key as archived data that shortcutWithData decodes.
    EXPECT_EQ(MASShortcut::shortcutWithData(settings.dataForKey(kKey)).value(), kControlA);

    // Cleared: an archive of nothing, the key stays.
    recorder.mouseDown(Area::Hint);
    ASSERT_TRUE(settings.dataForKey(kKey));
    EXPECT_EQ(*settings.dataForKey(kKey), KeyedArchive::archivedData(std::nullopt));

    // Changed in the settings: shown.
    MASShortcut::setGlobalShortcut(kOptionShift3, kKey);
    EXPECT_EQ(recorder.shortcutValue(), kOptionShift3);
    MASShortcut::setGlobalShortcut(std::nullopt, kKey);
    EXPECT_EQ(recorder.shortcutValue(), std::nullopt);
    EXPECT_EQ(settings.objectForKey(kKey), std::nullopt) << "showing a value does not write it back";

    // Unbound: the earlier value comes back and no longer follows the settings.
    recorder.setAssociatedUserDefaultsKey("");
    EXPECT_EQ(recorder.associatedUserDefaultsKey(), "");
    EXPECT_EQ(recorder.shortcutValue(), kShiftA);
    MASShortcut::setGlobalShortcut(kControlA, kKey);
    EXPECT_EQ(recorder.shortcutValue(), kShiftA);
    // Once unbound, setting the value leaves the stored Control-A untouched.
    recorder.setShortcutValue(std::nullopt);
    EXPECT_EQ(MASShortcut::shortcutWithData(settings.dataForKey(kKey)).value(), kControlA);
}

TEST_F(RecorderTest, ABoundRecorderMovesASettingsBoundHotKey)
{
    MASShortcut::setGlobalShortcut(kOptionShift3, kKey);
    int presses = 0;
    // The settings-bound hot key is registered from the stored value before the recorder is bound
    // to the same key.
    MASShortcut::registerGlobalShortcutWithUserDefaultsKey(kKey, [&presses] { ++presses; });
    auto& recorder = makeRecorder(std::nullopt, false);
    recorder.setAssociatedUserDefaultsKey(kKey);

    // The current combination can be recorded again: it is not held while recording.
    recorder.mouseDown(Area::Shortcut);
    // Storing Control-Option-Shift-3 through the bound recorder moves the binding's hot key to it
    // once recording ends.
    recorder.keyDown(MASShortcut(kc::Digit3, kOptionKeyMask | kShiftKeyMask | kControlKeyMask));
    auto press
        = [this](const MASShortcut& s) { service_->press(static_cast<std::uint32_t>(s.keyCode()), s.carbonFlags()); };
    press(kOptionShift3);
    EXPECT_EQ(presses, 0) << "the old combination is free";
    press(MASShortcut(kc::Digit3, kOptionKeyMask | kShiftKeyMask | kControlKeyMask));
    EXPECT_EQ(presses, 1);

    // A hint-area click on an idle recorder clears the value, and the binding is then left with no
    // registration.
    recorder.mouseDown(Area::Hint);
    EXPECT_EQ(service_->registrationCount(), 0u) << "cleared: no hot key";

    // The recorder's own binding dies with it, leaving the settings as they are.
    recorder_.reset();
    // The key still holds the archive of nothing written by the clear.
    EXPECT_EQ(*UserDefaults::standard().dataForKey(kKey), KeyedArchive::archivedData(std::nullopt));
}

} // namespace

/*
 * Drives a real MASShortcutView inside a shown, active window on Qt's offscreen platform, with
 * LayoutPlatform installed to supply key texts. Mouse and key input go through QTest. The tests
 * check the recording and hinting states, the stored value, the change signal, and whether a
 * window action with the same combination fires. Drawing is checked as the sequence of texts
 * painted onto TextRecorder, which discards everything else. main selects the offscreen platform
 * before QApplication exists and filters out that plugin's unsupported-operation warnings.
 */
#include "vemo/shortcut/MASShortcutView.h"

#include "ShortcutTestSupport.h"
#include "vemo/shortcut/KeyCodes.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QPaintEngine>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>
#include <cstdlib>
#include <memory>

using namespace vemo;
namespace kc = vemo::keycode;
using vemo::testing::LayoutPlatform;

namespace {

// The combination the tests type as Ctrl+Alt+A; it is drawn as the Control and Option glyphs
// followed by A.
const MASShortcut kControlOptionA(kc::A, kControlKeyMask | kOptionKeyMask);

// A paint device that keeps the texts drawn on it, in order: what the user reads, without pixels.
class TextRecorder final : public QPaintDevice {
public:
    QStringList texts;

    QPaintEngine* paintEngine() const override { return engine_.get(); }

protected:
    // Reports a fixed 400-by-400 device at 96 dpi with a pixel ratio of 1; any other metric falls
    // back to QPaintDevice.
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
        case PdmHeight:
            return 400;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDepth:
            return 32;
        case PdmNumColors:
            return INT_MAX;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return static_cast<int>(devicePixelRatioFScale());
        default:
            return QPaintDevice::metric(metric);
        }
    }

private:
    // Accepts every paint call but keeps only text items, appending their strings, so the list
    // follows the order of drawing.
    class Engine final : public QPaintEngine {
    public:
        explicit Engine(QStringList& texts)
            : QPaintEngine(AllFeatures)
            , texts_(texts)
        {
        }
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override { }
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override { }
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override { }
        void drawPath(const QPainterPath&) override { }
        void drawTextItem(const QPointF&, const QTextItem& item) override { texts_ << item.text(); }
        Type type() const override { return User; }

    private:
        QStringList& texts_;
    };
    // texts is declared before engine_, so the list exists when the engine binds its reference to
    // it.
    std::unique_ptr<Engine> engine_ = std::make_unique<Engine>(texts);
};

class ViewTest : public ::testing::Test {
protected:
    // platform_ is declared first, so it is installed before the view is built and removed only
    // after window_ and the view are destroyed. The window must be active, because recording ends
    // when the window loses activation, as a test below shows.
    ViewTest()
        : platform_(std::make_unique<LayoutPlatform>())
    {
        window_.resize(260, 60);
        auto* layout = new QVBoxLayout(&window_);
        view_ = new MASShortcutView(&window_);
        layout->addWidget(view_);
        window_.show();
        window_.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window_));
    }

    // Paints the view once onto a fresh recorder and returns the texts in drawing order.
    QStringList renderedTexts(MASShortcutView& view)
    {
        TextRecorder device;
        view.render(&device);
        return device.texts;
    }
    // A point 10 pixels from the left edge falls in the shortcut area; one 5 pixels from the right
    // edge falls in the hint area.
    QPoint inShortcutArea() const { return {10, view_->height() / 2}; }
    QPoint inHintArea() const { return {view_->width() - 5, view_->height() / 2}; }

    vemo::testing::PlatformOverride platform_;
    QWidget window_;
    MASShortcutView* view_ = nullptr;
};

TEST_F(ViewTest, AClickRecordsAndATypedCombinationEndsIt)
{
    // A window shortcut with the same combination must not fire while the view records.
    QAction action(&window_);
    action.setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_A));
    window_.addAction(&action);
    QSignalSpy triggered(&action, &QAction::triggered);
    QSignalSpy changes(view_, &MASShortcutView::shortcutValueChanged);

    // A click in the shortcut area starts recording, and each modifier press then extends the
    // placeholder, first with Control and then with Option.
    QTest::mouseClick(view_, Qt::LeftButton, {}, inShortcutArea());
    EXPECT_TRUE(view_->isRecording());
    QTest::keyPress(view_, Qt::Key_Control, Qt::ControlModifier);
    EXPECT_EQ(view_->recorder().shortcutPlaceholder(), "\u2303");
    QTest::keyPress(view_, Qt::Key_Alt, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(view_->recorder().shortcutPlaceholder(), "\u2303\u2325");
    QTest::keyClick(view_, Qt::Key_A, Qt::ControlModifier | Qt::AltModifier);

    // Typing A with both modifiers ends recording, stores Control-Option-A and emits one change,
    // and the action does not trigger.
    EXPECT_FALSE(view_->isRecording());
    EXPECT_EQ(view_->shortcutValue(), kControlOptionA);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(triggered.count(), 0);

    // Recorded, the same combination is the window's again.
    QTest::keyClick(view_, Qt::Key_A, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(triggered.count(), 1);
}

// Escape ends recording and keeps the old value. Hovering turns hinting on and off, and a click on
// the hint area while a value is set clears it to nullopt without starting a recording.
TEST_F(ViewTest, EscapeCancelsAndTheHintAreaClears)
{
    view_->setShortcutValue(kControlOptionA);
    QTest::mouseClick(view_, Qt::LeftButton, {}, inShortcutArea());
    QTest::keyClick(view_, Qt::Key_Escape);
    EXPECT_FALSE(view_->isRecording());
    EXPECT_EQ(view_->shortcutValue(), kControlOptionA);

    QTest::mouseMove(view_, inHintArea());
    EXPECT_TRUE(view_->isHinting());
    QTest::mouseMove(view_, inShortcutArea());
    EXPECT_FALSE(view_->isHinting());
    QTest::mouseClick(view_, Qt::LeftButton, {}, inHintArea());
    EXPECT_EQ(view_->shortcutValue(), std::nullopt);
    EXPECT_FALSE(view_->isRecording());
}

// Each row sets the value, recording and hinting directly, then compares the drawn texts. When
// idle, the view shows one title without a value, or the Delete glyph and the description with
// one. When recording, it shows the Escape glyph and a title chosen by the hint and the old value.
TEST_F(ViewTest, EachStateRendersItsTitles)
{
    struct Row {
        std::optional<MASShortcut> value;
        bool recording;
        bool hinting;
        QStringList texts;
    };
    const Row rows[] = {
        {std::nullopt, false, false, {"Record Shortcut"}},
        {std::nullopt, true, false, {"\u238b", "Type Shortcut"}},
        {std::nullopt, true, true, {"\u238b", "Cancel"}},
        {kControlOptionA, false, false, {"\u232b", "\u2303\u2325A"}},
        {kControlOptionA, true, false, {"\u238b", "Type New Shortcut"}},
        {kControlOptionA, true, true, {"\u238b", "Use Old Shortcut"}},
    };
    for (const auto& row : rows) {
        view_->setShortcutValue(row.value);
        view_->setRecording(row.recording);
        view_->recorder().setHinting(row.hinting);
        EXPECT_EQ(renderedTexts(*view_), row.texts);

        // Screenshots for a person to look at: VEMO_SCREENSHOT_DIR=/tmp/shots shortcut_qt_tests
        if (const char* directory = std::getenv("VEMO_SCREENSHOT_DIR")) {
            // The first row gives "recorder-empty.png" and the last gives
            // "recorder-value-recording-hinting.png".
            const QString name = QString("recorder-%1%2%3.png")
                                     .arg(row.value ? "value" : "empty")
                                     .arg(row.recording ? "-recording" : "")
                                     .arg(row.hinting ? "-hinting" : "");
            const QPixmap shot = view_->grab();
            shot.scaled(shot.size() * 3).save(QDir(directory).filePath(name)); // three times, to look closely
        }
    }
    view_->setRecording(false);
    // With this appearance value, the view draws no text at all.
    view_->setAppearance(7);
    EXPECT_TRUE(renderedTexts(*view_).isEmpty());
}

// Activating another window ends recording, and so does disabling the view's window. After the
// window is re-enabled, Ctrl+Alt+A sent to the view must not change the value.
TEST_F(ViewTest, RecordingEndsWhenTheWindowIsLeftOrTheViewDisabled)
{
    QTest::mouseClick(view_, Qt::LeftButton, {}, inShortcutArea());
    ASSERT_TRUE(view_->isRecording());
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_FALSE(view_->isRecording());

    window_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
    QTest::mouseClick(view_, Qt::LeftButton, {}, inShortcutArea());
    ASSERT_TRUE(view_->isRecording());
    window_.setEnabled(false);
    EXPECT_FALSE(view_->isRecording());
    window_.setEnabled(true);
    // Keys reach the rest of the application again.
    QSignalSpy changes(view_, &MASShortcutView::shortcutValueChanged);
    QTest::keyClick(view_, Qt::Key_A, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(changes.count(), 0);
}

TEST_F(ViewTest, StartingASecondViewStopsTheFirst)
{
    auto* second = new MASShortcutView(&window_);
    window_.layout()->addWidget(second);
    // Processing pending events lets the layout give the second view its size, so a click point
    // computed from its height falls inside it.
    QTest::qWait(0);
    QTest::mouseClick(view_, Qt::LeftButton, {}, inShortcutArea());
    QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(10, second->height() / 2));
    EXPECT_FALSE(view_->isRecording());
    EXPECT_TRUE(second->isRecording());
    // The keys go to the one that records.
    QTest::keyClick(view_, Qt::Key_A, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(second->shortcutValue(), kControlOptionA);
    EXPECT_EQ(view_->shortcutValue(), std::nullopt);
    // Deleting a child widget removes it from window_, so the parent does not delete it again.
    delete second;
}

// With focus, Space starts recording. A second Space arrives as a recorded key, and a bare Space
// stores no value, so recording goes on.
TEST_F(ViewTest, SpaceStartsRecordingInAFocusedView)
{
    view_->setFocus();
    QTest::keyClick(view_, Qt::Key_Space);
    EXPECT_TRUE(view_->isRecording());
    // While recording, Space is a key like any other: alone it is no shortcut.
    QTest::keyClick(view_, Qt::Key_Space);
    EXPECT_TRUE(view_->isRecording());
    EXPECT_EQ(view_->shortcutValue(), std::nullopt);
}

// The recorder gives a tooltip per area, and a ToolTip help event at the hint area must show the
// delete tooltip through QToolTip.
TEST_F(ViewTest, ToolTipsNameWhatAClickDoes)
{
    view_->setShortcutValue(kControlOptionA);
    EXPECT_EQ(view_->recorder().toolTip(MASShortcutRecorder::Area::Shortcut), "Click to record new shortcut");
    QHelpEvent help(QEvent::ToolTip, inHintArea(), view_->mapToGlobal(inHintArea()));
    QApplication::sendEvent(view_, &help);
    EXPECT_EQ(QToolTip::text(), "Delete shortcut");
}

} // namespace

// QT_QPA_PLATFORM is set before QApplication is built, which is when Qt reads it. InitGoogleTest
// runs first and removes its own flags from argv, so QApplication sees only the rest.
int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The offscreen platform says so for each window operation it cannot carry out.
    static QtMessageHandler qtHandler = qInstallMessageHandler(nullptr);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (!message.startsWith(QLatin1String("This plugin does not support")))
            qtHandler(type, context, message);
    });
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}

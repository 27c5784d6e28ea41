/*
 * A Qt widget that records a keyboard shortcut by hosting a MASShortcutRecorder. The view gives
 * the recorder its host callbacks (repaint, event monitoring, resign watching, beep, alert) and
 * forwards mouse, focus, enable and tooltip events to it; the recorder keeps the state and decides
 * what is drawn. While recording is on, an application-wide event filter turns key presses and
 * modifier releases into MASShortcut values with shortcutWithKeyEvent and hands them to the
 * current recorder, and the view grabs the keyboard. A second process-wide filter stops recording
 * when the watched window is deactivated. Painting walks the recorder's draw passes and draws a
 * bezel in one of three appearances, with a title, for each pass.
 */
#include "vemo/shortcut/MASShortcutView.h"

#include "vemo/platform/Localization.h"
#include "vemo/shortcut/KeyCodes.h"

#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QToolTip>
#include <unordered_map>

namespace vemo {

namespace {

using Recorder = MASShortcutRecorder;

// Point size set on the widget's font in the constructor; sizeHint and drawInRect measure text
// with that same font.
constexpr double kFontPointSize = 11.0;
// Localization key for the alert button's label, passed through localizedString.
constexpr const char* kOKText = "OK";

QString qt(const std::string& text)
{
    return QString::fromStdString(text);
}

// The virtual key code of a Qt key, for events without a native key code.
std::uint64_t keyCodeForQtKey(int key)
{
    using namespace keycode;
    // Built once, on the first call; any Qt key missing from the table maps to kNoKey.
    static const std::unordered_map<int, std::uint64_t> keys = [] {
        std::unordered_map<int, std::uint64_t> map {{Qt::Key_A, A}, {Qt::Key_B, B}, {Qt::Key_C, C}, {Qt::Key_D, D},
            {Qt::Key_E, E}, {Qt::Key_F, F}, {Qt::Key_G, G}, {Qt::Key_H, H}, {Qt::Key_I, I}, {Qt::Key_J, J},
            {Qt::Key_K, K}, {Qt::Key_L, L}, {Qt::Key_M, M}, {Qt::Key_N, N}, {Qt::Key_O, O}, {Qt::Key_P, P},
            {Qt::Key_Q, Q}, {Qt::Key_R, R}, {Qt::Key_S, S}, {Qt::Key_T, T}, {Qt::Key_U, U}, {Qt::Key_V, V},
            {Qt::Key_W, W}, {Qt::Key_X, X}, {Qt::Key_Y, Y}, {Qt::Key_Z, Z}, {Qt::Key_0, Digit0}, {Qt::Key_1, Digit1},
            {Qt::Key_2, Digit2}, {Qt::Key_3, Digit3}, {Qt::Key_4, Digit4}, {Qt::Key_5, Digit5}, {Qt::Key_6, Digit6},
            {Qt::Key_7, Digit7}, {Qt::Key_8, Digit8}, {Qt::Key_9, Digit9}, {Qt::Key_Escape, Escape},
            {Qt::Key_Backspace, Delete}, {Qt::Key_Delete, ForwardDelete}, {Qt::Key_Return, Return},
            {Qt::Key_Enter, KeypadEnter}, {Qt::Key_Tab, Tab}, {Qt::Key_Space, Space}, {Qt::Key_Left, LeftArrow},
            {Qt::Key_Right, RightArrow}, {Qt::Key_Up, UpArrow}, {Qt::Key_Down, DownArrow}, {Qt::Key_Home, Home},
            {Qt::Key_End, End}, {Qt::Key_PageUp, PageUp}, {Qt::Key_PageDown, PageDown}, {Qt::Key_Shift, Shift},
            {Qt::Key_Control, Control}, {Qt::Key_Alt, Option}, {Qt::Key_Meta, Command}, {Qt::Key_Super_L, Command},
            {Qt::Key_Super_R, RightCommand}};
        const std::uint64_t functionKeys[] {
            F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16, F17, F18, F19, F20};
        // Qt::Key_F1 through Key_F20 are consecutive values, so Key_F1 + n pairs with
        // functionKeys[n]; for example n = 4 gives Key_F5 mapped to F5.
        for (int n = 0; n < 20; ++n)
            map.emplace(Qt::Key_F1 + n, functionKeys[n]);
        return map;
    }();
    auto found = keys.find(key);
    return found == keys.end() ? MASShortcut::kNoKey : found->second;
}

// Each Qt modifier bit is mapped to its MASShortcut mask on its own; for example Shift plus
// Control gives kShiftKeyMask | kControlKeyMask. Other Qt modifiers, such as the keypad bit, are
// dropped.
std::uint64_t flagsForQtModifiers(Qt::KeyboardModifiers modifiers)
{
    std::uint64_t flags = 0;
    if (modifiers & Qt::ShiftModifier)
        flags |= kShiftKeyMask;
    if (modifiers & Qt::ControlModifier)
        flags |= kControlKeyMask;
    if (modifiers & Qt::AltModifier)
        flags |= kOptionKeyMask;
    if (modifiers & Qt::MetaModifier)
        flags |= kCommandKeyMask;
    return flags;
}

// The modifier a modifier key stands for; 0 for other keys.
std::uint64_t flagOfModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
        return kShiftKeyMask;
    case Qt::Key_Control:
        return kControlKeyMask;
    case Qt::Key_Alt:
        return kOptionKeyMask;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
        return kCommandKeyMask;
    default:
        return 0;
    }
}

// The process-wide key monitor: while a recorder records, every key press the application
// receives (and every modifier release) goes to it first.
class KeyMonitor final : public QObject {
public:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        // A key event reaches the window first and then its focus widget, with parents after an
        // unhandled one; widgets alone see each press once.
        if (!receiver->isWidgetType())
            return false;
        // Events pass through untouched unless there is a current recorder and it is recording.
        auto* recorder = Recorder::currentRecorder();
        if (!recorder || !recorder->isRecording())
            return false;
        switch (event->type()) {
        case QEvent::ShortcutOverride: {
            // Keep the window's own shortcuts from acting on the combination being recorded; the
            // press itself follows. Command-W and Command-Q stay shortcuts.
            auto shortcut = MASShortcutView::shortcutWithKeyEvent(*static_cast<QKeyEvent*>(event));
            // Returning false lets the override go on to the window, so its shortcut still acts
            // once recording has stopped.
            if (shortcut.shouldBypass()) {
                recorder->setRecording(false);
                return false;
            }
            // Accepting the override tells Qt that the key is wanted as a plain KeyPress, so no
            // shortcut of the window fires for it.
            event->accept();
            return true;
        }
        case QEvent::KeyPress:
            // The recorder's answer decides whether the press is consumed; true keeps it from
            // reaching the widget.
            return recorder->keyDown(MASShortcutView::shortcutWithKeyEvent(*static_cast<QKeyEvent*>(event)));
        // Releases matter only for modifier keys, so the recorder sees the modifier set shrink;
        // for example, releasing Shift while Control is held yields Control alone.
        case QEvent::KeyRelease: {
            auto* key = static_cast<QKeyEvent*>(event);
            if (!flagOfModifierKey(key->key()))
                return false;
            return recorder->keyDown(MASShortcutView::shortcutWithKeyEvent(*key));
        }
        default:
            return false;
        }
    }
};

// The process-wide resign observer: stops recording when the watched window is deactivated.
class ResignObserver final : public QObject {
public:
    // Moves the filter from the window watched before to the new one, and nullptr only detaches.
    // Because QPointer clears itself when its window is destroyed, a deleted window is not
    // touched.
    void watch(QWidget* window)
    {
        if (window_)
            window_->removeEventFilter(this);
        window_ = window;
        if (window_)
            window_->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Whatever recorder is current at that moment is stopped, not only one inside the watched
        // window; the event itself is never consumed.
        if (event->type() == QEvent::WindowDeactivate) {
            if (auto* recorder = Recorder::currentRecorder())
                recorder->setRecording(false);
        }
        return false;
    }

private:
    QPointer<QWidget> window_;
};

KeyMonitor& keyMonitor()
{
    static KeyMonitor* monitor = new KeyMonitor; // lives as long as the application's filters
    return *monitor;
}

ResignObserver& resignObserver()
{
    // Also allocated once and never deleted, so watch() can still be called at any later point.
    static ResignObserver* observer = new ResignObserver;
    return *observer;
}

} // namespace

MASShortcutView::MASShortcutView(QWidget* parent)
    : QWidget(parent)
    , recorder_(makeHost())
{
    // Passes the recorder's change on to the plain callback first and then to the Qt signal.
    recorder_.shortcutValueChange = [this](Recorder&) {
        if (shortcutValueChange)
            shortcutValueChange(*this);
        emit shortcutValueChanged();
    };
    // Mouse tracking delivers moves with no button pressed, which hover over the hint area needs.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // The fixed vertical policy keeps the height at sizeHint's value.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    QFont font = this->font();
    font.setPointSizeF(kFontPointSize);
    setFont(font);
    // Brings the recorder in line with the initial enabled state; changeEvent keeps the two in
    // step from then on.
    recorder_.setEnabled(isEnabled());
}

MASShortcutView::~MASShortcutView()
{
    // Stopped while the widget is whole: the recorder outlives this part of it and must not call
    // back into it afterwards.
    recorder_.setRecording(false);
    // Replacing the host with a default one drops every callback that captures this.
    recorder_.host() = {};
}

Recorder::Host MASShortcutView::makeHost()
{
    Recorder::Host host;
    host.needsDisplay = [this] { update(); };
    host.activateEventMonitoring = [this](bool on) {
        // The keyboard grab takes the keys from the window system before any other program's
        // hot keys would: a combination somebody else holds reaches the recorder, which can then
        // say that it is taken, and so do the desktop's own shortcuts.
        if (on) {
            // The grab sends keys to this view, and the application filter passes them to the
            // current recorder before the view's own handlers run; turning off undoes both steps.
            qApp->installEventFilter(&keyMonitor());
            grabKeyboard();
        } else {
            releaseKeyboard();
            qApp->removeEventFilter(&keyMonitor());
        }
    };
    // Only one window is watched at a time: turning on from another view moves the filter to that
    // view's window, and turning off detaches from whichever window was being watched.
    host.activateResignObserver = [this](bool on) { resignObserver().watch(on ? window() : nullptr); };
    host.beep = [] { QApplication::beep(); };
    host.runCriticalAlert
        = [this](const std::string& title, const std::string& message) { runCriticalAlert(title, message); };
    return host;
}

void MASShortcutView::runCriticalAlert(const std::string& title, const std::string& message)
{
    // The title serves as both the window title and the main text, with the message shown as
    // informative text below it.
    QMessageBox alert(QMessageBox::Critical, qt(title), qt(title), QMessageBox::Ok, window());
    alert.setInformativeText(qt(message));
    alert.button(QMessageBox::Ok)->setText(qt(localizedString(kOKText)));
    alert.exec();
}

MASShortcut MASShortcutView::shortcutWithKeyEvent(const QKeyEvent& event)
{
    std::uint64_t keyCode = MASShortcut::kNoKey;
    if (event.nativeScanCode() != 0)
        keyCode = MASShortcut::shortcutWithEvent({event.nativeScanCode(), 0}).keyCode();
    if (keyCode == MASShortcut::kNoKey)
        keyCode = keyCodeForQtKey(event.key());
    std::uint64_t flags = flagsForQtModifiers(event.modifiers());
    // Window systems differ in whether a modifier key's own event counts it; the state after
    // the event is what the user holds.
    if (auto own = flagOfModifierKey(event.key()))
        flags = event.type() == QEvent::KeyRelease ? flags & ~own : flags | own;
    return MASShortcut(keyCode, flags);
}

QSize MASShortcutView::sizeHint() const
{
    const QFontMetrics metrics(font());
    int width = 0;
    for (const char* text : {"Record Shortcut", "Type New Shortcut", "Use Old Shortcut"})
        width = std::max(width, metrics.horizontalAdvance(qt(localizedString(text))));
    // Wide enough for the longest of the three localized labels plus a hint area on each side and
    // 12 px of padding; for example, a 100 px label with a 20 px hint area gives 152. The height
    // is never below 22.
    return {width + 2 * static_cast<int>(recorder_.hintAreaWidth()) + 12, std::max(22, metrics.height() + 8)};
}

QSize MASShortcutView::minimumSizeHint() const
{
    // The minimum width is three hint-area widths, whatever the text.
    return {static_cast<int>(recorder_.hintAreaWidth()) * 3, sizeHint().height()};
}

Recorder::Area MASShortcutView::areaAt(const QPointF& point) const
{
    // The recorder does the hit-testing on the widget rectangle placed at the origin, so points
    // are in widget coordinates.
    return recorder_.areaAt({0, 0, static_cast<double>(width()), static_cast<double>(height())}, point.x(), point.y());
}

QRectF MASShortcutView::areaRect(Recorder::Area area) const
{
    Recorder::Rect shortcut;
    Recorder::Rect hint;
    recorder_.getShortcutRect({0, 0, static_cast<double>(width()), static_cast<double>(height())}, &shortcut, &hint);
    // Any area other than Hint maps to the shortcut rectangle.
    const auto& r = area == Recorder::Area::Hint ? hint : shortcut;
    return {r.x, r.y, r.width, r.height};
}

void MASShortcutView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Each pass covers either the whole widget or only the shortcut area, in the order the
    // recorder returns the passes.
    for (const auto& pass : recorder_.drawPasses())
        drawInRect(painter, pass.wholeBounds ? QRectF(rect()) : areaRect(Recorder::Area::Shortcut), pass);
}

void MASShortcutView::drawInRect(QPainter& painter, const QRectF& given, const Recorder::DrawPass& pass)
{
    const auto appearance = recorder_.appearance();
    // The textured and rounded looks sit one point lower, as their bezels have a shadow above.
    const QRectF rect = appearance == Recorder::kAppearanceDefault ? given : given.translated(0, 1);
    const bool on = pass.state == Recorder::CellState::On;
    const bool enabled = isEnabled();
    const QPalette::ColorGroup group = enabled ? QPalette::Active : QPalette::Disabled;

    // Filled for every appearance, but only the two style-drawn branches below read it.
    QStyleOptionButton option;
    option.initFrom(this);
    option.rect = rect.toAlignedRect();
    option.state.setFlag(QStyle::State_Enabled, enabled);
    option.state.setFlag(QStyle::State_On, on);
    option.state.setFlag(QStyle::State_Sunken, on);
    option.state.setFlag(QStyle::State_Raised, !on);
    if (appearance == Recorder::kAppearanceDefault) {
        // Round-rect: a capsule whose ends are half circles.
        const QRectF capsule = rect.adjusted(0.5, 0.5, -0.5, -0.5);
        const double radius = capsule.height() / 2;
        // The border takes the highlight colour while the view has focus, which is why both focus
        // events repaint.
        painter.setPen(palette().color(group, hasFocus() ? QPalette::Highlight : QPalette::Mid));
        painter.setBrush(palette().color(group, on ? QPalette::Midlight : QPalette::Button));
        if (on)
            painter.setBrush(palette().color(group, QPalette::Highlight).lighter(170));
        painter.drawRoundedRect(capsule, radius, radius);
    } else if (appearance == Recorder::kAppearanceTexturedRect) {
        style()->drawPrimitive(QStyle::PE_PanelButtonTool, &option, &painter, this);
    } else {
        style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, this);
    }

    // The right-aligned glyph sits in the middle of the hint area.
    const double hint = recorder_.hintAreaWidth();
    const QFontMetricsF metrics(font());
    const QString title = qt(pass.title);
    // Centred text keeps a margin of half a hint area on each side.
    QRectF textRect = rect.adjusted(hint / 2, 0, -hint / 2, 0);
    int alignment = Qt::AlignVCenter | Qt::AlignHCenter;
    if (pass.alignment == Recorder::Alignment::Right) {
        // The inset never drops below 4 px; for example, a hint area of 20 and a glyph 8 wide give
        // an inset of 6.
        const double inset = std::max(4.0, (hint - metrics.horizontalAdvance(title)) / 2);
        textRect = rect.adjusted(0, 0, -inset, 0);
        alignment = Qt::AlignVCenter | Qt::AlignRight;
    }
    painter.setPen(palette().color(group, QPalette::ButtonText));
    painter.setFont(font());
    // A title too wide for textRect is cut with a trailing ellipsis.
    painter.drawText(textRect, alignment, metrics.elidedText(title, Qt::ElideRight, textRect.width()));
}

void MASShortcutView::mousePressEvent(QMouseEvent* event)
{
    // Only a left click that the recorder accepts is consumed; other buttons and refused clicks
    // get QWidget's default handling.
    if (event->button() == Qt::LeftButton && recorder_.mouseDown(areaAt(event->position()))) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void MASShortcutView::keyPressEvent(QKeyEvent* event)
{
    // While recording the key monitor sees every key first.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier && !recorder_.isRecording()) {
        // Unmodified Space starts recording from the keyboard; any other key, or Space with
        // modifiers, goes to QWidget.
        recorder_.setRecording(true);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MASShortcutView::focusInEvent(QFocusEvent* event)
{
    // Repaints so the border switches between the focus colour and the normal one.
    update();
    QWidget::focusInEvent(event);
}

void MASShortcutView::focusOutEvent(QFocusEvent* event)
{
    update();
    QWidget::focusOutEvent(event);
}

void MASShortcutView::mouseMoveEvent(QMouseEvent* event)
{
    // Tells the recorder whether the pointer is over the hint area, so it can react to hover.
    recorder_.pointerInHintArea(areaAt(event->position()) == Recorder::Area::Hint);
    QWidget::mouseMoveEvent(event);
}

void MASShortcutView::enterEvent(QEnterEvent* event)
{
    recorder_.pointerInHintArea(areaAt(event->position()) == Recorder::Area::Hint);
    QWidget::enterEvent(event);
}

void MASShortcutView::leaveEvent(QEvent* event)
{
    // Leaving the widget always clears hint hover.
    recorder_.pointerInHintArea(false);
    QWidget::leaveEvent(event);
}

void MASShortcutView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange)
        recorder_.setEnabled(isEnabled());
    QWidget::changeEvent(event);
}

bool MASShortcutView::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const auto area = areaAt(help->pos());
        // The recorder supplies a tip for each area. Passing the area's rectangle hides the tip
        // once the pointer leaves that area, and with no text any shown tip is hidden. The event
        // is consumed either way.
        if (auto text = recorder_.toolTip(area))
            QToolTip::showText(help->globalPos(), qt(*text), this, areaRect(area).toAlignedRect());
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

} // namespace vemo

#pragma once

// Qt's headers come first: moc reads this header as C++17 and cannot parse <concepts> unless Qt's
// own configuration has been read before it.
// clang-format off
#include <QWidget>
// clang-format on

#include "vemo/shortcut/MASShortcut.h"
#include "vemo/shortcut/MASShortcutRecorder.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QKeyEvent;

namespace vemo {

// The shortcut recorder control as a Qt widget: a button-like field that shows a shortcut
// ("⌃⌥A"), records a new one after a click and reports the change. The strip at its right end
// shows "⌫" and clears the shortcut, or "⎋" while recording and cancels; hovering it says so.
// While it records it grabs the keyboard and takes every key press of the application (Escape
// cancels, Delete clears, Command-W and Command-Q still reach the application), also combinations
// that other programs or the desktop hold, so that it can tell they are taken. It stops recording
// when its window is deactivated or the widget is disabled. Its behaviour is MASShortcutRecorder's;
// this class draws it and feeds it events. It takes the keyboard focus by Tab too, and Space then
// starts recording, so that it can be used without a pointer.
//
// Bind it to a settings key with setAssociatedUserDefaultsKey to make a user-configurable global
// hot key together with MASShortcut::registerGlobalShortcutWithUserDefaultsKey. GUI thread only.
class MASShortcutView : public QWidget {
    Q_OBJECT

public:
    explicit MASShortcutView(QWidget* parent = nullptr);
    ~MASShortcutView() override;

    MASShortcutRecorder& recorder() noexcept { return recorder_; }
    const MASShortcutRecorder& recorder() const noexcept { return recorder_; }

    const std::optional<MASShortcut>& shortcutValue() const noexcept { return recorder_.shortcutValue(); }
    void setShortcutValue(std::optional<MASShortcut> value) { recorder_.setShortcutValue(std::move(value)); }
    // Called after every change of the value (and shortcutValueChanged is emitted).
    std::function<void(MASShortcutView&)> shortcutValueChange;

    std::int32_t appearance() const noexcept { return recorder_.appearance(); }
    void setAppearance(std::int32_t appearance) { recorder_.setAppearance(appearance); }
    bool isRecording() const noexcept { return recorder_.isRecording(); }
    void setRecording(bool recording) { recorder_.setRecording(recording); }
    bool isHinting() const noexcept { return recorder_.isHinting(); }

    std::string associatedUserDefaultsKey() const { return recorder_.associatedUserDefaultsKey(); }
    void setAssociatedUserDefaultsKey(const std::string& key) { recorder_.setAssociatedUserDefaultsKey(key); }

    // The shortcut a key event stands for. The key comes from the native key code where the window
    // system gives one, else from Qt's key (offscreen, synthesised events); the modifiers are those
    // held after the event, so a modifier key's own press counts it and its release does not.
    static MASShortcut shortcutWithKeyEvent(const QKeyEvent& event);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void shortcutValueChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    MASShortcutRecorder::Host makeHost();
    MASShortcutRecorder::Area areaAt(const QPointF& point) const;
    QRectF areaRect(MASShortcutRecorder::Area area) const;
    void drawInRect(QPainter& painter, const QRectF& rect, const MASShortcutRecorder::DrawPass& pass);
    void runCriticalAlert(const std::string& title, const std::string& message);

    MASShortcutRecorder recorder_;
};

} // namespace vemo

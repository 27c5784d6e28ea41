#pragma once

#include "vemo/core/Subscription.h"
#include "vemo/shortcut/MASShortcut.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vemo {

class MASShortcutDefaultsObserver;

// The behaviour of a shortcut recorder control, without any drawing: a button-like field that
// shows a shortcut, records a new one after a click, checks it and reports the change. A small
// area at its right end clears the shortcut, or cancels recording. A toolkit's widget
// (MASShortcutView of vemo::shortcut_qt) holds one, feeds it clicks, pointer moves and key
// presses, and draws what drawPasses() describes; tests drive it directly.
//
// At most one recorder of the process records at a time: starting to record in one stops the
// other. While one records, the process's global hot keys (MASShortcut::addGlobalHotkeyMonitor...)
// are suspended, so that their combinations reach the recorder and can be recorded again.
//
// Main thread only.
class MASShortcutRecorder {
public:
    // What the display does for the recorder. Empty members do nothing.
    struct Host {
        // The recorder's look changed.
        std::function<void()> needsDisplay;
        // Start or stop passing the application's key presses and modifier changes to
        // keyDown() of the recording recorder (the process-wide key monitor).
        std::function<void(bool on)> activateEventMonitoring;
        // Start or stop calling setRecording(false) when the recorder's window stops being the
        // active window.
        std::function<void(bool on)> activateResignObserver;
        // The system beep, for a combination that cannot be a shortcut.
        std::function<void()> beep;
        // Shows a modal critical alert with one button ("OK") and returns when it is dismissed.
        std::function<void(const std::string& title, const std::string& message)> runCriticalAlert;
    };

    // The two areas a recorder is divided into.
    enum class Area { None, Shortcut, Hint };
    struct Rect {
        double x = 0;
        double y = 0;
        double width = 0;
        double height = 0;
        friend bool operator==(const Rect&, const Rect&) = default;
    };
    // How the drawing of one pass aligns its title, and whether the button shows pressed.
    enum class Alignment { Right = 1, Center = 2 };
    enum class CellState { Off = 0, On = 1 };
    // One pass of drawing a button cell: over the whole bounds or over the shortcut area.
    struct DrawPass {
        bool wholeBounds = true;
        std::string title;
        Alignment alignment = Alignment::Center;
        CellState state = CellState::Off;
        friend bool operator==(const DrawPass&, const DrawPass&) = default;
    };

    // Appearances: each has its own button look and hint-area width. Others draw nothing.
    static constexpr std::int32_t kAppearanceDefault = 0;
    static constexpr std::int32_t kAppearanceTexturedRect = 1;
    static constexpr std::int32_t kAppearanceRounded = 2;

    // The glyphs of the hint area: delete while a value is shown, escape while recording.
    static constexpr const char* kDeleteGlyph = "\u232b";
    static constexpr const char* kEscapeGlyph = "\u238b";

    explicit MASShortcutRecorder(Host host = {});
    // Stops recording (switching the key monitor and resign observer off when this recorder had
    // them) and drops a settings binding without touching the recorder any more.
    ~MASShortcutRecorder();
    MASShortcutRecorder(const MASShortcutRecorder&) = delete;
    MASShortcutRecorder& operator=(const MASShortcutRecorder&) = delete;

    Host& host() noexcept { return host_; }

    const std::optional<MASShortcut>& shortcutValue() const noexcept { return shortcutValue_; }
    // Stores the value, redraws, then calls shortcutValueChange and the value observers, always,
    // also when the value is the same.
    void setShortcutValue(std::optional<MASShortcut> value);
    // Called after every change of the value, with the recorder.
    std::function<void(MASShortcutRecorder&)> shortcutValueChange;
    // Like shortcutValueChange, for any number of observers (a settings binding), until the
    // subscription ends.
    Subscription observeShortcutValue(std::function<void()> observer);

    // The text shown while recording: the modifiers held so far.
    const std::string& shortcutPlaceholder() const noexcept { return shortcutPlaceholder_; }
    void setShortcutPlaceholder(std::string placeholder);

    std::int32_t appearance() const noexcept { return appearance_; }
    void setAppearance(std::int32_t appearance);

    bool isEnabled() const noexcept { return enabled_; }
    // A disabled recorder stops recording, shows no hint and ignores clicks.
    void setEnabled(bool enabled);

    bool isRecording() const noexcept { return recording_; }
    void setRecording(bool recording);

    bool isHinting() const noexcept { return hinting_; }
    void setHinting(bool hinting);

    // The settings key the recorder is bound to (see MASShortcutDefaultsObserver), empty when none.
    // Binding shows the stored shortcut at once and stores each change; changing or clearing the
    // key ends the earlier binding, which puts back the value the recorder had before it.
    std::string associatedUserDefaultsKey() const;
    void setAssociatedUserDefaultsKey(const std::string& key);

    // Geometry: the hint area is the right-most strip of the bounds (23 points wide for the
    // default appearance, 25 textured, 26 rounded), the shortcut area the rest.
    double hintAreaWidth() const noexcept;
    void getShortcutRect(const Rect& bounds, Rect* shortcutRect, Rect* hintRect) const;
    // The area a point (in the recorder's coordinates) lies in.
    Area areaAt(const Rect& bounds, double x, double y) const;

    // A press of the primary button in an area; does nothing while disabled (the caller passes the
    // event on then) and returns whether it was taken.
    bool mouseDown(Area area);
    // The pointer entered or left the hint area.
    void pointerInHintArea(bool inside);

    // A key press or modifier change while recording; returns whether it is consumed (false lets
    // it through to the application: Command-W and Command-Q).
    bool keyDown(const MASShortcut& shortcut);

    // The tool tip of an area: only with a value, not recording and enabled.
    std::optional<std::string> toolTip(Area area) const;

    // What to draw, in order.
    std::vector<DrawPass> drawPasses() const;

    // The recorder that records (or recorded last) in this process; nullptr when none.
    static MASShortcutRecorder* currentRecorder() noexcept;

private:
    void activateEventMonitoring(bool on);
    void activateResignObserver(bool on);
    void needsDisplay();

    Host host_;
    std::optional<MASShortcut> shortcutValue_;
    std::string shortcutPlaceholder_;
    std::int32_t appearance_ = kAppearanceDefault;
    bool enabled_ = true;
    bool recording_ = false;
    bool hinting_ = false;
    struct ValueObservers;
    std::shared_ptr<ValueObservers> valueObservers_;
    // Set while the recorder records: the process's hot keys stay off the service.
    Subscription hotKeySuspension_;
    // Lives as long as the recorder; a binding holds it weakly and leaves a dying recorder alone.
    std::shared_ptr<MASShortcutRecorder*> self_;
    std::unique_ptr<MASShortcutDefaultsObserver> defaultsObserver_;
};

// Binds a recorder to a key of the standard settings store, in both directions: the recorder shows
// the shortcut stored under the key (read again on every change of the settings), and each value
// the recorder gets is stored there at once (an archive of nothing when it is cleared; the key is
// written, not removed). Made by MASShortcutRecorder::setAssociatedUserDefaultsKey.
//
// The recorder is referred to weakly: once it is gone the binding does nothing. Main thread only.
class MASShortcutDefaultsObserver {
public:
    MASShortcutDefaultsObserver(std::weak_ptr<MASShortcutRecorder*> shortcutView, std::string userDefaultsKey);
    // Stops observing and puts back the value the recorder had before binding.
    ~MASShortcutDefaultsObserver();
    MASShortcutDefaultsObserver(const MASShortcutDefaultsObserver&) = delete;
    MASShortcutDefaultsObserver& operator=(const MASShortcutDefaultsObserver&) = delete;

    const std::string& userDefaultsKey() const noexcept { return userDefaultsKey_; }
    MASShortcutRecorder* shortcutView() const;

    void startObservingShortcutView();
    void stopObservingShortcutView();
    // Any change of the settings: shows the stored shortcut again.
    void userDefaultsDidChange();
    // A change of the recorder's value: stores it.
    void shortcutValueDidChange();

private:
    std::weak_ptr<MASShortcutRecorder*> shortcutView_;
    std::string userDefaultsKey_;
    std::optional<MASShortcut> originalShortcut_;
    bool internalPreferenceChange_ = false;
    bool internalShortcutChange_ = false;
    Subscription settingsObserver_;
    Subscription viewObserver_;
};

} // namespace vemo

/*
 * Implements the behaviour of a shortcut recording control apart from any toolkit: the host
 * supplies redraw, key-monitoring, focus-loss, beep and alert callbacks and feeds mouse, pointer
 * and key events in. A process-wide RecorderState lets one recorder record at a time and remembers
 * whether the host's key monitor and resign observer are on. Value changes reach one callback and
 * any number of subscribed observers; MASShortcutDefaultsObserver is one, binding a recorder's
 * value to a UserDefaults key both ways with two flags that stop each side echoing the other.
 */
#include "vemo/shortcut/MASShortcutRecorder.h"

#include "vemo/core/NotificationCenter.h"
#include "vemo/core/ProcessWide.h"
#include "vemo/platform/KeyedArchive.h"
#include "vemo/platform/Localization.h"
#include "vemo/platform/UserDefaults.h"
#include "vemo/shortcut/KeyCodes.h"

#include <algorithm>
#include <map>

namespace vemo {

namespace {

// What all recorders of the process share: the one that records, and whether the key monitor and
// the resign observer are on.
struct RecorderState {
    // The recorder that last asked to record; it is not cleared when recording stops, only when
    // another takes over or it is destroyed.
    MASShortcutRecorder* current = nullptr;
    // These two mirror what the host was last told, so the host hooks are called only on a real
    // change, whichever recorder asks.
    bool eventMonitoring = false;
    bool resignObserving = false;
};

RecorderState& recorderState()
{
    return processWide<RecorderState>();
}

// The texts the recorder shows, looked up under their English wording.
constexpr const char* kClickToRecordText = "Click to record new shortcut";
constexpr const char* kDeleteShortcutText = "Delete shortcut";
constexpr const char* kUseOldShortcutText = "Use Old Shortcut";
constexpr const char* kTypeNewShortcutText = "Type New Shortcut";
constexpr const char* kCancelText = "Cancel";
constexpr const char* kTypeShortcutText = "Type Shortcut";
constexpr const char* kRecordShortcutText = "Record Shortcut";
constexpr const char* kCannotBeUsedFormat = "The key combination %@ cannot be used";

std::string formatted(std::string format, const std::string& argument)
{
    if (auto at = format.find("%@"); at != std::string::npos)
        format.replace(at, 2, argument);
    return format;
}

// Turns one of the process-wide switches on or off through the host, when it is not so already.
void switchProcessWide(bool& flag, bool on, const std::function<void(bool)>& hook)
{
    if (flag == on)
        return;
    flag = on;
    if (hook)
        hook(on);
}

std::optional<MASShortcut> storedShortcut(const std::string& key)
{
    // Bytes that are not a shortcut's archive show as no shortcut.
    auto shortcut = MASShortcut::shortcutWithData(UserDefaults::standard().dataForKey(key));
    // Missing data gives an empty optional from shortcutWithData; an error result is also turned
    // into no shortcut.
    return shortcut ? *shortcut : std::nullopt;
}

} // namespace

struct MASShortcutRecorder::ValueObservers {
    // Ids start at 1 and are never reused, so a late unsubscribe cannot remove a newer observer;
    // the map calls observers in subscription order.
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, std::function<void()>> observers;
};

// self_ holds a pointer to this recorder; weak copies handed to the defaults observer and to
// keyDown expire once the destructor resets it.
MASShortcutRecorder::MASShortcutRecorder(Host host)
    : host_(std::move(host))
    , valueObservers_(std::make_shared<ValueObservers>())
    , self_(std::make_shared<MASShortcutRecorder*>(this))
{
}

MASShortcutRecorder::~MASShortcutRecorder()
{
    // The binding must not put its original value back into a recorder being destroyed.
    self_.reset();
    defaultsObserver_.reset();
    auto& state = recorderState();
    // Only the current recorder can have the process-wide switches on for it, so only it turns
    // them off.
    if (state.current == this) {
        if (recording_) {
            activateEventMonitoring(false);
            activateResignObserver(false);
        }
        state.current = nullptr;
    }
}

void MASShortcutRecorder::needsDisplay()
{
    if (host_.needsDisplay)
        host_.needsDisplay();
}

void MASShortcutRecorder::setShortcutValue(std::optional<MASShortcut> value)
{
    // The value is stored and a redraw requested before shortcutValueChange and then the observers
    // run, so all of them read the new value.
    shortcutValue_ = value;
    needsDisplay();
    if (shortcutValueChange)
        shortcutValueChange(*this);
    // Observers may end their own or each other's subscriptions while they are called.
    std::weak_ptr<ValueObservers> observers = valueObservers_;
    // Ids are copied first and each is looked up again before its call, so an observer removed
    // during the loop is skipped and one added is not called this time.
    std::vector<std::uint64_t> ids;
    for (const auto& [id, observer] : valueObservers_->observers)
        ids.push_back(id);
    for (auto id : ids) {
        // If an observer destroyed the recorder, its ValueObservers are gone too and the loop
        // stops without touching them.
        auto alive = observers.lock();
        if (!alive)
            return;
        auto found = alive->observers.find(id);
        if (found == alive->observers.end())
            continue;
        // The function is copied before the call, so erasing its own map entry does not destroy it
        // while it runs.
        auto observer = found->second;
        observer();
    }
}

Subscription MASShortcutRecorder::observeShortcutValue(std::function<void()> observer)
{
    const std::uint64_t id = valueObservers_->nextId++;
    valueObservers_->observers.emplace(id, std::move(observer));
    // The subscription holds only a weak pointer, so ending it after the recorder is gone does
    // nothing.
    return Subscription(
        [observers = std::weak_ptr<ValueObservers>(valueObservers_), id] {
            if (auto alive = observers.lock())
                alive->observers.erase(id);
        },
        id);
}

void MASShortcutRecorder::setShortcutPlaceholder(std::string placeholder)
{
    shortcutPlaceholder_ = std::move(placeholder);
    needsDisplay();
}

void MASShortcutRecorder::setAppearance(std::int32_t appearance)
{
    if (appearance == appearance_)
        return;
    appearance_ = appearance;
    needsDisplay();
}

void MASShortcutRecorder::setEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    // Without the hint area's pointer tracking no exit would ever end the hint.
    if (!enabled)
        hinting_ = false;
    // Disabling always ends recording; when enabling, this call changes nothing, since a disabled
    // recorder never starts.
    setRecording(false);
    needsDisplay();
}

void MASShortcutRecorder::setRecording(bool recording)
{
    auto& state = recorderState();
    if (recording) {
        // Starting stops any other recorder first, so at most one records at a time. The caller
        // becomes current even when disabled, but then nothing else happens.
        if (state.current && state.current != this)
            state.current->setRecording(false);
        state.current = this;
        if (!enabled_)
            return;
    }
    if (recording == recording_)
        return;
    recording_ = recording;
    // Every start or stop clears the placeholder, so modifier glyphs left from an earlier session
    // do not show.
    shortcutPlaceholder_.clear();
    activateEventMonitoring(recording);
    activateResignObserver(recording);
    // The process's own hot keys would swallow their combinations before the recorder saw them.
    hotKeySuspension_ = recording ? MASShortcut::suspendGlobalHotkeyMonitors() : Subscription();
    needsDisplay();
}

void MASShortcutRecorder::setHinting(bool hinting)
{
    if (hinting == hinting_)
        return;
    hinting_ = hinting;
    needsDisplay();
}

void MASShortcutRecorder::activateEventMonitoring(bool on)
{
    switchProcessWide(recorderState().eventMonitoring, on, host_.activateEventMonitoring);
}

void MASShortcutRecorder::activateResignObserver(bool on)
{
    switchProcessWide(recorderState().resignObserving, on, host_.activateResignObserver);
}

std::string MASShortcutRecorder::associatedUserDefaultsKey() const
{
    return defaultsObserver_ ? defaultsObserver_->userDefaultsKey() : std::string();
}

void MASShortcutRecorder::setAssociatedUserDefaultsKey(const std::string& key)
{
    defaultsObserver_.reset();
    if (!key.empty())
        defaultsObserver_ = std::make_unique<MASShortcutDefaultsObserver>(self_, key);
}

double MASShortcutRecorder::hintAreaWidth() const noexcept
{
    switch (appearance_) {
    case kAppearanceTexturedRect:
        return 25;
    case kAppearanceRounded:
        return 26;
    default:
        return 23;
    }
}

void MASShortcutRecorder::getShortcutRect(const Rect& bounds, Rect* shortcutRect, Rect* hintRect) const
{
    // The hint area sits at the right edge and is clamped to the bounds. Example: width 100 with
    // the default appearance gives a shortcut rect 0 to 77 and a hint rect 77 to 100; width 10
    // gives a hint of 10 and a shortcut of 0.
    const double hintWidth = std::min(hintAreaWidth(), bounds.width);
    if (shortcutRect)
        *shortcutRect = {bounds.x, bounds.y, bounds.width - hintWidth, bounds.height};
    if (hintRect)
        *hintRect = {bounds.x + bounds.width - hintWidth, bounds.y, hintWidth, bounds.height};
}

MASShortcutRecorder::Area MASShortcutRecorder::areaAt(const Rect& bounds, double x, double y) const
{
    Rect shortcut;
    Rect hint;
    getShortcutRect(bounds, &shortcut, &hint);
    // Half-open on both axes, so a point at x = 77 in the example above falls in the hint only,
    // and the right and bottom edges fall outside.
    auto contains = [x, y](const Rect& r) { return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height; };
    if (contains(hint))
        return Area::Hint;
    if (contains(shortcut))
        return Area::Shortcut;
    return Area::None;
}

bool MASShortcutRecorder::mouseDown(Area area)
{
    if (!enabled_)
        return false;
    // While recording, only a click on the hint stops it; other clicks are still consumed. When
    // idle with a value, a click outside the shortcut area clears the value; any other click
    // starts recording.
    if (recording_) {
        if (area == Area::Hint)
            setRecording(false);
    } else if (shortcutValue_ && area != Area::Shortcut) {
        setShortcutValue(std::nullopt);
    } else {
        setRecording(true);
    }
    return true;
}

void MASShortcutRecorder::pointerInHintArea(bool inside)
{
    // A disabled recorder passes on only the pointer leaving, so its hint can end but not begin.
    if (enabled_ || !inside)
        setHinting(inside);
}

bool MASShortcutRecorder::keyDown(const MASShortcut& shortcut)
{
    if (!recording_)
        return false;
    const auto keyCode = shortcut.keyCode();
    // The checks run in this order, each ending the handling: Delete or Forward Delete clears and
    // stops, Escape stops and keeps the value, then bypass, modifiers only, invalid and taken.
    if (keyCode == keycode::Delete || keyCode == keycode::ForwardDelete) {
        setShortcutValue(std::nullopt);
        setRecording(false);
        return true;
    }
    if (keyCode == keycode::Escape) {
        setRecording(false);
        return true;
    }
    if (shortcut.shouldBypass()) {
        setRecording(false);
        // Returning false lets Command-W or Command-Q go on to the application once recording has
        // ended.
        return false;
    }
    // No key text means only modifiers so far, or kNoKey: their glyphs, such as "⌃⌥", show as the
    // placeholder while recording goes on.
    if (shortcut.keyCodeString().empty()) {
        setShortcutPlaceholder(shortcut.modifierFlagsString());
        return true;
    }
    if (!shortcut.isValid()) {
        if (host_.beep)
            host_.beep();
        return true;
    }
    // This default is replaced by isTakenError's own error when the shortcut is taken.
    Error error(kShortcutTakenErrorDomain, 0);
    if (!shortcut.isTakenError(&error)) {
        setShortcutValue(shortcut);
        setRecording(false);
        return true;
    }
    // The alert takes the focus from the recorder's window, which must not end recording, and its
    // own keys must reach it.
    activateResignObserver(false);
    activateEventMonitoring(false);
    std::weak_ptr<MASShortcutRecorder*> alive = self_;
    if (host_.runCriticalAlert)
        host_.runCriticalAlert(
            formatted(localizedString(kCannotBeUsedFormat), shortcut.description()), error.localizedDescription());
    // The alert runs an event loop of its own, in which the recorder may have been destroyed or
    // stopped.
    if (alive.expired() || !recording_)
        return true;
    // Once the alert is gone, the title returns to its prompt and the switches are turned back on
    // for the recorder that is still recording.
    setShortcutPlaceholder({});
    activateResignObserver(true);
    activateEventMonitoring(true);
    return true;
}

std::optional<std::string> MASShortcutRecorder::toolTip(Area area) const
{
    if (!shortcutValue_ || recording_ || !enabled_)
        return std::nullopt;
    switch (area) {
    case Area::Shortcut:
        return localizedString(kClickToRecordText);
    case Area::Hint:
        return localizedString(kDeleteShortcutText);
    default:
        return std::nullopt;
    }
}

std::vector<MASShortcutRecorder::DrawPass> MASShortcutRecorder::drawPasses() const
{
    if (appearance_ < kAppearanceDefault || appearance_ > kAppearanceRounded)
        return {};
    if (recording_) {
        std::string title;
        // While recording, the hint's text wins when hovering it, then the modifier placeholder,
        // then the prompt; each text depends on whether there is a value to return to.
        if (hinting_)
            title = localizedString(shortcutValue_ ? kUseOldShortcutText : kCancelText);
        else if (!shortcutPlaceholder_.empty())
            title = shortcutPlaceholder_;
        else
            title = localizedString(shortcutValue_ ? kTypeNewShortcutText : kTypeShortcutText);
        return {{true, kEscapeGlyph, Alignment::Right, CellState::Off},
            {false, std::move(title), Alignment::Center, CellState::On}};
    }
    if (shortcutValue_)
        return {{true, kDeleteGlyph, Alignment::Right, CellState::Off},
            {false, shortcutValue_->description(), Alignment::Center, CellState::Off}};
    return {{true, localizedString(kRecordShortcutText), Alignment::Center, CellState::Off}};
}

MASShortcutRecorder* MASShortcutRecorder::currentRecorder() noexcept
{
    return recorderState().current;
}

MASShortcutDefaultsObserver::MASShortcutDefaultsObserver(
    std::weak_ptr<MASShortcutRecorder*> shortcutView, std::string userDefaultsKey)
    : shortcutView_(std::move(shortcutView))
    , userDefaultsKey_(std::move(userDefaultsKey))
{
    // The recorder's value before binding is kept, so stopping puts it back.
    if (auto* view = this->shortcutView())
        originalShortcut_ = view->shortcutValue();
    startObservingShortcutView();
}

MASShortcutDefaultsObserver::~MASShortcutDefaultsObserver()
{
    stopObservingShortcutView();
}

MASShortcutRecorder* MASShortcutDefaultsObserver::shortcutView() const
{
    auto view = shortcutView_.lock();
    return view ? *view : nullptr;
}

void MASShortcutDefaultsObserver::startObservingShortcutView()
{
    auto* view = shortcutView();
    if (!view)
        return;
    // The stored value is loaded before either subscription exists, so this load neither writes
    // back to the settings nor reaches this observer.
    view->setShortcutValue(storedShortcut(userDefaultsKey_));
    // Both lambdas capture this, so the subscriptions must end before the observer goes; the
    // destructor ends them through stopObservingShortcutView.
    settingsObserver_ = NotificationCenter::defaultCenter().addObserver(UserDefaults::kDidChangeNotification,
        &UserDefaults::standard(), [this](const Notification&) { userDefaultsDidChange(); });
    viewObserver_ = view->observeShortcutValue([this] { shortcutValueDidChange(); });
}

void MASShortcutDefaultsObserver::stopObservingShortcutView()
{
    if (!viewObserver_ && !settingsObserver_)
        return;
    viewObserver_.reset();
    settingsObserver_.reset();
    // The view observer is already gone, so restoring the original value does not write it to the
    // settings.
    if (auto* view = shortcutView())
        view->setShortcutValue(originalShortcut_);
}

void MASShortcutDefaultsObserver::userDefaultsDidChange()
{
    // A notification caused by this observer's own write is ignored. Any settings change, not only
    // this key's, reloads the value.
    if (internalPreferenceChange_)
        return;
    auto* view = shortcutView();
    if (!view)
        return;
    // Set around the reload so that shortcutValueDidChange, called from setShortcutValue, does not
    // write the loaded value straight back.
    internalShortcutChange_ = true;
    view->setShortcutValue(storedShortcut(userDefaultsKey_));
    internalShortcutChange_ = false;
}

void MASShortcutDefaultsObserver::shortcutValueDidChange()
{
    if (internalShortcutChange_)
        return;
    auto* view = shortcutView();
    if (!view)
        return;
    // Set around the write so that a did-change notification delivered while writing does not
    // reload the value into the recorder.
    internalPreferenceChange_ = true;
    const auto& value = view->shortcutValue();
    // Cleared is stored as an archive of nothing: the key stays, so a registered default does not
    // come back in its place.
    Data data = value ? value->data() : KeyedArchive::archivedData(std::nullopt);
    auto& settings = UserDefaults::standard();
    settings.setObject(Value(std::move(data)), userDefaultsKey_);
    settings.synchronize();
    internalPreferenceChange_ = false;
}

} // namespace vemo

#include "vemo/shortcut/MASShortcutUserDefaultsHotKey.h"

#include "MASShortcutHotKey_p.h"
#include "vemo/core/ProcessWide.h"

namespace vemo {

MASShortcutUserDefaultsHotKey::MASShortcutUserDefaultsHotKey(std::string userDefaultsKey, Handler handler)
    : userDefaultsKey_(std::move(userDefaultsKey))
    , handler_(std::move(handler))
{
    // The initial call registers the stored shortcut before the constructor returns.
    observer_ = UserDefaults::standard().addObserver(
        userDefaultsKey_, [this](const Value*) { observeValueForKeyPath(); }, true);
}

MASShortcutUserDefaultsHotKey::~MASShortcutUserDefaultsHotKey()
{
    observer_.reset();
    MASShortcut::removeGlobalHotkeyMonitor(monitor());
}

std::optional<std::string> MASShortcutUserDefaultsHotKey::monitor() const
{
    if (monitorHotKey_.expired())
        return std::nullopt;
    return monitorIdentifier_;
}

void MASShortcutUserDefaultsHotKey::observeValueForKeyPath()
{
    MASShortcut::removeGlobalHotkeyMonitor(monitor());
    installHotKeyFromUserDefaults();
}

void MASShortcutUserDefaultsHotKey::installHotKeyFromUserDefaults()
{
    // Bytes that are not a shortcut's archive count as no shortcut.
    auto shortcut = MASShortcut::shortcutWithData(UserDefaults::standard().dataForKey(userDefaultsKey_));
    if (!shortcut || !*shortcut)
        return;
    auto monitor = MASShortcut::addGlobalHotkeyMonitorWithShortcut(**shortcut, handler_);
    monitorHotKey_.reset();
    monitorIdentifier_.clear();
    if (!monitor)
        return;
    monitorIdentifier_ = *monitor;
    monitorHotKey_ = detail::hotKeyRegistry().monitors.at(*monitor);
}

std::map<std::string, std::unique_ptr<MASShortcutUserDefaultsHotKey>>& MASShortcut::registeredUserDefaultsHotKeys()
{
    // Like the registrations its bindings make, kept for the whole process.
    return processWide<std::map<std::string, std::unique_ptr<MASShortcutUserDefaultsHotKey>>>();
}

void MASShortcut::registerGlobalShortcutWithUserDefaultsKey(const std::string& userDefaultsKey, HotKeyHandler handler)
{
    auto& bindings = registeredUserDefaultsHotKeys();
    // The earlier binding goes first: while it lives it holds the stored shortcut's registration,
    // and the new binding could not register the same shortcut again.
    auto earlier = bindings.extract(userDefaultsKey);
    earlier = {};
    bindings[userDefaultsKey] = std::make_unique<MASShortcutUserDefaultsHotKey>(userDefaultsKey, std::move(handler));
}

void MASShortcut::unregisterGlobalShortcutWithUserDefaultsKey(const std::string& userDefaultsKey)
{
    auto binding = registeredUserDefaultsHotKeys().extract(userDefaultsKey);
}

void MASShortcut::setGlobalShortcut(const std::optional<MASShortcut>& shortcut, const std::string& userDefaultsKey)
{
    if (shortcut)
        UserDefaults::standard().setObject(Value(shortcut->data()), userDefaultsKey);
    else
        UserDefaults::standard().removeObject(userDefaultsKey);
}

} // namespace vemo

/*
 * Exercises the process-wide hot-key registry through MASShortcut's static calls against an
 * InProcessHotKeyService. That service records registrations per key code and flags, can mark a
 * combination as taken elsewhere, and delivers presses or raw events to its installed handler. A
 * global environment points the standard settings store at a scratch directory. Each fixture swaps
 * in a fresh service, and its destructor tears down bindings, monitors, handlers and the counter,
 * so the next test starts from a fresh-process state. The later tests drive settings-key bindings,
 * whose hot keys follow the stored value without further calls.
 */
#include "vemo/shortcut/MASShortcutHotKey.h"

#include "MASShortcutHotKey_p.h"
#include "ShortcutTestSupport.h"
#include "vemo/platform/KeyedArchive.h"
#include "vemo/platform/UserDefaults.h"
#include "vemo/shortcut/InProcessHotKeyService.h"
#include "vemo/shortcut/KeyCodes.h"
#include "vemo/shortcut/MASShortcutUserDefaultsHotKey.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <stdlib.h>

using namespace vemo;
using vemo::testing::LayoutPlatform;
namespace kc = vemo::keycode;

namespace {

// The rendered text of each combination doubles as its monitor identifier in the assertions below,
// so these three are compared against their modifier glyphs followed by the key.
const MASShortcut kOptionShift3(kc::Digit3, kOptionKeyMask | kShiftKeyMask);
const MASShortcut kControlA(kc::A, kControlKeyMask);
const MASShortcut kCommandF5(kc::F5, kCommandKeyMask);

// The standard settings store lives in a scratch configuration directory for the whole run.
class ScratchSettings : public ::testing::Environment {
public:
    void SetUp() override
    {
        // mkdtemp replaces the trailing XXXXXX in place and creates the directory, so the path is
        // read back from pattern only after the call; a null return fails the setup of the whole
        // run.
        std::string pattern = (std::filesystem::temp_directory_path() / "vemo-hotkeys.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // setenv's third argument of 1 overwrites any inherited XDG_CONFIG_HOME, so the settings
        // written by the tests land in the scratch directory.
        directory_ = pattern;
        ::setenv("XDG_CONFIG_HOME", directory_.c_str(), 1);
    }
    void TearDown() override
    {
        // The error_code overload keeps a failed removal from throwing during teardown.
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }

private:
    std::string directory_;
};
// Registered during static initialisation, before the tests run; gtest takes ownership of the
// environment, and the recorder tests linked into the same program rely on it as well.
[[maybe_unused]] auto* const kScratchSettings = ::testing::AddGlobalTestEnvironment(new ScratchSettings);

// Counts the calls of the handlers it makes.
struct Presses {
    // Keyed by handler name; a name whose handler never ran is absent unless operator[] has read
    // it.
    std::map<std::string, int> counts;
    MASShortcut::HotKeyHandler handler(const std::string& name)
    {
        // Captures this, so each handler must not outlive its Presses; the fixture's destructor
        // removes every monitor before its members are destroyed.
        return [this, name] { ++counts[name]; };
    }
    // Reading through std::map::operator[] inserts a zero entry for an unknown name, and that
    // entry then shows up when counts is compared as a whole.
    int operator[](const std::string& name) { return counts[name]; }
};

// Every test starts with a process-wide state as a fresh process has it: the in-process service,
// no registrations, no bindings, the counter at 0.
class HotKeyTest : public ::testing::Test {
protected:
    // platform_ is declared first, so the layout platform is in place before the service is
    // swapped and is destroyed last.
    HotKeyTest()
        : platform_(std::make_unique<LayoutPlatform>())
    {
        auto service = std::make_shared<InProcessHotKeyService>();
        service_ = service.get();
        // setHotKeyService hands back the service it replaces, kept so the destructor can put it
        // back; service_ is a plain pointer, kept alive by the shared pointer now installed.
        previous_ = setHotKeyService(std::move(service));
    }

    ~HotKeyTest() override
    {
        // Bindings go first; then each remaining monitor is removed through the public call so the
        // service also drops its registration. Each removal erases the entry, which is why the
        // loop re-reads begin().
        MASShortcut::registeredUserDefaultsHotKeys().clear();
        auto& registry = detail::hotKeyRegistry();
        while (!registry.monitors.empty())
            MASShortcut::removeGlobalHotkeyMonitor(registry.monitors.begin()->first);
        // Event handlers and the counter are reset by hand so the next test's numbering starts
        // again at 1.
        registry.eventHandlers.clear();
        registry.counter = 0;
        for (const char* key : {kKey, kOtherKey})
            UserDefaults::standard().removeObject(key);
        // Restored only after everything registered with service_ has been ended.
        setHotKeyService(std::move(previous_));
    }

    void SetUp() override
    {
        // The registry is shared by the whole process, so this catches state a previous test left
        // behind.
        ASSERT_TRUE(detail::hotKeyRegistry().monitors.empty());
        ASSERT_EQ(detail::hotKeyRegistry().counter, 0u);
    }

    // What the user pressing the shortcut makes the service deliver.
    std::vector<EventStatus> press(const MASShortcut& shortcut)
    {
        // Returns one status per delivery the service made; an empty vector means nothing was
        // registered for the combination.
        return service_->press(static_cast<std::uint32_t>(shortcut.keyCode()), shortcut.carbonFlags());
    }
    // The identities the service holds for the shortcut's combination.
    std::vector<EventHotKeyID> registered(const MASShortcut& shortcut)
    {
        return service_->registrations(static_cast<std::uint32_t>(shortcut.keyCode()), shortcut.carbonFlags());
    }
    static std::uint32_t numberOf(const std::string& monitor)
    {
        // at() throws for an unknown identifier, which fails the test instead of reading a missing
        // entry.
        return detail::hotKeyRegistry().monitors.at(monitor)->carbonHotKeyID();
    }
    // Pairs the registry's signature with a number, giving the identity the service holds for that
    // registration.
    static EventHotKeyID ours(std::uint32_t number) { return {kMASShortcutHotKeySignature, number}; }

    static constexpr const char* kKey = "CaptureShortcut";
    static constexpr const char* kOtherKey = "OtherShortcut";

    vemo::testing::PlatformOverride platform_;
    InProcessHotKeyService* service_ = nullptr;
    std::shared_ptr<HotKeyService> previous_;
    // Declared last, so it is destroyed first; by then the destructor body has removed every
    // handler that points into it.
    Presses presses;
};

TEST_F(HotKeyTest, RegistrationsAreNumberedAndARefusedOneUsesUpItsNumber)
{
    // The identifier returned is the shortcut's rendered text, and its number is drawn from
    // registry.counter.
    auto first = MASShortcut::addGlobalHotkeyMonitorWithShortcut(kOptionShift3, presses.handler("capture"));
    ASSERT_EQ(first, "\u2325\u21e73");
    EXPECT_EQ(numberOf(*first), 1u);
    EXPECT_EQ(registered(kOptionShift3), std::vector {ours(1)});

    // Another application holds Command-F5: number 2 goes with the refusal.
    service_->takeElsewhere(static_cast<std::uint32_t>(kc::F5), kCommandF5.carbonFlags());
    // The number is drawn before the service refuses, so Command-F5 uses up 2 and Control-A gets
    // 3.
    EXPECT_EQ(MASShortcut::addGlobalHotkeyMonitorWithShortcut(kCommandF5, presses.handler("f5")), std::nullopt);
    EXPECT_EQ(detail::hotKeyRegistry().counter, 2u);
    EXPECT_TRUE(registered(kCommandF5).empty());

    auto third = MASShortcut::addGlobalHotkeyMonitorWithShortcut(kControlA, presses.handler("a"));
    ASSERT_EQ(third, "\u2303A");
    EXPECT_EQ(numberOf(*third), 3u);
    EXPECT_EQ(registered(kControlA), std::vector {ours(3)});

    // Each press reaches its own handler, once.
    EXPECT_EQ(press(kOptionShift3), std::vector<EventStatus> {kEventStatusNoError});
    EXPECT_EQ(press(kControlA), std::vector<EventStatus> {kEventStatusNoError});
    EXPECT_EQ(press(kOptionShift3), std::vector<EventStatus> {kEventStatusNoError});
    // Two presses of Option-Shift-3 and one of Control-A give 2 and 1; the refused f5 handler
    // never ran, so it has no entry.
    EXPECT_EQ(presses.counts, (std::map<std::string, int> {{"a", 1}, {"capture", 2}}));
}

TEST_F(HotKeyTest, ASecondShortcutWithTheSameRenderingIsRefused)
{
    struct Row {
        const char* name;
        MASShortcut first;
        MASShortcut second;
    };
    // The same combination, and a different key that renders the same ("8" on the keypad).
    const Row rows[] = {{"same combination", kOptionShift3, kOptionShift3},
        {"same text", MASShortcut(kc::Digit8, kCommandKeyMask), MASShortcut(kc::Keypad8, kCommandKeyMask)}};
    // The counter carries over between rows, so it is read at the start of each one: the second
    // row's first registration gets number 2.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const MASShortcut& first = row.first;
        const std::uint32_t counter = detail::hotKeyRegistry().counter;
        auto monitor = MASShortcut::addGlobalHotkeyMonitorWithShortcut(first, presses.handler("first"));
        ASSERT_TRUE(monitor);
        EXPECT_EQ(MASShortcut::addGlobalHotkeyMonitorWithShortcut(row.second, presses.handler("second")), std::nullopt);
        // Refused before it reached the service: no number used, the first one untouched.
        EXPECT_EQ(detail::hotKeyRegistry().counter, counter + 1);
        EXPECT_EQ(service_->registrationCount(), 1u);
        press(first);
        EXPECT_EQ(presses["first"], 1);
        EXPECT_EQ(presses["second"], 0);

        // Removing the identifier ends the hot key entirely.
        MASShortcut::removeGlobalHotkeyMonitor(monitor);
        EXPECT_EQ(service_->registrationCount(), 0u);
        EXPECT_TRUE(press(first).empty());
        EXPECT_EQ(presses["first"], 1);
        // Cleared so the second row's counts start from zero.
        presses.counts.clear();
    }
}

TEST_F(HotKeyTest, ARegistrationEndsWithTheServiceItWasMadeWith)
{
    auto capture = MASShortcut::addGlobalHotkeyMonitorWithShortcut(kOptionShift3, presses.handler("capture"));
    ASSERT_TRUE(capture);
    auto replacement = std::make_shared<InProcessHotKeyService>();
    // The returned pointer keeps service_ alive while replacement is current.
    auto original = setHotKeyService(replacement);
    auto a = MASShortcut::addGlobalHotkeyMonitorWithShortcut(kControlA, presses.handler("a"));
    ASSERT_TRUE(a);
    EXPECT_EQ(replacement->registrationCount(), 1u);

    // Each is unregistered from its own service; the current one keeps what is its own.
    MASShortcut::removeGlobalHotkeyMonitor(capture);
    EXPECT_EQ(service_->registrationCount(), 0u);
    EXPECT_EQ(replacement->registrationCount(), 1u);
    MASShortcut::removeGlobalHotkeyMonitor(a);
    EXPECT_EQ(replacement->registrationCount(), 0u);
    // Each service also loses its event handler once the last monitor registered with it is gone.
    EXPECT_EQ(service_->installedHandlerCount(), 0u);
    EXPECT_EQ(replacement->installedHandlerCount(), 0u);
    // Restoring service_ lets the destructor swap back the service that was current before the
    // test.
    setHotKeyService(original);
}

TEST_F(HotKeyTest, TheEventHandlerLivesAsLongAsAnyMonitor)
{
    EXPECT_EQ(service_->installedHandlerCount(), 0u);
    auto capture = MASShortcut::addGlobalHotkeyMonitorWithShortcut(kOptionShift3, presses.handler("capture"));
    auto a = MASShortcut::addGlobalHotkeyMonitorWithShortcut(kControlA, presses.handler("a"));
    // Both monitors share one handler installed on the service.
    EXPECT_EQ(service_->installedHandlerCount(), 1u);

    // Nothing and an unknown identifier change nothing.
    MASShortcut::removeGlobalHotkeyMonitor(std::nullopt);
    MASShortcut::removeGlobalHotkeyMonitor("\u2318Z");
    EXPECT_EQ(detail::hotKeyRegistry().monitors.size(), 2u);

    MASShortcut::removeGlobalHotkeyMonitor(capture);
    // One monitor remains, so the handler stays and Control-A still reaches its own handler.
    EXPECT_EQ(service_->installedHandlerCount(), 1u);
    press(kControlA);
    EXPECT_EQ(presses["a"], 1);

    MASShortcut::removeGlobalHotkeyMonitor(a);
    // The last removal uninstalls the handler from the service and empties the registry's
    // eventHandlers.
    EXPECT_EQ(service_->installedHandlerCount(), 0u);
    EXPECT_TRUE(detail::hotKeyRegistry().eventHandlers.empty());

    // A later registration installs it again and carries on counting.
    auto again = MASShortcut::addGlobalHotkeyMonitorWithShortcut(kOptionShift3, presses.handler("capture"));
    ASSERT_TRUE(again);
    EXPECT_EQ(service_->installedHandlerCount(), 1u);
    // Numbers 1 and 2 went to the earlier monitors, and removing the handler does not reset the
    // counter, so this registration gets 3.
    EXPECT_EQ(numberOf(*again), 3u);
    press(kOptionShift3);
    EXPECT_EQ(presses["capture"], 1);
}

TEST_F(HotKeyTest, EventsThatAreNotOursAreAnsweredWithNoError)
{
    // Option-Shift-3 takes number 1, the same number the foreign registration below uses, so only
    // the signature tells the two apart.
    ASSERT_TRUE(MASShortcut::addGlobalHotkeyMonitorWithShortcut(kOptionShift3, presses.handler("capture")));
    // Another part of the process registers Control-A under its own signature and the same number.
    ASSERT_TRUE(service_->registerEventHotKey(
        static_cast<std::uint32_t>(kc::A), kControlA.carbonFlags(), {0x41424344, 1}, kEventHotKeyExclusive));

    struct Row {
        const char* name;
        HotKeyEvent event;
        EventStatus status;
    };
    const Row rows[] = {
        {"another signature", {kEventClassKeyboard, kEventHotKeyPressed, EventHotKeyID {0x41424344, 1}}, 0},
        {"another event class", {0x6D6F7573 /* 'mous' */, 1, ours(1)}, 0},
        {"no hot-key identity", {kEventClassKeyboard, kEventHotKeyPressed, std::nullopt}, kEventParameterNotFound},
        {"a number nobody has", {kEventClassKeyboard, kEventHotKeyPressed, ours(7)}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // deliver hands one event straight to the installed handler, so each row expects exactly
        // one status.
        EXPECT_EQ(service_->deliver(row.event), std::vector {row.status});
    }
    // The foreign Control-A press is answered with no error but does not run capture, even though
    // the two share a number.
    EXPECT_EQ(press(kControlA), std::vector<EventStatus> {kEventStatusNoError});
    EXPECT_EQ(presses["capture"], 0);
}

TEST_F(HotKeyTest, AHandlerMayRemoveItsOwnMonitor)
{
    // Declared before the handler so the lambda can capture it by reference; it is assigned before
    // any press, so the handler reads the identifier that was returned.
    std::optional<std::string> monitor;
    int calls = 0;
    monitor = MASShortcut::addGlobalHotkeyMonitorWithShortcut(kOptionShift3, [&] {
        ++calls;
        // As the only monitor, its removal during its own dispatch also uninstalls the event
        // handler, as the checks below show.
        MASShortcut::removeGlobalHotkeyMonitor(monitor);
    });
    ASSERT_TRUE(monitor);
    press(kOptionShift3);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(detail::hotKeyRegistry().monitors.empty());
    EXPECT_EQ(service_->installedHandlerCount(), 0u);
    // Nothing is registered any more, so the service delivers nothing.
    EXPECT_TRUE(press(kOptionShift3).empty());
}

TEST_F(HotKeyTest, RegistrationsTheServiceCannotTakeUseNoNumber)
{
    // No window system: the event handler cannot be installed.
    service_->setRefusesHandlers(true);
    // The handler is installed before a number is drawn, so refusing it leaves the counter at 0.
    EXPECT_EQ(MASShortcut::addGlobalHotkeyMonitorWithShortcut(kOptionShift3, presses.handler("capture")), std::nullopt);
    EXPECT_EQ(detail::hotKeyRegistry().counter, 0u);
    EXPECT_TRUE(detail::hotKeyRegistry().eventHandlers.empty());
    service_->setRefusesHandlers(false);

    // A shortcut without a key is no combination; the service's encoding would make it the A key.
    EXPECT_EQ(MASShortcutHotKey::create(MASShortcut(MASShortcut::kNoKey, kCommandKeyMask), {}), nullptr);
    EXPECT_EQ(service_->registrationCount(), 0u);
    EXPECT_EQ(detail::hotKeyRegistry().counter, 0u);

    auto monitor = MASShortcut::addGlobalHotkeyMonitorWithShortcut(kOptionShift3, presses.handler("capture"));
    ASSERT_TRUE(monitor);
    // Neither refusal above took a number, so the first accepted registration is 1.
    EXPECT_EQ(numberOf(*monitor), 1u);
}

TEST_F(HotKeyTest, AHotKeyUnregistersOnceWhenUninstalledOrDestroyed)
{
    // create registers directly, outside the monitor table, and still takes its number from the
    // shared counter.
    auto hotKey = MASShortcutHotKey::create(kControlA, presses.handler("a"));
    ASSERT_TRUE(hotKey);
    EXPECT_EQ(hotKey->shortcut(), kControlA);
    // A non-zero carbonHotKey marks an installed registration; uninstalling sets it back to 0.
    EXPECT_NE(hotKey->carbonHotKey(), 0u);
    EXPECT_EQ(hotKey->carbonHotKeyID(), 1u);
    ASSERT_TRUE(hotKey->handler());

    hotKey->uninstallExisitingHotKey();
    EXPECT_EQ(hotKey->carbonHotKey(), 0u);
    EXPECT_EQ(service_->registrationCount(), 0u);

    // The combination is free again; the uninstalled hot key does not take the new registration
    // with it when it is destroyed.
    auto other = MASShortcutHotKey::create(kControlA, presses.handler("other"));
    ASSERT_TRUE(other);
    // Uninstalling a second time and then destroying the old hot key leave other's registration,
    // number 2, in place; only other's own destruction ends it.
    hotKey->uninstallExisitingHotKey();
    hotKey.reset();
    EXPECT_EQ(registered(kControlA), std::vector {ours(2)});
    other.reset();
    EXPECT_EQ(service_->registrationCount(), 0u);
}

// Bindings to the settings store.

TEST_F(HotKeyTest, ABoundHotKeyFollowsTheStoredShortcut)
{
    // The value is stored before binding, since the binding registers from the value stored at
    // that moment.
    MASShortcut::setGlobalShortcut(kOptionShift3, kKey);
    MASShortcut::registerGlobalShortcutWithUserDefaultsKey(kKey, presses.handler("bound"));
    // Registered during the binding, from the value stored then.
    auto& bindings = MASShortcut::registeredUserDefaultsHotKeys();
    ASSERT_EQ(bindings.size(), 1u);
    const MASShortcutUserDefaultsHotKey& binding = *bindings.at(kKey);
    EXPECT_EQ(binding.userDefaultsKey(), kKey);
    EXPECT_EQ(binding.monitor(), "\u2325\u21e73");
    press(kOptionShift3);
    EXPECT_EQ(presses["bound"], 1);

    // A new value moves the hot key, with no further call.
    MASShortcut::setGlobalShortcut(kControlA, kKey);
    // The move ends the old registration and makes a new one, which takes number 2.
    EXPECT_TRUE(registered(kOptionShift3).empty());
    EXPECT_EQ(registered(kControlA), std::vector {ours(2)});
    EXPECT_EQ(binding.monitor(), "\u2303A");
    press(kOptionShift3);
    press(kControlA);
    EXPECT_EQ(presses["bound"], 2);

    // Nothing removes the stored value, and with it the hot key.
    MASShortcut::setGlobalShortcut(std::nullopt, kKey);
    EXPECT_EQ(UserDefaults::standard().objectForKey(kKey), std::nullopt);
    EXPECT_EQ(service_->registrationCount(), 0u);
    EXPECT_EQ(binding.monitor(), std::nullopt);

    // The binding still follows the key, so the new value registers again, under number 3.
    MASShortcut::setGlobalShortcut(kCommandF5, kKey);
    EXPECT_EQ(registered(kCommandF5), std::vector {ours(3)});

    MASShortcut::unregisterGlobalShortcutWithUserDefaultsKey(kKey);
    EXPECT_TRUE(bindings.empty());
    EXPECT_EQ(service_->registrationCount(), 0u);
    // The value stays stored; only the binding is gone.
    EXPECT_TRUE(UserDefaults::standard().dataForKey(kKey));
    // With the binding gone, a new value registers nothing.
    MASShortcut::setGlobalShortcut(kOptionShift3, kKey);
    EXPECT_EQ(service_->registrationCount(), 0u);
}

TEST_F(HotKeyTest, AKeyWithoutAShortcutGivesNoHotKeyAndNoError)
{
    struct Row {
        const char* name;
        std::optional<Value> stored;
    };
    const Row rows[] = {
        {"nothing stored", std::nullopt},
        {"archive of nothing", Value(KeyedArchive::archivedData(std::nullopt))},
        {"not an archive", Value(Data {'n', 'o', 'p', 'e'})},
        {"an archive of something else", Value(KeyedArchive::archivedData(ArchiveValue("text")))},
        {"text rather than data", Value("\u2325\u21e73")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UserDefaults::standard().setValue(row.stored, kKey);
        // Binding succeeds even so: the binding exists but holds no monitor and the service has no
        // registration.
        MASShortcut::registerGlobalShortcutWithUserDefaultsKey(kKey, presses.handler("bound"));
        EXPECT_EQ(MASShortcut::registeredUserDefaultsHotKeys().at(kKey)->monitor(), std::nullopt);
        EXPECT_EQ(service_->registrationCount(), 0u);
        // A usable value arriving later is picked up.
        MASShortcut::setGlobalShortcut(kControlA, kKey);
        EXPECT_EQ(MASShortcut::registeredUserDefaultsHotKeys().at(kKey)->monitor(), "\u2303A");
        // Unbinding at the end of each row lets the next row bind the key afresh.
        MASShortcut::unregisterGlobalShortcutWithUserDefaultsKey(kKey);
    }
}

TEST_F(HotKeyTest, BindingAKeyAgainKeepsItsHotKeyWithTheNewHandler)
{
    MASShortcut::setGlobalShortcut(kOptionShift3, kKey);
    MASShortcut::registerGlobalShortcutWithUserDefaultsKey(kKey, presses.handler("old"));
    // Binding the same key again replaces the entry instead of adding a second one.
    MASShortcut::registerGlobalShortcutWithUserDefaultsKey(kKey, presses.handler("new"));

    EXPECT_EQ(MASShortcut::registeredUserDefaultsHotKeys().size(), 1u);
    EXPECT_EQ(MASShortcut::registeredUserDefaultsHotKeys().at(kKey)->monitor(), "\u2325\u21e73");
    // Number 2 shows the combination was registered anew for the new binding, and only that one
    // registration remains.
    EXPECT_EQ(registered(kOptionShift3), std::vector {ours(2)});
    press(kOptionShift3);
    // Only the new handler fires; the old one has no entry.
    EXPECT_EQ(presses.counts, (std::map<std::string, int> {{"new", 1}}));
}

TEST_F(HotKeyTest, ABindingOnlyEverEndsItsOwnRegistration)
{
    // Two keys holding the same shortcut: the second binding gets no registration of its own.
    MASShortcut::setGlobalShortcut(kOptionShift3, kKey);
    MASShortcut::setGlobalShortcut(kOptionShift3, kOtherKey);
    MASShortcut::registerGlobalShortcutWithUserDefaultsKey(kKey, presses.handler("first"));
    // This binding's registration is refused because its identifier, the rendered text, is already
    // held by the first binding.
    MASShortcut::registerGlobalShortcutWithUserDefaultsKey(kOtherKey, presses.handler("second"));
    auto& bindings = MASShortcut::registeredUserDefaultsHotKeys();
    EXPECT_EQ(bindings.at(kOtherKey)->monitor(), std::nullopt);
    // Its changes and its end leave the first binding's hot key alone.
    MASShortcut::setGlobalShortcut(std::nullopt, kOtherKey);
    MASShortcut::unregisterGlobalShortcutWithUserDefaultsKey(kOtherKey);
    press(kOptionShift3);
    EXPECT_EQ(presses.counts, (std::map<std::string, int> {{"first", 1}}));

    // The registration is ended elsewhere and the identifier registered anew by somebody else:
    // that registration is not the binding's to end.
    auto& first = *bindings.at(kKey);
    // Removed through the registry rather than the binding; the binding notices and reports no
    // monitor.
    MASShortcut::removeGlobalHotkeyMonitor(first.monitor());
    EXPECT_EQ(first.monitor(), std::nullopt);
    // The same text is registered again by a plain monitor under a new number, and the binding
    // does not adopt it.
    auto other = MASShortcut::addGlobalHotkeyMonitorWithShortcut(kOptionShift3, presses.handler("other"));
    ASSERT_TRUE(other);
    EXPECT_EQ(first.monitor(), std::nullopt);
    // A new value registers Control-A for the binding; unbinding then ends only that registration,
    // leaving other's Option-Shift-3 as the single monitor.
    MASShortcut::setGlobalShortcut(kControlA, kKey);
    EXPECT_EQ(first.monitor(), "\u2303A");
    MASShortcut::unregisterGlobalShortcutWithUserDefaultsKey(kKey);
    press(kOptionShift3);
    EXPECT_EQ(presses["other"], 1);
    EXPECT_EQ(detail::hotKeyRegistry().monitors.size(), 1u);
}

} // namespace

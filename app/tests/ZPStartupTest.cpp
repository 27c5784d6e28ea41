/*
 * Tests three startup checks of ZPStartup: whether a graphical session is missing, judged from
 * DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM and a -platform argument; which D-Bus session address
 * is set when none is; and the per-user instance lock under XDG_RUNTIME_DIR. Tests change the
 * process environment only through Environment, whose destructor puts back each variable it
 * touched, so no row or test sees another's settings.
 */
#include "ZPStartup.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QTemporaryDir>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

// Sets (or with nothing, unsets) environment variables for the scope of a test.
class Environment {
public:
    void set(const char* name, std::optional<std::string> value)
    {
        // qEnvironmentVariableIsSet tells a variable set to the empty string from an unset one, so
        // an empty value is restored as empty rather than removed.
        saved_.push_back({name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
        if (value)
            qputenv(name, QByteArray::fromStdString(*value));
        else
            qunsetenv(name);
    }
    ~Environment()
    {
        // Restores in reverse order, so when one name was set twice, as XDG_RUNTIME_DIR is in the
        // lock test, the value saved first (the one from before the test) is written last and
        // wins.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                qputenv(it->first, *it->second);
            else
                qunsetenv(it->first);
        }
    }

private:
    // Names are kept as bare pointers, so they must outlive the object; every caller here passes a
    // string literal.
    std::vector<std::pair<const char*, std::optional<QByteArray>>> saved_;
};

TEST(ZPStartup, GraphicalSessionIsADisplayOrANamedPlatform)
{
    struct Row {
        std::optional<std::string> display, wayland, platform;
        std::vector<std::string> arguments;
        bool missing;
    };
    // An empty variable counts as unset, and a bare offscreen argument with no -platform before it
    // is not a platform choice, so both of those rows expect the message.
    const Row rows[] = {
        {std::nullopt, std::nullopt, std::nullopt, {}, true},
        {"", "", "", {}, true},
        {":0", std::nullopt, std::nullopt, {}, false},
        {std::nullopt, "wayland-0", std::nullopt, {}, false},
        {std::nullopt, std::nullopt, "offscreen", {}, false},
        {std::nullopt, std::nullopt, std::nullopt, {"-platform", "offscreen"}, false},
        {std::nullopt, std::nullopt, std::nullopt, {"offscreen"}, true},
    };
    for (const Row& row : rows) {
        Environment environment;
        environment.set("DISPLAY", row.display);
        environment.set("WAYLAND_DISPLAY", row.wayland);
        environment.set("QT_QPA_PLATFORM", row.platform);
        // All strings are in place before their data() pointers are taken, so no later insert can
        // move them.
        std::vector<std::string> arguments {"vemo"};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());

        auto missing = ZPStartup::missingGraphicalSession(static_cast<int>(argv.size()), argv.data());

        EXPECT_EQ(missing.has_value(), row.missing) << row.display.value_or("-") << " " << row.wayland.value_or("-");
        if (missing) {
            EXPECT_EQ(*missing,
                "no graphical session found: neither DISPLAY nor WAYLAND_DISPLAY is set (start Vemo from your "
                "desktop session)");
        }
    }
}

TEST(ZPStartup, BusAddressPointsAtTheUsersSocketWithoutLaunchingOne)
{
    EXPECT_EQ(ZPStartup::busAddressForSocket("/run/user/1000/bus"), "unix:path=/run/user/1000/bus");
    EXPECT_EQ(ZPStartup::busAddressForSocket("/tmp/a b,c=d;%/bus"), "unix:path=/tmp/a%20b%2cc%3dd%3b%25/bus");

    for (std::optional<std::string> runtime :
        {std::optional<std::string>("/tmp/runtime dir"), std::optional<std::string>()}) {
        Environment environment;
        // Unset first, because an address that is already set is kept as it is, as the last case
        // shows.
        environment.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        environment.set("XDG_RUNTIME_DIR", runtime);
        ZPStartup::avoidBusAutolaunch();
        // Without XDG_RUNTIME_DIR the socket is taken from /run/user/ and the numeric user id; the
        // space in the runtime directory becomes %20.
        const std::string expected = runtime ? "unix:path=/tmp/runtime%20dir/bus"
                                             : "unix:path=/run/user/" + std::to_string(::getuid()) + "/bus";
        EXPECT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS").toStdString(), expected);
    }
    Environment environment;
    environment.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/elsewhere");
    ZPStartup::avoidBusAutolaunch();
    EXPECT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/elsewhere");
}

TEST(ZPStartup, InstanceLockIsHeldByTheFirstOnly)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    Environment environment;
    environment.set("XDG_RUNTIME_DIR", runtime.path().toStdString());
    const std::string path = ZPStartup::instanceLockPath();
    EXPECT_EQ(path, runtime.path().toStdString() + "/org.vemo.Vemo.lock");

    // The second attempt runs in the same process and must still see HeldByAnother, so the lock
    // from the first call stays held after lockInstance returns.
    EXPECT_EQ(ZPStartup::lockInstance(path), ZPStartup::InstanceLock::Acquired);
    EXPECT_EQ(ZPStartup::lockInstance(path), ZPStartup::InstanceLock::HeldByAnother);
    // A lock file whose directory does not exist gives Unavailable, not HeldByAnother.
    EXPECT_EQ(ZPStartup::lockInstance(runtime.path().toStdString() + "/missing/x.lock"),
        ZPStartup::InstanceLock::Unavailable);

    environment.set("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_EQ(ZPStartup::instanceLockPath(), "");
    EXPECT_EQ(ZPStartup::lockInstance(""), ZPStartup::InstanceLock::Unavailable);
}

} // namespace

#include "ZPDBusNotificationCenter.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

namespace {

// The tests run without a session bus (see AppTestMain.cpp).
TEST(ZPDBusNotificationCenter, WithoutASessionBusTheNotificationIsLogged)
{
    LogCapture log;
    ZPDBusNotificationCenter center;

    center.deliverNotification({QStringLiteral("Vemo link created"),
        QStringLiteral("https://dl.dropboxusercontent.com/u/1/Vemo/aB3xY9.png"), QStringLiteral("/tmp/aB3xY9.png")});

    EXPECT_EQ(log.lines(),
        (std::vector<std::string> {"Notification \"Vemo link created\" not shown (no session bus): "
                                   "https://dl.dropboxusercontent.com/u/1/Vemo/aB3xY9.png"}));
}

} // namespace

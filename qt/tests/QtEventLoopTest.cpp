/*
 * Runs the shared EventLoopContract suite against the QtEventLoop that main() installs on the
 * QCoreApplication's thread, and checks that installing made it both the current and the main
 * loop.
 */
#include "vemo/qt/QtEventLoop.h"

#include "RunQtUntil.h"
#include "vemo/testing/EventLoopContract.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace {

// The contract reaches the loop through EventLoop::current() and drives Qt's events with
// runQtUntil.
const vemo::testing::EventLoopUnderTest kQtEventLoopUnderTest {
    "QtEventLoop",
    []() -> vemo::EventLoop& { return vemo::EventLoop::current(); },
    runQtUntil,
};

} // namespace

namespace vemo::testing {
INSTANTIATE_TEST_SUITE_P(QtEventLoop, EventLoopContract, ::testing::Values(kQtEventLoopUnderTest));
} // namespace vemo::testing

TEST(QtEventLoop, IsTheMainAndCurrentLoopOnceInstalled)
{
    EXPECT_NE(dynamic_cast<vemo::QtEventLoop*>(&vemo::EventLoop::current()), nullptr);
    EXPECT_EQ(&vemo::EventLoop::main(), &vemo::EventLoop::current());
}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // Installed before any test runs, and held until the tests end.
    auto loop = vemo::QtEventLoop::installForThisThread();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

/*
 * Tests for RunLoop, the event loop that belongs to each thread. They cover one loop per thread
 * from current(), the main and current EventLoop settings, and waking a sleeping loop from another
 * thread by a post, a stop or a new timer. They also check repeating timers that keep to a fixed
 * grid and skip missed periods, stop ending only the innermost of nested runs, dropping a watched
 * descriptor once it is closed, and refusing to run on a foreign thread. The shared
 * EventLoopContract suite is run against RunLoop as well.
 */
#include "vemo/core/RunLoop.h"

#include "vemo/core/Exception.h"
#include "vemo/core/Log.h"
#include "vemo/testing/EventLoopContract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using vemo::IOEvents;
using vemo::RunLoop;
using vemo::Subscription;
using vemo::testing::Pipe;
using Clock = RunLoop::Clock;

namespace {

// Each test gets a thread of its own, hence a fresh loop with nothing left over from others.
void onFreshThread(const std::function<void(RunLoop&)>& body)
{
    // The thread is joined before returning, so body may capture the caller's locals by reference.
    std::thread([&] { body(RunLoop::current()); }).join();
}

} // namespace

TEST(RunLoop, IsOnePerThread)
{
    RunLoop* mine = &RunLoop::current();
    EXPECT_EQ(&RunLoop::current(), mine);
    EXPECT_TRUE(mine->isCurrent());
    RunLoop* other = nullptr;
    // The loop obtained on another thread is a different one.
    std::thread([&] { other = &RunLoop::current(); }).join();
    EXPECT_NE(other, mine);
    EXPECT_FALSE(mine->isCurrent() && other == mine);
}

TEST(RunLoop, MainIsTheFirstAskersLoopUntilSetExplicitly)
{
    vemo::EventLoop& main = vemo::EventLoop::main();
    // The test thread is expected to be the first to ask for main, so its own loop became main.
    EXPECT_EQ(&main, &RunLoop::current());
    // Main is process-wide: another thread sees the same loop.
    std::thread([&] { EXPECT_EQ(&vemo::EventLoop::main(), &main); }).join();
    onFreshThread([&](RunLoop& loop) {
        vemo::EventLoop::setMain(loop.shared_from_this());
        EXPECT_EQ(&vemo::EventLoop::main(), &loop);
    });
    // Restoring the test thread's loop keeps the change from reaching later tests.
    vemo::EventLoop::setMain(main.shared_from_this());
    EXPECT_EQ(&vemo::EventLoop::main(), &main);
}

TEST(RunLoop, IsTheCurrentEventLoopUnlessAnotherIsInstalled)
{
    onFreshThread([](RunLoop& loop) {
        EXPECT_EQ(&vemo::EventLoop::current(), &loop);
        std::shared_ptr<vemo::EventLoop> other;
        std::thread([&] { other = RunLoop::current().shared_from_this(); }).join();
        // A loop installed with setCurrent, even one from a finished thread, is what
        // EventLoop::current returns; passing nullptr falls back to the thread's own RunLoop.
        vemo::EventLoop::setCurrent(other);
        EXPECT_EQ(&vemo::EventLoop::current(), other.get());
        vemo::EventLoop::setCurrent(nullptr);
        EXPECT_EQ(&vemo::EventLoop::current(), &loop);
    });
}

TEST(RunLoop, PostFromAnotherThreadWakesASleepingLoopAtOnce)
{
    onFreshThread([](RunLoop& loop) {
        std::atomic<bool> ran = false;
        std::thread::id ranOn;
        std::thread poster([&] {
            std::this_thread::sleep_for(50ms);
            // The posted function runs on the loop's thread, not the poster's, which ranOn checks.
            loop.post([&] {
                ranOn = std::this_thread::get_id();
                ran = true;
            });
        });
        // The loop has nothing to wake it but the post: without the wake-up it sleeps until its
        // deadline and only then runs the post.
        auto deadline = Clock::now() + 20s;
        EXPECT_TRUE(loop.runUntil([&] { return ran.load(); }, 20s));
        EXPECT_LT(Clock::now(), deadline) << "woken by the post, not by the deadline";
        EXPECT_EQ(ranOn, std::this_thread::get_id());
        poster.join();
    });
}

TEST(RunLoop, RepeatingTimerStaysOnTheGridOfItsFirstFiring)
{
    onFreshThread([](RunLoop& loop) {
        constexpr auto period = 40ms;
        constexpr int firings = 8;
        std::vector<Clock::time_point> fired;
        Subscription timer;
        Clock::time_point first;
        timer = loop.addTimer(period, true, [&] {
            auto now = Clock::now();
            fired.push_back(now);
            // nextFireTime is read inside the callback, after the timer was already rescheduled.
            auto next = loop.nextFireTime(timer);
            ASSERT_TRUE(next.has_value());
            // Scheduled from the previous scheduled time, never from "now".
            EXPECT_EQ((*next - first) % period, Clock::duration::zero());
            EXPECT_GT(*next, now);
            // Slow callbacks must not push the later firings back.
            std::this_thread::sleep_for(25ms);
            if (fired.size() == firings)
                loop.stop();
        });
        // The first scheduled firing is the origin of the grid: with a 40 ms period, firing k is
        // due at first + k × 40 ms.
        first = *loop.nextFireTime(timer);
        loop.run();
        ASSERT_EQ(fired.size(), std::size_t(firings));
        // No firing comes before its place on the grid. How close they keep to it is measured by
        // bench/run_loop_bench, not asserted here.
        for (int k = 0; k < firings; ++k)
            EXPECT_GE(fired[std::size_t(k)] - (first + k * period), Clock::duration::zero());
    });
}

TEST(RunLoop, RepeatingTimerSkipsMissedPeriodsWithoutABurst)
{
    onFreshThread([](RunLoop& loop) {
        constexpr auto period = 20ms;
        std::vector<Clock::time_point> fired;
        Subscription timer;
        timer = loop.addTimer(period, true, [&] {
            auto now = Clock::now();
            fired.push_back(now);
            // Even when this firing is late, the next one lies ahead, not in the past.
            EXPECT_GT(loop.nextFireTime(timer).value_or(Clock::time_point()), now);
            if (fired.size() == 1)
                std::this_thread::sleep_for(75ms); // misses the firings due at 40, 60 and 80 ms
            if (fired.size() == 4)
                loop.stop();
        });
        auto first = *loop.nextFireTime(timer);
        loop.run();
        ASSERT_EQ(fired.size(), 4u);
        // One late firing at about 95 ms stands for the missed ones; the next ones keep to the
        // grid at 100 and 120 ms, where a burst would have fired them all at 95 ms.
        EXPECT_GE(fired[2] - first, 4 * period);
        EXPECT_GE(fired[3] - first, 5 * period);
    });
}

TEST(RunLoop, ZeroPeriodRepeatingTimerDoesNotStarveTheLoop)
{
    onFreshThread([](RunLoop& loop) {
        int ticks = 0;
        // A 0 ms repeating timer is due again at once; the queued post must still run, along with
        // several ticks, within 5 s.
        auto timer = loop.addTimer(0ms, true, [&] { ++ticks; });
        bool posted = false;
        loop.post([&] { posted = true; });
        EXPECT_TRUE(loop.runUntil([&] { return posted && ticks > 3; }, 5s));
    });
}

TEST(RunLoop, StopsFromACallbackOrAnotherThread)
{
    onFreshThread([](RunLoop& loop) {
        bool after = false;
        loop.post([&] { loop.stop(); });
        loop.post([&] { after = true; });
        loop.run();
        EXPECT_FALSE(after) << "stop ends the run before the next callback";
        loop.runUntil(Clock::now());
        EXPECT_TRUE(loop.runUntil([&] { return after; }, 5s));

        std::thread stopper([&] {
            std::this_thread::sleep_for(30ms);
            loop.stop();
        });
        auto deadline = Clock::now() + 20s;
        // A run with a deadline returns false when stopped and true when it reaches its deadline,
        // as the 10 ms run below checks.
        EXPECT_FALSE(loop.runUntil(deadline)) << "stopped, not timed out";
        EXPECT_LT(Clock::now(), deadline) << "woken by the stop, not by the deadline";
        stopper.join();

        // A stop that comes before the run starts is not lost.
        std::thread([&] { loop.stop(); }).join();
        loop.run();

        EXPECT_TRUE(loop.runUntil(Clock::now() + 10ms));
        // The predicate form returns false when the timeout passes before the predicate holds.
        EXPECT_FALSE(loop.runUntil([] { return false; }, 10ms));
    });
}

TEST(RunLoop, StopEndsOnlyTheInnermostRun)
{
    onFreshThread([](RunLoop& loop) {
        bool innerResult = true;
        bool outerContinued = false;
        loop.post([&] {
            // This stop is queued for the nested run and ends it with false; the outer run then
            // continues until the later post stops it.
            loop.post([&] { loop.stop(); });
            innerResult = loop.runUntil(Clock::now() + 10s);
            loop.post([&] {
                outerContinued = true;
                loop.stop();
            });
        });
        loop.run();
        EXPECT_FALSE(innerResult);
        EXPECT_TRUE(outerContinued);
    });
}

TEST(RunLoop, NestedRunSeesFunctionsQueuedBehindTheCurrentOne)
{
    onFreshThread([](RunLoop& loop) {
        bool second = false;
        bool nestedMet = false;
        // The nested run, started inside a callback, must still run the function queued after that
        // callback, or its predicate never holds and it times out.
        loop.post([&] { nestedMet = loop.runUntil([&] { return second; }, 5s); });
        loop.post([&] { second = true; });
        EXPECT_TRUE(loop.runUntil([&] { return nestedMet; }, 10s));
    });
}

TEST(RunLoop, TimersAddedFromAnotherThreadWakeTheLoop)
{
    onFreshThread([](RunLoop& loop) {
        std::atomic<bool> fired = false;
        Subscription timer;
        std::thread adder([&] {
            std::this_thread::sleep_for(30ms);
            // The 10 ms timer is added while the loop is already asleep toward its 20 s deadline.
            timer = loop.addTimer(10ms, false, [&] { fired = true; });
        });
        auto deadline = Clock::now() + 20s;
        EXPECT_TRUE(loop.runUntil([&] { return fired.load(); }, 20s));
        EXPECT_LT(Clock::now(), deadline) << "woken by the new timer, not by the deadline";
        adder.join();
    });
}

TEST(RunLoop, DropsASourceWhoseDescriptorWasClosed)
{
    onFreshThread([](RunLoop& loop) {
        Pipe pipe;
        int calls = 0;
        IOEvents seen = IOEvents::None;
        auto watch = loop.watch(pipe.read, IOEvents::Read, [&](IOEvents events) {
            ++calls;
            seen = events;
        });
        std::vector<std::string> logged;
        // The previous sink is kept and put back afterwards, and closing the watched descriptor is
        // expected to log exactly one line.
        auto previousSink = vemo::setLogSink([&](std::string_view line) { logged.emplace_back(line); });
        // Closing the read end leaves the loop watching a descriptor that is no longer open.
        pipe.closeRead();
        loop.runUntil(Clock::now() + 200ms);
        vemo::setLogSink(previousSink);
        EXPECT_EQ(logged.size(), 1u);
        EXPECT_EQ(calls, 1);
        // The callback runs once with Error, after which the watch is removed, so updateWatch on
        // it returns false.
        EXPECT_EQ(seen, IOEvents::Error);
        EXPECT_FALSE(loop.updateWatch(watch, IOEvents::Read)) << "the watch is gone";
    });
}

TEST(RunLoop, RunsOnlyOnItsOwnThread)
{
    onFreshThread([](RunLoop& loop) {
        // Running a loop from a thread other than its own throws a vemo::Exception.
        std::thread([&] { EXPECT_THROW(loop.runUntil(Clock::now() + 1ms), vemo::Exception); }).join();
    });
}

namespace {
// Describes RunLoop to the shared contract suite: a name, how to get the current loop, and how to
// run it until a predicate holds or the timeout passes.
const vemo::testing::EventLoopUnderTest kRunLoopUnderTest {
    "RunLoop",
    []() -> vemo::EventLoop& { return RunLoop::current(); },
    [](const std::function<bool()>& predicate, vemo::EventLoop::Duration timeout) {
        return RunLoop::current().runUntil(predicate, timeout);
    },
};
} // namespace

namespace vemo::testing {
// Instantiated inside vemo::testing, the namespace the EventLoopContract fixture is used from.
INSTANTIATE_TEST_SUITE_P(RunLoop, EventLoopContract, ::testing::Values(kRunLoopUnderTest));
} // namespace vemo::testing

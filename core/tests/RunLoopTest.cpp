#include "vemo/core/RunLoop.h"

#include "vemo/core/Exception.h"
#include "vemo/core/Log.h"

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
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using vemo::IOEvents;
using vemo::RunLoop;
using Clock = RunLoop::Clock;

namespace {

// Each test gets a thread of its own, hence a fresh loop with nothing left over from others.
void onFreshThread(const std::function<void(RunLoop&)>& body)
{
    std::thread([&] { body(RunLoop::current()); }).join();
}

std::chrono::nanoseconds threadCPUTime()
{
    timespec spec {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spec);
    return std::chrono::seconds(spec.tv_sec) + std::chrono::nanoseconds(spec.tv_nsec);
}

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe()
    {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
        read = fds[0];
        write = fds[1];
    }
    ~Pipe()
    {
        closeRead();
        closeWrite();
    }
    void closeRead()
    {
        if (read >= 0)
            ::close(read);
        read = -1;
    }
    void closeWrite()
    {
        if (write >= 0)
            ::close(write);
        write = -1;
    }
};

} // namespace

TEST(RunLoop, IsOnePerThread)
{
    RunLoop* mine = &RunLoop::current();
    EXPECT_EQ(&RunLoop::current(), mine);
    EXPECT_TRUE(mine->isCurrent());
    RunLoop* other = nullptr;
    std::thread([&] { other = &RunLoop::current(); }).join();
    EXPECT_NE(other, mine);
    EXPECT_FALSE(mine->isCurrent() && other == mine);
}

TEST(RunLoop, MainIsTheFirstAskersLoopUntilSetExplicitly)
{
    RunLoop& main = RunLoop::main();
    std::thread([&] { EXPECT_EQ(&RunLoop::main(), &main); }).join();
    onFreshThread([&](RunLoop& loop) {
        RunLoop::setMain(loop);
        EXPECT_EQ(&RunLoop::main(), &loop);
    });
    RunLoop::setMain(main);
    EXPECT_EQ(&RunLoop::main(), &main);
}

TEST(RunLoop, PostFromAnotherThreadWakesASleepingLoopAtOnce)
{
    onFreshThread([](RunLoop& loop) {
        std::atomic<bool> ran = false;
        std::thread::id ranOn;
        std::thread poster([&] {
            std::this_thread::sleep_for(50ms);
            loop.post([&] {
                ranOn = std::this_thread::get_id();
                ran = true;
            });
        });
        auto start = Clock::now();
        // The loop has nothing to wake it but the post: without the wake-up it sleeps the full 20 s.
        EXPECT_TRUE(loop.runUntil([&] { return ran.load(); }, 20s));
        EXPECT_LT(Clock::now() - start, 10s);
        EXPECT_EQ(ranOn, std::this_thread::get_id());
        poster.join();
    });
}

TEST(RunLoop, RunsPostedFunctionsInOrder)
{
    onFreshThread([](RunLoop& loop) {
        std::vector<int> order;
        for (int i = 0; i < 5; ++i)
            loop.post([&, i] { order.push_back(i); });
        loop.post([&] { loop.stop(); });
        loop.run();
        EXPECT_EQ(order, (std::vector<int> {0, 1, 2, 3, 4}));
    });
}

TEST(RunLoop, SleepsWhenIdle)
{
    onFreshThread([](RunLoop& loop) {
        Pipe pipe;
        int ticks = 0;
        loop.addSource(pipe.read, IOEvents::Read, [](IOEvents) { ADD_FAILURE() << "nothing was written"; });
        loop.addTimer(7ms, true, [&] { ++ticks; });
        auto cpuBefore = threadCPUTime();
        loop.runUntil(Clock::now() + 400ms);
        auto cpuUsed = threadCPUTime() - cpuBefore;
        EXPECT_GT(ticks, 10);
        // A loop that polls instead of sleeping burns the whole 400 ms.
        EXPECT_LT(cpuUsed, 150ms);
    });
}

TEST(RunLoop, FiresTimersInOrderOfTheirTime)
{
    onFreshThread([](RunLoop& loop) {
        std::vector<std::string> order;
        loop.addTimer(60ms, false, [&] { order.push_back("60ms"); });
        loop.addTimer(20ms, false, [&] { order.push_back("20ms"); });
        loop.addTimer(0ms, false, [&] { order.push_back("now a"); });
        loop.addTimer(-5ms, false, [&] { order.push_back("now b"); });
        loop.addTimer(40ms, false, [&] { order.push_back("40ms"); });
        loop.addTimer(20ms, false, [&] { order.push_back("20ms later"); });
        loop.addTimer(80ms, false, [&] { loop.stop(); });
        loop.run();
        EXPECT_EQ(order, (std::vector<std::string> {"now a", "now b", "20ms", "20ms later", "40ms", "60ms"}));
    });
}

TEST(RunLoop, RepeatingTimerStaysOnTheGridOfItsFirstFiring)
{
    onFreshThread([](RunLoop& loop) {
        constexpr auto period = 40ms;
        constexpr int firings = 8;
        std::vector<Clock::time_point> fired;
        RunLoop::TimerId timer = 0;
        Clock::time_point first;
        timer = loop.addTimer(period, true, [&] {
            auto now = Clock::now();
            fired.push_back(now);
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
        first = *loop.nextFireTime(timer);
        loop.run();
        ASSERT_EQ(fired.size(), std::size_t(firings));
        // Lateness against the grid stays noise, while rescheduling after each callback would add
        // 25 ms per firing (125 ms and more by the sixth). A busy machine delays single firings,
        // so the best of the last three is what is judged.
        Clock::duration leastLate = Clock::duration::max();
        for (int k = firings - 3; k < firings; ++k) {
            auto lateness = fired[std::size_t(k)] - (first + k * period);
            EXPECT_GE(lateness, Clock::duration::zero());
            leastLate = std::min(leastLate, lateness);
        }
        EXPECT_LT(leastLate, 100ms);
    });
}

TEST(RunLoop, RepeatingTimerSkipsMissedPeriodsWithoutABurst)
{
    onFreshThread([](RunLoop& loop) {
        constexpr auto period = 20ms;
        std::vector<Clock::time_point> fired;
        RunLoop::TimerId timer = 0;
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
        loop.addTimer(0ms, true, [&] { ++ticks; });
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
        auto start = Clock::now();
        EXPECT_FALSE(loop.runUntil(Clock::now() + 20s)) << "stopped, not timed out";
        EXPECT_LT(Clock::now() - start, 10s);
        stopper.join();

        // A stop that comes before the run starts is not lost.
        std::thread([&] { loop.stop(); }).join();
        loop.run();

        EXPECT_TRUE(loop.runUntil(Clock::now() + 10ms));
        EXPECT_FALSE(loop.runUntil([] { return false; }, 10ms));
    });
}

TEST(RunLoop, StopEndsOnlyTheInnermostRun)
{
    onFreshThread([](RunLoop& loop) {
        bool innerResult = true;
        bool outerContinued = false;
        loop.post([&] {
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
        loop.post([&] { nestedMet = loop.runUntil([&] { return second; }, 5s); });
        loop.post([&] { second = true; });
        EXPECT_TRUE(loop.runUntil([&] { return nestedMet; }, 10s));
    });
}

TEST(RunLoop, CancellingTimersFromCallbacksIsSafe)
{
    onFreshThread([](RunLoop& loop) {
        std::vector<std::string> calls;
        RunLoop::TimerId victim = 0;
        RunLoop::TimerId self = 0;
        RunLoop::TimerId repeating = 0;
        // Both are due in the same turn; the first cancels the second.
        loop.addTimer(0ms, false, [&] {
            calls.push_back("canceller");
            EXPECT_TRUE(loop.cancelTimer(victim));
        });
        victim = loop.addTimer(0ms, false, [&] { calls.push_back("victim"); });
        self = loop.addTimer(0ms, false, [&] {
            calls.push_back("self");
            EXPECT_FALSE(loop.cancelTimer(self)) << "a one-shot timer is gone once it fires";
        });
        int repeats = 0;
        repeating = loop.addTimer(1ms, true, [&] {
            if (++repeats == 3) {
                EXPECT_TRUE(loop.cancelTimer(repeating));
            }
        });
        loop.addTimer(100ms, false, [&] { loop.stop(); });
        loop.run();
        EXPECT_EQ(calls, (std::vector<std::string> {"canceller", "self"}));
        EXPECT_EQ(repeats, 3);
        EXPECT_FALSE(loop.nextFireTime(repeating).has_value());
        EXPECT_FALSE(loop.cancelTimer(repeating));
        EXPECT_FALSE(loop.cancelTimer(12345));
    });
}

TEST(RunLoop, TimersAddedFromAnotherThreadWakeTheLoop)
{
    onFreshThread([](RunLoop& loop) {
        std::atomic<bool> fired = false;
        std::thread adder([&] {
            std::this_thread::sleep_for(30ms);
            loop.addTimer(10ms, false, [&] { fired = true; });
        });
        auto start = Clock::now();
        EXPECT_TRUE(loop.runUntil([&] { return fired.load(); }, 20s));
        EXPECT_LT(Clock::now() - start, 10s);
        adder.join();
    });
}

TEST(RunLoop, WatchesPipeDescriptors)
{
    onFreshThread([](RunLoop& loop) {
        Pipe pipe;
        std::string received;
        bool endOfFile = false;
        RunLoop::SourceId reader = 0;
        reader = loop.addSource(pipe.read, IOEvents::Read, [&](IOEvents events) {
            EXPECT_TRUE(any(events & IOEvents::Read));
            char buffer[64];
            ssize_t got = ::read(pipe.read, buffer, sizeof buffer);
            if (got > 0) {
                received.append(buffer, std::size_t(got));
            } else if (got == 0) {
                endOfFile = true;
                EXPECT_TRUE(loop.removeSource(reader));
            }
        });
        std::thread writer([&] {
            std::this_thread::sleep_for(20ms);
            EXPECT_EQ(::write(pipe.write, "abc", 3), 3);
            std::this_thread::sleep_for(20ms);
            pipe.closeWrite();
        });
        EXPECT_TRUE(loop.runUntil([&] { return endOfFile; }, 20s));
        writer.join();
        EXPECT_EQ(received, "abc");
        EXPECT_FALSE(loop.removeSource(reader));
    });
}

TEST(RunLoop, ReportsWritableAndFollowsUpdatedEvents)
{
    onFreshThread([](RunLoop& loop) {
        Pipe pipe;
        int writable = 0;
        RunLoop::SourceId source = 0;
        source = loop.addSource(pipe.write, IOEvents::Write, [&](IOEvents events) {
            EXPECT_EQ(events, IOEvents::Write);
            ++writable;
            // Waiting for nothing pauses the source without removing it.
            EXPECT_TRUE(loop.updateSource(source, IOEvents::None));
        });
        loop.runUntil(Clock::now() + 50ms);
        EXPECT_EQ(writable, 1);
        EXPECT_TRUE(loop.updateSource(source, IOEvents::Write));
        EXPECT_TRUE(loop.runUntil([&] { return writable == 2; }, 5s));
        EXPECT_FALSE(loop.updateSource(999, IOEvents::Read));
    });
}

TEST(RunLoop, RemovingSourcesFromCallbacksIsSafe)
{
    onFreshThread([](RunLoop& loop) {
        Pipe first;
        Pipe second;
        ASSERT_EQ(::write(first.write, "x", 1), 1);
        ASSERT_EQ(::write(second.write, "x", 1), 1);
        int calls = 0;
        RunLoop::SourceId ids[2] = {};
        // Both are ready in the same turn; whichever runs first removes both.
        auto callback = [&](IOEvents) {
            ++calls;
            loop.removeSource(ids[0]);
            loop.removeSource(ids[1]);
        };
        ids[0] = loop.addSource(first.read, IOEvents::Read, callback);
        ids[1] = loop.addSource(second.read, IOEvents::Read, callback);
        loop.runUntil(Clock::now() + 50ms);
        EXPECT_EQ(calls, 1);
    });
}

TEST(RunLoop, DropsASourceWhoseDescriptorWasClosed)
{
    onFreshThread([](RunLoop& loop) {
        Pipe pipe;
        int calls = 0;
        IOEvents seen = IOEvents::None;
        auto source = loop.addSource(pipe.read, IOEvents::Read, [&](IOEvents events) {
            ++calls;
            seen = events;
        });
        std::vector<std::string> logged;
        auto previousSink = vemo::setLogSink([&](std::string_view line) { logged.emplace_back(line); });
        pipe.closeRead();
        auto cpuBefore = threadCPUTime();
        loop.runUntil(Clock::now() + 200ms);
        EXPECT_LT(threadCPUTime() - cpuBefore, 100ms);
        vemo::setLogSink(previousSink);
        EXPECT_EQ(logged.size(), 1u);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(seen, IOEvents::Error);
        EXPECT_FALSE(loop.removeSource(source));
    });
}

TEST(RunLoop, RunsOnlyOnItsOwnThread)
{
    onFreshThread([](RunLoop& loop) {
        std::thread([&] { EXPECT_THROW(loop.runUntil(Clock::now() + 1ms), vemo::Exception); }).join();
    });
}

TEST(RunLoop, PerformsWorkInTheBackgroundAndCompletesOnTheCaller)
{
    onFreshThread([](RunLoop& loop) {
        auto caller = std::this_thread::get_id();
        std::thread::id workedOn;
        std::thread::id completedOn;
        std::unique_ptr<int> result;
        vemo::performInBackground(
            [&] {
                workedOn = std::this_thread::get_id();
                return std::make_unique<int>(42);
            },
            [&](std::unique_ptr<int> value) {
                completedOn = std::this_thread::get_id();
                result = std::move(value);
            });
        EXPECT_TRUE(loop.runUntil([&] { return result != nullptr; }, 20s));
        EXPECT_NE(workedOn, caller);
        EXPECT_EQ(completedOn, caller);
        EXPECT_EQ(*result, 42);

        bool done = false;
        vemo::performInBackground([] {}, [&] { done = true; });
        EXPECT_TRUE(loop.runUntil([&] { return done; }, 20s));
    });
}

/*
 * Runs any EventLoop through one parameterised gtest suite: the fixture takes the calling thread's
 * loop and its runUntil from the EventLoopUnderTest parameter, so each test posts functions, adds
 * timers or watches descriptors, then spins the loop until its own predicate holds. Pipe supplies
 * the descriptor tests with a non-blocking pair of ends that close with the scope. addTimer and
 * watch return Subscriptions, and resetting one ends that timer or watch. Several tests reset them
 * inside callbacks or from another thread, then run the loop a while longer to check that no
 * further call follows.
 */
#pragma once

// What every implementation of vemo::EventLoop promises, as tests that run against each of them.
// A test binary includes this header once and instantiates the suite with its loops:
//
//     INSTANTIATE_TEST_SUITE_P(RunLoop, EventLoopContract, ::testing::Values(kRunLoopUnderTest));

#include "vemo/core/EventLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vemo::testing {

// One implementation: how to get the calling thread's loop of that kind, and how to run it until
// a predicate holds (false on timeout).
struct EventLoopUnderTest {
    // Printed by PrintTo, so gtest reports each instantiation by this name.
    const char* name;
    std::function<EventLoop&()> loop;
    std::function<bool(const std::function<bool()>& predicate, EventLoop::Duration timeout)> runUntil;

    // Found by argument-dependent lookup; without it gtest would print the parameter as raw bytes.
    friend void PrintTo(const EventLoopUnderTest& kind, std::ostream* out) { *out << kind.name; }
};

// Both ends of a non-blocking pipe, closed at the end of the scope.
struct Pipe {
    // -1 marks an end as closed, so the close functions and the destructor never close a
    // descriptor twice.
    int read = -1;
    int write = -1;
    Pipe()
    {
        int fds[2];
        // O_NONBLOCK lets a callback read until the pipe is drained without blocking the loop's
        // thread.
        EXPECT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
        read = fds[0];
        write = fds[1];
    }
    ~Pipe()
    {
        closeRead();
        closeWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    // Closing the write end early is how a test makes the read end report end of file.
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

class EventLoopContract : public ::testing::TestWithParam<EventLoopUnderTest> {
protected:
    EventLoop& loop() { return GetParam().loop(); }
    // The default of 20 seconds is only a ceiling; a test that passes returns as soon as its
    // predicate holds.
    bool runUntil(const std::function<bool()>& predicate, EventLoop::Duration timeout = std::chrono::seconds(20))
    {
        return GetParam().runUntil(predicate, timeout);
    }
    // Runs the loop for a while, for tests that check that something does not happen.
    void runFor(EventLoop::Duration duration)
    {
        (void)runUntil([] { return false; }, duration);
    }
};

using namespace std::chrono_literals;

TEST_P(EventLoopContract, RunsPostedFunctionsInOrderOnItsThread)
{
    std::vector<int> order;
    auto thread = std::this_thread::get_id();
    for (int i = 0; i < 5; ++i)
        loop().post([&, i] {
            EXPECT_EQ(std::this_thread::get_id(), thread);
            order.push_back(i);
        });
    EXPECT_TRUE(runUntil([&] { return order.size() == 5; }));
    EXPECT_EQ(order, (std::vector<int> {0, 1, 2, 3, 4}));
    EXPECT_TRUE(loop().isCurrent());
}

TEST_P(EventLoopContract, PostsFromOtherThreadsArrive)
{
    std::atomic<int> arrived = 0;
    auto thread = std::this_thread::get_id();
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        // The target is taken on the test thread, because loop() inside the poster thread would
        // give that thread's loop instead.
        posters.emplace_back([&, target = &loop()] {
            EXPECT_FALSE(target->isCurrent());
            for (int i = 0; i < 50; ++i)
                target->post([&] {
                    EXPECT_EQ(std::this_thread::get_id(), thread);
                    ++arrived;
                });
        });
    }
    // Four threads each post 50 functions, so 4 × 50 = 200 calls are expected.
    EXPECT_TRUE(runUntil([&] { return arrived == 200; }));
    for (auto& poster : posters)
        poster.join();
}

TEST_P(EventLoopContract, FiresTimersInOrderOfTheirTime)
{
    std::vector<std::string> order;
    std::vector<Subscription> timers;
    // Timers are added out of time order; only their durations decide the order of firing, 0ms
    // first.
    timers.push_back(loop().addTimer(60ms, false, [&] { order.push_back("60ms"); }));
    timers.push_back(loop().addTimer(20ms, false, [&] { order.push_back("20ms"); }));
    timers.push_back(loop().addTimer(0ms, false, [&] { order.push_back("now"); }));
    timers.push_back(loop().addTimer(40ms, false, [&] { order.push_back("40ms"); }));
    EXPECT_TRUE(runUntil([&] { return order.size() == 4; }));
    EXPECT_EQ(order, (std::vector<std::string> {"now", "20ms", "40ms", "60ms"}));
}

TEST_P(EventLoopContract, EndedTimersAreNotCalledEvenInTheSameTurn)
{
    std::vector<std::string> calls;
    Subscription victim, repeating, self;
    // Both are due at once; the first ends the second before its turn.
    auto canceller = loop().addTimer(0ms, false, [&] {
        calls.push_back("canceller");
        victim.reset();
    });
    victim = loop().addTimer(0ms, false, [&] { calls.push_back("victim"); });
    self = loop().addTimer(0ms, false, [&] {
        calls.push_back("self");
        self.reset(); // a one-shot timer that has fired may end itself
    });
    int repeats = 0;
    // The repeating timer ends itself on its third call, so repeats must stay at 3 afterwards.
    repeating = loop().addTimer(1ms, true, [&] {
        if (++repeats == 3)
            repeating.reset();
    });
    EXPECT_TRUE(runUntil([&] { return repeats == 3 && calls.size() >= 2; }));
    // Keeps the loop running so that a victim call still pending would show up in calls.
    runFor(50ms);
    EXPECT_EQ(calls, (std::vector<std::string> {"canceller", "self"}));
    EXPECT_EQ(repeats, 3);
}

TEST_P(EventLoopContract, ATimerTooFarAheadNeverFires)
{
    bool fired = false;
    // Duration::max and a repeat of 100 years must not wrap around when added to the current time
    // and fire at once.
    auto never = loop().addTimer(EventLoop::Duration::max(), false, [&] { fired = true; });
    auto longRepeat = loop().addTimer(std::chrono::hours(24 * 365 * 100), true, [&] { fired = true; });
    bool soon = false;
    auto other = loop().addTimer(10ms, false, [&] { soon = true; });
    EXPECT_TRUE(runUntil([&] { return soon; }));
    EXPECT_FALSE(fired);
}

TEST_P(EventLoopContract, WatchesADescriptorAndFollowsUpdates)
{
    Pipe pipe;
    std::string received;
    bool endOfFile = false;
    // On end of file read returns 0 and the watch ends itself; EXPECT_FALSE(reader) later checks
    // that the reset stuck.
    Subscription reader = loop().watch(pipe.read, IOEvents::Read, [&](IOEvents events) {
        EXPECT_TRUE(any(events & IOEvents::Read));
        char buffer[64];
        ssize_t got = ::read(pipe.read, buffer, sizeof buffer);
        if (got > 0) {
            received.append(buffer, std::size_t(got));
        } else if (got == 0) {
            endOfFile = true;
            reader.reset();
        }
    });
    // The delays make the loop block on the descriptor before data and then end of file arrive
    // from another thread.
    std::thread writer([&] {
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(::write(pipe.write, "abc", 3), 3);
        std::this_thread::sleep_for(20ms);
        pipe.closeWrite();
    });
    EXPECT_TRUE(runUntil([&] { return endOfFile; }));
    writer.join();
    EXPECT_EQ(received, "abc");
    EXPECT_FALSE(reader);

    Pipe other;
    int writable = 0;
    Subscription writer2;
    // The write end of an empty pipe is writable at once, so the first call comes without any
    // other activity.
    writer2 = loop().watch(other.write, IOEvents::Write, [&](IOEvents events) {
        EXPECT_TRUE(any(events & IOEvents::Write));
        ++writable;
        // Waiting for nothing pauses the watch without ending it.
        EXPECT_TRUE(loop().updateWatch(writer2, IOEvents::None));
    });
    EXPECT_TRUE(runUntil([&] { return writable == 1; }));
    // The paused watch must not fire again although the descriptor stays writable.
    runFor(30ms);
    EXPECT_EQ(writable, 1);
    EXPECT_TRUE(loop().updateWatch(writer2, IOEvents::Write));
    EXPECT_TRUE(runUntil([&] { return writable == 2; }));
    writer2.reset();
    // A reset Subscription no longer names a watch, so updating it must fail.
    EXPECT_FALSE(loop().updateWatch(writer2, IOEvents::Write));
}

TEST_P(EventLoopContract, EndedWatchesAreNotCalledEvenInTheSameTurn)
{
    Pipe first;
    Pipe second;
    // Both pipes are filled before the watches exist and are never read, so both stay ready in the
    // same turn.
    ASSERT_EQ(::write(first.write, "x", 1), 1);
    ASSERT_EQ(::write(second.write, "x", 1), 1);
    int calls = 0;
    Subscription watches[2];
    // Both are ready in the same turn; whichever runs first ends both.
    auto callback = [&](IOEvents) {
        ++calls;
        watches[0].reset();
        watches[1].reset();
    };
    watches[0] = loop().watch(first.read, IOEvents::Read, callback);
    watches[1] = loop().watch(second.read, IOEvents::Read, callback);
    EXPECT_TRUE(runUntil([&] { return calls > 0; }));
    runFor(30ms);
    EXPECT_EQ(calls, 1);
}

TEST_P(EventLoopContract, EndingFromAnotherThreadStopsFurtherCalls)
{
    std::atomic<int> ticks = 0;
    auto timer = loop().addTimer(1ms, true, [&] { ++ticks; });
    EXPECT_TRUE(runUntil([&] { return ticks > 2; }));
    // The thread is joined before ticks is read, so the reset has finished by the time the count
    // is taken.
    std::thread([&] { timer.reset(); }).join();
    // The loop runs on this thread, which waited for the reset: no call was under way.
    int after = ticks;
    runFor(30ms);
    EXPECT_EQ(ticks, after);
}

TEST_P(EventLoopContract, BackgroundWorkCompletesOnTheLoop)
{
    auto caller = std::this_thread::get_id();
    std::thread::id workedOn;
    std::thread::id completedOn;
    std::unique_ptr<int> result;
    // The work runs on another thread; its result is moved into the completion, which must run on
    // the caller's loop.
    performInBackground(
        [&] {
            workedOn = std::this_thread::get_id();
            return std::make_unique<int>(42);
        },
        [&](std::unique_ptr<int> value) {
            completedOn = std::this_thread::get_id();
            result = std::move(value);
        });
    EXPECT_TRUE(runUntil([&] { return result != nullptr; }));
    EXPECT_NE(workedOn, caller);
    EXPECT_EQ(completedOn, caller);
    EXPECT_EQ(*result, 42);
}

} // namespace vemo::testing

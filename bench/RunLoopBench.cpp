// Figures of the run loop that tests only check in order and outcome: how little an idle loop
// costs, and how close a repeating timer keeps to its grid when its callbacks are slow.
//
//     build/release/bench/run_loop_bench
#include "vemo/core/RunLoop.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using vemo::IOEvents;
using vemo::RunLoop;
using Clock = RunLoop::Clock;

namespace {

std::chrono::nanoseconds threadCPUTime()
{
    timespec spec {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spec);
    return std::chrono::seconds(spec.tv_sec) + std::chrono::nanoseconds(spec.tv_nsec);
}

template <typename Body> void onFreshThread(Body body)
{
    std::thread([&] { body(RunLoop::current()); }).join();
}

// CPU time a loop spends over 400 ms with a 7 ms timer and a descriptor that never becomes ready:
// a loop that sleeps in poll uses a few milliseconds; one that polls would use all 400.
void BM_IdleLoopCPU(benchmark::State& state)
{
    double cpuMilliseconds = 0;
    for (auto _ : state) {
        onFreshThread([&](RunLoop& loop) {
            int fds[2];
            if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
                state.SkipWithError("no pipe");
            int ticks = 0;
            auto watch = loop.watch(fds[0], IOEvents::Read, [](IOEvents) {});
            auto timer = loop.addTimer(7ms, true, [&] { ++ticks; });
            auto before = threadCPUTime();
            loop.runUntil(Clock::now() + 400ms);
            cpuMilliseconds = std::chrono::duration<double, std::milli>(threadCPUTime() - before).count();
            benchmark::DoNotOptimize(ticks);
            ::close(fds[0]);
            ::close(fds[1]);
        });
    }
    state.counters["cpu_ms_per_400ms"] = cpuMilliseconds;
}
BENCHMARK(BM_IdleLoopCPU)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 40 ms repeating timer whose callback takes 25 ms: lateness against the grid of its first
// firing, best of the last three of eight firings. Rescheduling after each callback instead would
// add 25 ms a firing.
void BM_RepeatingTimerLateness(benchmark::State& state)
{
    double leastLateMilliseconds = 0;
    for (auto _ : state) {
        onFreshThread([&](RunLoop& loop) {
            constexpr auto period = 40ms;
            constexpr std::size_t firings = 8;
            std::vector<Clock::time_point> fired;
            vemo::Subscription timer;
            timer = loop.addTimer(period, true, [&] {
                fired.push_back(Clock::now());
                std::this_thread::sleep_for(25ms);
                if (fired.size() == firings)
                    loop.stop();
            });
            auto first = *loop.nextFireTime(timer);
            loop.run();
            auto leastLate = Clock::duration::max();
            for (std::size_t k = firings - 3; k < firings; ++k)
                leastLate = std::min(leastLate, fired[k] - (first + static_cast<int>(k) * period));
            leastLateMilliseconds = std::chrono::duration<double, std::milli>(leastLate).count();
        });
    }
    state.counters["late_ms"] = leastLateMilliseconds;
}
BENCHMARK(BM_RepeatingTimerLateness)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Functions posted from another thread and run by the loop, per second.
void BM_PostFromAnotherThread(benchmark::State& state)
{
    for (auto _ : state) {
        onFreshThread([&](RunLoop& loop) {
            constexpr int kPosts = 100000;
            int ran = 0;
            std::thread poster([&] {
                for (int i = 0; i < kPosts; ++i)
                    loop.post([&] { ++ran; });
            });
            loop.runUntil([&] { return ran == kPosts; }, 60s);
            poster.join();
        });
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_PostFromAnotherThread)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

// The real wall clock's wait for a shot's time: never early, cut by a stop,
// and (on Linux) asleep for all but the last moment, as fifty nodes on one
// machine wait for the same instant and a core one spins is taken from
// another's release.
#include "rig/node/wall_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <time.h>

namespace quenby::rig {
namespace {

using node::SystemWallClock;

TEST(NodeWallClockTest, WakesAtTheTimeAndNeverBefore) {
    SystemWallClock wall;
    std::atomic<bool> cut{false};
    // Past, within the spin, within one sleep, and over several of the
    // sleep's slices.
    for (double aheadMs : {-5.0, 0.1, 3.0, 30.0, 130.0}) {
        SCOPED_TRACE(aheadMs);
        double at = wall.NowMs() + aheadMs;
        EXPECT_TRUE(wall.SleepUntil(at, cut));
        EXPECT_GE(wall.NowMs(), at);
    }
}

TEST(NodeWallClockTest, AStopCutsTheWaitShortOfItsTime) {
    SystemWallClock wall;
    std::atomic<bool> cut{false};
    double at = wall.NowMs() + 10000.0;
    std::thread stopper([&cut] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        cut = true;
    });
    EXPECT_FALSE(wall.SleepUntil(at, cut));
    stopper.join();
    EXPECT_LT(wall.NowMs(), at);
}

double ThreadCpuMs() {
    timespec used{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return static_cast<double>(used.tv_sec) * 1000.0 + static_cast<double>(used.tv_nsec) / 1e6;
}

TEST(NodeWallClockTest, SleepsThroughAllButTheLastMoment) {
    SystemWallClock wall;
    std::atomic<bool> cut{false};
    constexpr int kWaits = 20;
    double cpuBefore = ThreadCpuMs();
    for (int i = 0; i < kWaits; ++i) ASSERT_TRUE(wall.SleepUntil(wall.NowMs() + 10.0, cut));
    double cpuPerWaitMs = (ThreadCpuMs() - cpuBefore) / kWaits;
    // Spinning the last 2 ms of each, as the wait once did, costs 2 ms of
    // a core per wait whenever the thread keeps its core.
    EXPECT_LT(cpuPerWaitMs, 1.0) << "the wait spins for most of a millisecond or more";
}

}  // namespace
}  // namespace quenby::rig

// The camera worker: a look at the host is taken only when the worker is
// idle, and the worker is idle again when the look returns, so that one
// look after another each runs (the node's status would otherwise miss a
// change of the host's state now and then).
#include "rig/node/camera_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace quenby::rig {
namespace {

TEST(CameraWorkerTest, OneLookAfterAnotherEachRuns) {
    node::CameraWorker worker;
    int ran = 0;
    for (int i = 0; i < 2000; ++i) {
        EXPECT_TRUE(worker.RunIfIdle([&ran] { ++ran; })) << "look " << i << " found the worker busy";
    }
    EXPECT_EQ(ran, 2000);
}

TEST(CameraWorkerTest, ALookIsNotTakenWhileAShotIsUnderWay) {
    node::CameraWorker worker;
    std::atomic<bool> release{false};
    std::atomic<bool> started{false};
    ASSERT_TRUE(worker.Submit([&] {
        started = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }));
    for (int i = 0; i < 5000 && !started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(started);
    bool looked = false;
    EXPECT_FALSE(worker.RunIfIdle([&looked] { looked = true; }));
    release = true;
    worker.Finish();
    EXPECT_FALSE(looked);
    EXPECT_FALSE(worker.RunIfIdle([] {})) << "nor once it has finished";
}

}  // namespace
}  // namespace quenby::rig

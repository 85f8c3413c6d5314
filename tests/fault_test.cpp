// A host that dies, hangs or crashed before: the library must come back
// with a documented result, in bounded time, and leave nothing behind.
#include "lib/QuenbyLib.h"
#include "lib/host_protocol.h"
#include "tests/support/backend_probe.h"
#include "tests/support/child_roles.h"
#include "tests/support/test_world.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quenby {
namespace {

using host::HostSimulator;
using testing::ChildProcess;
using testing::HostTest;
using testing::IsolatedNamespace;
using testing::ScratchDir;
using Clock = std::chrono::steady_clock;

// A host simulator in a process of its own whose releases never end;
// `vanish` makes it end without closing anything as soon as it is ready.
bool StartChildHost(ChildProcess& child, const std::string& pictures, bool vanish) {
    std::vector<std::string> args{pictures, "never-ending-release"};
    if (vanish) args.push_back("vanish-when-ready");
    return testing::StartRole(child, "host", args) && child.WaitForLine(testing::kReadyLine, 30000);
}

TEST(HostFaults, HostKilledMidReleaseEndsTheWaitAtTheDeadline) {
    IsolatedNamespace world;
    ScratchDir pictures;
    ChildProcess host;
    ASSERT_TRUE(StartChildHost(host, pictures.str(), false)) << host.Errors();
    std::thread killer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        host.Kill();
    });
    char path[260] = "untouched";
    auto start = Clock::now();
    EXPECT_EQ(ReleaseShutter(2, path, sizeof path), REMOTE_FAILED);
    auto took = Clock::now() - start;
    killer.join();
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LE(took, std::chrono::milliseconds(3000));
    EXPECT_STREQ(path, "untouched");
    EXPECT_EQ(PingCamera(), REMOTE_NOT_RUNNING);
    EXPECT_TRUE(world.Entries().empty()) << "the dead host's window and the block are gone";
}

TEST(HostFaults, RestartedHostServesDespiteACrashedOnesLeftovers) {
    IsolatedNamespace world;
    ScratchDir pictures;
    {
        ChildProcess crashed;
        ASSERT_TRUE(StartChildHost(crashed, pictures.str(), true)) << crashed.Errors();
        ASSERT_EQ(crashed.Wait(30000), 0);
    }
    if (testing::DeadProcessesLeaveObjects()) {
        EXPECT_EQ(world.Entries().size(), 2u) << "its block and its window stayed behind";
    } else {
        EXPECT_TRUE(world.Entries().empty()) << "the system closed its block and its window";
    }

    HostSimulator host(pictures.str());
    ASSERT_TRUE(host.Start());
    EXPECT_EQ(PingCamera(), REMOTE_OK);
    EXPECT_EQ(SetComment("after the crash"), REMOTE_OK);
    char dir[260];
    EXPECT_EQ(GetOutputPath(dir, sizeof dir), REMOTE_OK);
    EXPECT_EQ(dir, pictures.str());
    host.Stop();
    EXPECT_TRUE(world.Entries().empty());
}

class HungHost : public HostTest {};

TEST_F(HungHost, CallReturnsWithinTheSkipBound) {
    host_->SetHung(true);
    auto start = Clock::now();
    EXPECT_EQ(PingCamera(), REMOTE_NOT_RUNNING);
    auto took = Clock::now() - start;
    const int limits = testing::LimitsAHungHostCosts();
    EXPECT_LT(took, std::chrono::milliseconds(limits * platform::kWindowAnswerLimitMs + 2000));
    host_->SetHung(false);
    // Once it has served again (the message it was stuck on), it counts as
    // hung no longer.
    RemoteResult ping = REMOTE_NOT_RUNNING;
    for (int i = 0; i < 50 && ping != REMOTE_OK; ++i) {
        ping = PingCamera();
        if (ping != REMOTE_OK) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(ping, REMOTE_OK) << "answers again once it recovers";
}

}  // namespace
}  // namespace quenby

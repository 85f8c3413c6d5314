// A host that dies, hangs or crashed before: the library must come back
// with a documented result, in bounded time, and leave nothing behind.
#include "lib/QuenbyLib.h"
#include "lib/host_protocol.h"
#include "tests/support/test_world.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quenby {
namespace {

using host::HostSimulator;
using host::ReleaseScript;
using testing::HostTest;
using testing::IsolatedNamespace;
using testing::ScratchDir;
using Clock = std::chrono::steady_clock;

// A host simulator in a child process; `crash` makes it vanish without
// closing anything as soon as it is ready.
class ChildHost {
public:
    ChildHost(const std::string& pictures, bool crash) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            HostSimulator host(pictures);
            ReleaseScript never;
            never.end = ReleaseScript::End::Never;
            host.SetRelease(never);
            char ok = host.Start() ? 'r' : 'x';
            if (write(fds[1], &ok, 1) != 1 || ok != 'r' || crash) _exit(0);
            for (;;) pause();
        }
        close(fds[1]);
        char ok = 0;
        ready_ = read(fds[0], &ok, 1) == 1 && ok == 'r';
        close(fds[0]);
        if (crash) Reap();
    }
    ~ChildHost() { Kill(); }
    bool ready() const { return ready_; }
    void Kill() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Reap();
        }
    }

private:
    void Reap() {
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    pid_t pid_ = -1;
    bool ready_ = false;
};

TEST(HostFaults, HostKilledMidReleaseEndsTheWaitAtTheDeadline) {
    IsolatedNamespace world;
    ScratchDir pictures;
    ChildHost host(pictures.str(), false);
    ASSERT_TRUE(host.ready());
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
        ChildHost crashed(pictures.str(), true);
        ASSERT_TRUE(crashed.ready());
    }
    EXPECT_EQ(world.Entries().size(), 2u) << "its block and its window stayed behind";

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
    EXPECT_LT(took, std::chrono::milliseconds(platform::kWindowAnswerLimitMs + 2000));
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

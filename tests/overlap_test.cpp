// Calls must not overlap; when two processes do it anyway, nothing crashes
// and every call still returns one of its documented codes.
#include "lib/QuenbyLib.h"
#include "tests/support/test_world.h"

#include <gtest/gtest.h>

#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace quenby {
namespace {

using testing::HostTest;

// Runs mixed calls; the exit status counts the results a function may never give.
int Hammer(int rounds) {
    const std::set<RemoteResult> ping{REMOTE_OK, REMOTE_NOT_RUNNING, REMOTE_NO_CAMERA, REMOTE_BUSY};
    const std::set<RemoteResult> release{0, 1, 2, 3, 4, 5};
    const std::set<RemoteResult> zoom{1, 2, 3, 4};
    const std::set<RemoteResult> shutter{0, 1, 2, 3, 4};
    const std::set<RemoteResult> setPath{0, 1, 3, 8};
    const std::set<RemoteResult> getPath{0, 1, 4};
    const std::set<RemoteResult> comment{0, 1, 3, 4, 9};
    int bad = 0;
    char buffer[260];
    for (int i = 0; i < rounds; ++i) {
        bad += !ping.count(PingCamera());
        bad += !release.count(ReleaseShutter(0, buffer, sizeof buffer));
        bad += !zoom.count(SetZoomPosition(i));
        bad += !shutter.count(SetShutterAperture(i % 40, -1));
        bad += !setPath.count(SetOutputPath("/no/such/dir"));
        bad += !getPath.count(GetOutputPath(buffer, sizeof buffer));
        bad += !comment.count(SetComment("overlap"));
    }
    return bad > 100 ? 100 : bad;
}

class Overlap : public HostTest {};

TEST_F(Overlap, TwoProcessesAtOnceGetOnlyDocumentedResults) {
    host::ReleaseScript quick;
    quick.delayMs = 20;
    host_->SetRelease(quick);
    pid_t children[2];
    for (pid_t& child : children) {
        child = fork();
        if (child == 0) _exit(Hammer(150));
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "a caller crashed";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "undocumented results";
    }
    EXPECT_EQ(PingCamera(), REMOTE_OK) << "the host still serves";
}

}  // namespace
}  // namespace quenby

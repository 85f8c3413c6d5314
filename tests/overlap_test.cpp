// Calls must not overlap; when two processes do it anyway, nothing crashes
// and every call still returns one of its documented codes.
#include "lib/QuenbyLib.h"
#include "tests/support/child_roles.h"
#include "tests/support/test_world.h"

#include <gtest/gtest.h>

namespace quenby {
namespace {

using testing::ChildProcess;
using testing::HostTest;

class Overlap : public HostTest {};

// Each caller is a "hammer" (child_roles.h): mixed calls, its exit status
// the count of results a function may never give.
TEST_F(Overlap, TwoProcessesAtOnceGetOnlyDocumentedResults) {
    host::ReleaseScript quick;
    quick.delayMs = 20;
    host_->SetRelease(quick);
    ChildProcess callers[2];
    for (ChildProcess& caller : callers) ASSERT_TRUE(testing::StartRole(caller, "hammer", {"150"}));
    for (ChildProcess& caller : callers) {
        int status = caller.Wait();
        ASSERT_NE(status, ChildProcess::kKilled) << "a caller crashed: " << caller.Errors();
        EXPECT_EQ(status, 0) << "undocumented results";
    }
    // (Busy when the last release is still being saved.)
    const RemoteResult ping = PingCamera();
    EXPECT_TRUE(ping == REMOTE_OK || ping == REMOTE_BUSY) << "the host still serves; the ping gave " << ping;
}

}  // namespace
}  // namespace quenby

// Several callers of one host at once: threads, processes and the real
// programs side by side. Whatever overlaps, every success must name a
// picture of its own that exists, every other answer must be "busy", and a
// caller that dies holding the call lock must hold up nobody.
#include "lib/QuenbyLib.h"
#include "lib/host_protocol.h"
#include "tests/support/child_roles.h"
#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/test_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quenby {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::HostTest;

struct Shot {
    int result = -1;
    std::string path;
};

// The rules for many callers' shots, against the number of pictures the
// host saved: each success a file of its own, the rest busy, and no
// picture that nobody was given.
void ExpectEachSuccessHasItsOwnPicture(const std::vector<Shot>& shots, int picturesSaved, int filedElsewhere = 0) {
    std::set<std::string> paths;
    int successes = 0;
    for (const Shot& shot : shots) {
        if (shot.result != REMOTE_OK) {
            EXPECT_EQ(shot.result, REMOTE_BUSY) << "a caller was told neither its picture nor busy";
            continue;
        }
        ++successes;
        EXPECT_TRUE(paths.insert(shot.path).second) << "two callers were given " << shot.path;
        EXPECT_TRUE(testing::IsJpeg(shot.path)) << "a success names no picture: " << shot.path;
    }
    EXPECT_GT(successes, 0);
    EXPECT_EQ(successes + filedElsewhere, picturesSaved) << "pictures and successes differ";
}

std::vector<Shot> ParseShots(const std::string& out) {
    std::vector<Shot> shots;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        Shot shot;
        std::size_t space = line.find(' ');
        shot.result = std::atoi(line.substr(0, space).c_str());
        if (space != std::string::npos) shot.path = line.substr(space + 1);
        shots.push_back(shot);
    }
    return shots;
}

class Overlap : public HostTest {
protected:
    void QuickReleases() {
        host::ReleaseScript quick;
        quick.delayMs = 20;
        host_->SetRelease(quick);
    }

    // A caller in a release that never ends, which holds the call lock
    // until it is killed.
    ::testing::AssertionResult StartHolderInARelease(ChildProcess& holder) {
        host::ReleaseScript never;
        never.end = host::ReleaseScript::End::Never;
        host_->SetRelease(never);
        if (!testing::StartRole(holder, "shooter", {"1"})) return ::testing::AssertionFailure() << "no holder";
        for (int i = 0; i < 500 && !HostReceived(CMD_RELEASE); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (HostReceived(CMD_RELEASE)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the holder's release never reached the host";
    }

    bool HostReceived(std::int32_t command) {
        std::vector<int> commands = testing::Commands(*host_);
        return std::find(commands.begin(), commands.end(), command) != commands.end();
    }
};

// Each caller is a "hammer" (child_roles.h): mixed calls, its exit status
// the count of results a function may never give.
TEST_F(Overlap, TwoProcessesAtOnceGetOnlyDocumentedResults) {
    QuickReleases();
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

TEST_F(Overlap, ThreadsOfOneProcessEachGetTheirOwnPicture) {
    QuickReleases();
    constexpr int kThreads = 3;
    constexpr int kShotsEach = 2;
    std::mutex mutex;
    std::vector<Shot> shots;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kShotsEach; ++i) {
                char path[QUENBYLIB_PATH_SIZE] = {};
                Shot shot;
                shot.result = ReleaseShutter(60, path, sizeof path);
                shot.path = path;
                std::lock_guard<std::mutex> lock(mutex);
                shots.push_back(shot);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    ExpectEachSuccessHasItsOwnPicture(shots, host_->PicturesSaved());
}

TEST_F(Overlap, ProcessesEachGetTheirOwnPicture) {
    QuickReleases();
    ChildProcess shooters[3];
    for (ChildProcess& shooter : shooters) ASSERT_TRUE(testing::StartRole(shooter, "shooter", {"2"}));
    std::vector<Shot> shots;
    for (ChildProcess& shooter : shooters) {
        ASSERT_EQ(shooter.Wait(), 0) << shooter.Errors();
        std::vector<Shot> mine = ParseShots(shooter.Output());
        EXPECT_EQ(mine.size(), 2u) << shooter.Output();
        shots.insert(shots.end(), mine.begin(), mine.end());
    }
    ExpectEachSuccessHasItsOwnPicture(shots, host_->PicturesSaved());
}

// A release that never ends holds the lock; the holder is then killed, as a
// crash would end it.
TEST_F(Overlap, AHolderThatDiesHoldsUpNobody) {
    ChildProcess holder;
    ASSERT_TRUE(StartHolderInARelease(holder));

    host_->ClearReceived();
    EXPECT_EQ(PingCamera(), REMOTE_BUSY) << "a call went ahead while a release was under way";
    EXPECT_TRUE(testing::Commands(*host_).empty()) << "a call that was refused the lock sent something";

    holder.Kill();
    PingCamera();
    EXPECT_TRUE(HostReceived(CMD_PING)) << "the dead holder's lock still keeps calls out";
}

// A text over its limit is refused as such even while the lock is taken:
// that answer needs no host.
TEST_F(Overlap, ATooLongTextIsRefusedAsSuchWhileTheLockIsTaken) {
    ChildProcess holder;
    ASSERT_TRUE(StartHolderInARelease(holder));
    EXPECT_EQ(SetOutputPath(std::string(261, 'd').c_str()), REMOTE_PATH_REFUSED);
    EXPECT_EQ(SetComment(std::string(256, 'c').c_str()), REMOTE_COMMENT_TOO_LONG);
    EXPECT_EQ(SetComment("fits"), REMOTE_BUSY);
    holder.Kill();
    PingCamera();  // takes the dead holder's lock over, and removes it when done
}

// ---- the programs side by side --------------------------------------------

std::string Quenby() { return testing::BuiltProgram(QUENBY_PATH, QUENBY_NAME); }
std::string Lapse() { return testing::BuiltProgram(QUENBY_LAPSE_PATH, QUENBY_LAPSE_NAME); }

// quenby --json prints one object; its result and path.
Shot ShotFromJson(const testing::ProgramResult& run) {
    static const std::regex result(R"re("result":(\d+))re");
    static const std::regex path(R"re("path":"((?:[^"\\]|\\.)*)")re");
    Shot shot;
    std::smatch m;
    if (std::regex_search(run.out, m, result)) shot.result = std::stoi(m[1]);
    if (std::regex_search(run.out, m, path)) shot.path = m[1];
    return shot;
}

// A time-lapse runs while two scripts shoot in a loop: every frame the
// lapse files and every path quenby prints must be a picture of its own.
TEST_F(Overlap, ScriptsShootWhileATimeLapseRuns) {
    host::ReleaseScript slow;
    slow.delayMs = 200;  // long enough for every caller to meet another's release
    host_->SetRelease(slow);
    testing::ScratchDir frames;
    ChildProcess lapse;
    const std::string pattern = (frames.path() / "frame-%04n.jpg").string();
    ASSERT_TRUE(lapse.Start(Lapse(), {"--every", "1", "--frames", "4", "--on-error", "continue", "--name", pattern}));
    std::mutex mutex;
    std::vector<Shot> shots;
    std::vector<std::thread> scripts;
    for (int s = 0; s < 2; ++s) {
        scripts.emplace_back([&] {
            for (int i = 0; i < 3; ++i) {
                testing::ProgramResult run = testing::RunProgram(Quenby(), {"--json", "shoot"});
                Shot shot = ShotFromJson(run);
                std::lock_guard<std::mutex> lock(mutex);
                EXPECT_EQ(shot.result, run.status) << run.out << run.err;
                shots.push_back(shot);
            }
        });
    }
    for (std::thread& script : scripts) script.join();
    ASSERT_NE(lapse.Wait(120'000), ChildProcess::kStillRunning);
    int filed = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(frames.path())) {
        EXPECT_TRUE(testing::IsJpeg(entry.path())) << entry.path();
        ++filed;
    }
    ExpectEachSuccessHasItsOwnPicture(shots, host_->PicturesSaved(), filed);
}

}  // namespace
}  // namespace quenby

// The operations every program beside QuenbyTest runs, and the one camera
// that serves them.
#include "common/library_camera.h"
#include "common/operations.h"
#include "tests/support/fake_clock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace quenby {
namespace {

using common::SettingsOutcome;
using common::SettingsRequest;

// Records each call; a call named in `refuse` answers with that code.
class RecordingCamera final : public common::RemoteCamera {
public:
    RemoteResult Ping() override { return Record("Ping"); }
    RemoteResult ReleaseShutter(int32_t, char* buffer, int32_t length) override {
        if (clock != nullptr) clock->Advance(releaseTakesMs);
        RemoteResult result = Record("ReleaseShutter");
        if (result == REMOTE_OK && length > 0) {
            std::strncpy(buffer, path.c_str(), static_cast<std::size_t>(length) - 1);
            buffer[length - 1] = '\0';
        }
        lengths.push_back(length);
        return result;
    }
    RemoteResult SetShutterAperture(int32_t shutter, int32_t aperture) override {
        return Record(shutter >= 0 ? "shutter " + std::to_string(shutter) : "aperture " + std::to_string(aperture));
    }
    RemoteResult SetComment(const char* comment) override { return Record(std::string("comment ") + comment); }
    RemoteResult SetOutputPath(const char* dir) override { return Record(std::string("output-dir ") + dir); }
    RemoteResult GetOutputPath(char*, int32_t) override { return Record("GetOutputPath"); }
    RemoteResult SetZoomPosition(int32_t) override { return Record("SetZoomPosition"); }

    std::map<std::string, RemoteResult> refuse;
    std::vector<std::string> calls;
    std::vector<int32_t> lengths;
    std::string path = "/pictures/IMG_0001.jpg";
    testing::FakeClock* clock = nullptr;
    std::int64_t releaseTakesMs = 0;

private:
    RemoteResult Record(const std::string& call) {
        calls.push_back(call);
        auto it = refuse.find(call);
        return it == refuse.end() ? REMOTE_OK : it->second;
    }
};

SettingsRequest Everything() {
    SettingsRequest request;
    request.outputDir = "/pictures";
    request.comment = "night";
    request.aperture = 2;
    request.shutter = 7;
    return request;
}

TEST(ApplySettings, GoInTheirOrderAndStopAtTheFirstRefusal) {
    struct Case {
        const char* name;
        std::map<std::string, RemoteResult> refuse;
        std::vector<std::string> calls;
        std::vector<std::string> applied;
        std::string failed;
        RemoteResult result;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"AllApplied", {}, {"shutter 7", "aperture 2", "comment night", "output-dir /pictures"},
         {"shutter", "aperture", "comment", "output-dir"}, "", REMOTE_OK, ""},
        {"ShutterRefused", {{"shutter 7", REMOTE_FAILED}}, {"shutter 7"}, {}, "shutter", REMOTE_FAILED,
         "cannot set the shutter speed: the host refused it"},
        {"CommentRefused", {{"comment night", REMOTE_BUSY}}, {"shutter 7", "aperture 2", "comment night"},
         {"shutter", "aperture"}, "comment", REMOTE_BUSY, "cannot set the comment: the camera is busy"},
        {"DirectoryRefused", {{"output-dir /pictures", REMOTE_PATH_REFUSED}},
         {"shutter 7", "aperture 2", "comment night", "output-dir /pictures"},
         {"shutter", "aperture", "comment"}, "output-dir", REMOTE_PATH_REFUSED,
         "the host refused the output directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingCamera camera;
        camera.refuse = c.refuse;
        SettingsOutcome outcome = common::ApplySettings(camera, Everything());
        EXPECT_EQ(camera.calls, c.calls);
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.applied, c.applied);
        EXPECT_EQ(outcome.failed, c.failed);
        EXPECT_EQ(outcome.refusal, c.refusal);
    }
}

TEST(ApplySettings, OnlyWhatWasAsked) {
    RecordingCamera camera;
    SettingsRequest request;
    request.aperture = 0;
    SettingsOutcome outcome = common::ApplySettings(camera, request);
    EXPECT_EQ(camera.calls, std::vector<std::string>{"aperture 0"});
    EXPECT_EQ(outcome.applied, std::vector<std::string>{"aperture"});
    EXPECT_TRUE(SettingsRequest{}.Empty());
    EXPECT_FALSE(request.Empty());
}

TEST(CheckSettingLengths, RefusesWhatTheLibraryWouldBeforeAnythingIsApplied) {
    struct Case {
        std::size_t comment, directory;
        RemoteResult result;
        std::string failed, refusal;
    };
    const std::string tooLongDir = "the output directory is longer than " +
                                   std::to_string(QUENBYLIB_OUTPUT_PATH_MAX) + " bytes (" +
                                   std::to_string(QUENBYLIB_OUTPUT_PATH_MAX + 1) + ")";
    const std::vector<Case> cases = {
        {QUENBYLIB_COMMENT_MAX, QUENBYLIB_OUTPUT_PATH_MAX, REMOTE_OK, "", ""},
        {QUENBYLIB_COMMENT_MAX + 1, 1, REMOTE_COMMENT_TOO_LONG, "comment",
         "the comment is longer than " + std::to_string(QUENBYLIB_COMMENT_MAX) + " bytes"},
        {1, QUENBYLIB_OUTPUT_PATH_MAX + 1, REMOTE_PATH_REFUSED, "output-dir", tooLongDir},
        // Both too long: the comment comes first, as when they are applied.
        {QUENBYLIB_COMMENT_MAX + 1, QUENBYLIB_OUTPUT_PATH_MAX + 1, REMOTE_COMMENT_TOO_LONG, "comment",
         "the comment is longer than " + std::to_string(QUENBYLIB_COMMENT_MAX) + " bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.comment) + " " + std::to_string(c.directory));
        SettingsRequest request;
        request.comment = std::string(c.comment, 'c');
        request.outputDir = std::string(c.directory, 'd');
        SettingsOutcome outcome = common::CheckSettingLengths(request);
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.failed, c.failed);
        EXPECT_EQ(outcome.refusal, c.refusal);
        EXPECT_TRUE(outcome.applied.empty());
    }
}

TEST(TakePicture, ThePathComesBackWholeOrTheShotIsCardOnly) {
    RecordingCamera camera;
    camera.path = std::string(QUENBYLIB_PATH_SIZE - 1, 'p');
    testing::FakeClock clock;
    common::Shot shot = common::TakePicture(camera, 5, clock);
    EXPECT_EQ(shot.result, REMOTE_OK);
    EXPECT_EQ(shot.path, camera.path);
    EXPECT_FALSE(shot.CardOnly());
    EXPECT_EQ(camera.lengths, std::vector<int32_t>{QUENBYLIB_PATH_SIZE});

    camera.path.clear();
    EXPECT_TRUE(common::TakePicture(camera, 5, clock).CardOnly());

    camera.refuse["ReleaseShutter"] = REMOTE_NO_CAMERA;
    shot = common::TakePicture(camera, 5, clock);
    EXPECT_EQ(shot.result, REMOTE_NO_CAMERA);
    EXPECT_EQ(shot.call, common::Call::Release);
    EXPECT_FALSE(shot.CardOnly());
}

// The library says REMOTE_FAILED for each; the time the call took and a
// look at the host afterwards tell them apart.
TEST(TakePicture, AnUnsavedReleaseSaysWhoseDoingItWas) {
    struct Case {
        const char* name;
        std::int32_t timeout;
        std::int64_t takesMs;
        RemoteResult pingAfter;
        common::Unsaved unsaved;
        std::string words;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"RanOut", 5, 5600, REMOTE_OK, common::Unsaved::NotInTime, "the picture was not saved in time",
         {"ReleaseShutter", "Ping"}},
        {"RanOutHostBusy", 5, 5000, REMOTE_BUSY, common::Unsaved::NotInTime, "the picture was not saved in time",
         {"ReleaseShutter", "Ping"}},
        {"HostEndedIt", 5, 600, REMOTE_OK, common::Unsaved::HostGaveUp, "the host did not save the picture",
         {"ReleaseShutter"}},
        {"HostEndedItJustBeforeTheEnd", 60, 59999, REMOTE_OK, common::Unsaved::HostGaveUp,
         "the host did not save the picture", {"ReleaseShutter"}},
        {"HostDied", 5, 5600, REMOTE_NOT_RUNNING, common::Unsaved::HostStopped,
         "the host stopped during the release", {"ReleaseShutter", "Ping"}},
        // Below 0 the library waits its longest.
        {"DefaultWait", -1, 5600, REMOTE_OK, common::Unsaved::HostGaveUp, "the host did not save the picture",
         {"ReleaseShutter"}},
        // No wait at all: the release never had the time to be saved.
        {"NoWait", 0, 0, REMOTE_OK, common::Unsaved::NotInTime, "the picture was not saved in time",
         {"ReleaseShutter", "Ping"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakeClock clock;
        RecordingCamera camera;
        camera.clock = &clock;
        camera.releaseTakesMs = c.takesMs;
        camera.refuse = {{"ReleaseShutter", REMOTE_FAILED}, {"Ping", c.pingAfter}};
        common::Shot shot = common::TakePicture(camera, c.timeout, clock);
        EXPECT_EQ(shot.result, REMOTE_FAILED);
        EXPECT_EQ(shot.unsaved, c.unsaved);
        EXPECT_EQ(common::ShotFailure(shot), c.words);
        EXPECT_EQ(camera.calls, c.calls);
    }
}

TEST(Diagnose, LooksWhereTheHostShouldBeOnlyWhenItIsNotRunning) {
    int looks = 0;
    common::NamespaceLook look = [&looks] {
        ++looks;
        base::NamespaceReport report;
        report.where = "/run/user/1000/quenby";
        report.why = "XDG_RUNTIME_DIR is set";
        return report;
    };
    EXPECT_TRUE(common::Diagnose(REMOTE_BUSY, look).whereLooked.empty());
    EXPECT_EQ(looks, 0);
    common::Diagnosed diagnosed = common::Diagnose(REMOTE_NOT_RUNNING, look);
    EXPECT_EQ(looks, 1);
    ASSERT_FALSE(diagnosed.whereLooked.empty());
    EXPECT_NE(diagnosed.whereLooked.front().find("/run/user/1000/quenby"), std::string::npos);
}

int releases = 0;
RemoteResult QUENBY_CALL CountedRelease(int32_t, char* buffer, int32_t length) {
    ++releases;
    if (length > 0) buffer[0] = '\0';
    return REMOTE_NO_CAMERA;
}

TEST(LibraryCamera, MakesOnlyTheCallsItWasGivenAndRefusesTheRest) {
    common::LibraryCalls calls;
    calls.releaseShutter = CountedRelease;
    common::LibraryCamera camera(calls);
    char buffer[16];
    releases = 0;
    EXPECT_EQ(camera.ReleaseShutter(1, buffer, sizeof buffer), REMOTE_NO_CAMERA);
    EXPECT_EQ(releases, 1);
    // Not bound: not carried out, and nothing reaches the library.
    EXPECT_EQ(camera.Ping(), REMOTE_FAILED);
    EXPECT_EQ(camera.SetZoomPosition(3), REMOTE_FAILED);
    EXPECT_EQ(camera.SetComment("x"), REMOTE_FAILED);
    EXPECT_EQ(releases, 1);
}

}  // namespace
}  // namespace quenby

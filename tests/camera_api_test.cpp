// The seven calls, through their exported names, against the simulator.
#include "lib/QuenbyLib.h"
#include "lib/camera_api.h"
#include "lib/host_protocol.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_world.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace quenby {
namespace {

using host::ReleaseScript;
using testing::Commands;
using testing::HostTest;
using testing::IsolatedNamespace;

// These four strings sit on both sides of the two length limits: the longest text each call still
// sends and one byte more. Tests that want some other result use the longest one, so that length
// cannot be the cause of what they see.
const std::string kLongestDir(QUENBYLIB_OUTPUT_PATH_MAX, 'p');
const std::string kDirTooLong(QUENBYLIB_OUTPUT_PATH_MAX + 1, 'p');
const std::string kLongestComment(QUENBYLIB_COMMENT_MAX, 'c');
const std::string kCommentTooLong(QUENBYLIB_COMMENT_MAX + 1, 'c');

// The text arguments have the longest allowed length, so the result can come from the absent host
// alone. The pair (-1, -1) would be REMOTE_FAILED with a ready host, but here the missing host
// outranks it. The buffer keeps its text through both calls that could fill it, and the empty
// namespace shows that looking for a host creates nothing that stays behind.
TEST(CameraApiWithoutHost, EveryCallSaysNotRunningAndLeavesNothing) {
    IsolatedNamespace world;
    char buffer[16] = "untouched";
    EXPECT_EQ(PingCamera(), REMOTE_NOT_RUNNING);
    EXPECT_EQ(ReleaseShutter(60, buffer, sizeof buffer), REMOTE_NOT_RUNNING);
    EXPECT_EQ(SetZoomPosition(3), REMOTE_NOT_RUNNING);
    EXPECT_EQ(SetShutterAperture(1, 1), REMOTE_NOT_RUNNING);
    EXPECT_EQ(SetShutterAperture(-1, -1), REMOTE_NOT_RUNNING);
    EXPECT_EQ(SetOutputPath(kLongestDir.c_str()), REMOTE_NOT_RUNNING);
    EXPECT_EQ(GetOutputPath(buffer, sizeof buffer), REMOTE_NOT_RUNNING);
    EXPECT_EQ(SetComment(kLongestComment.c_str()), REMOTE_NOT_RUNNING);
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_TRUE(world.Entries().empty());
}

// The result for a text that is too long outranks REMOTE_NOT_RUNNING. With a host present the ping
// still goes out, as the later tests show by the recorded commands; its answer just does not
// decide the result.
TEST(CameraApiWithoutHost, LengthRefusalsComeFirst) {
    IsolatedNamespace world;
    EXPECT_EQ(SetOutputPath(kDirTooLong.c_str()), REMOTE_PATH_REFUSED);
    EXPECT_EQ(SetComment(kCommentTooLong.c_str()), REMOTE_COMMENT_TOO_LONG);
    EXPECT_TRUE(world.Entries().empty());
}

// A null path shares the result of a path that is too long, while a null comment gets the general
// REMOTE_FAILED and not REMOTE_COMMENT_TOO_LONG. Both outrank the missing host, as the length
// refusals do.
TEST(CameraApiWithoutHost, NullStringsAreRefusedNotRead) {
    IsolatedNamespace world;
    EXPECT_EQ(SetOutputPath(nullptr), REMOTE_PATH_REFUSED);
    EXPECT_EQ(SetComment(nullptr), REMOTE_FAILED);
}

class CameraApiTest : public HostTest {};

// Three replies have a result of their own. The other rows, among them replies that mean something
// to other commands, a negative number and a large one, must fall to REMOTE_NOT_RUNNING, so a new
// host status is not taken for a ready camera by accident.
TEST_F(CameraApiTest, PingMapsEveryReply) {
    struct Case {
        std::int32_t reply;
        RemoteResult expected;
    };
    const Case cases[] = {
        {HOST_READY, REMOTE_OK},          {HOST_NO_CAMERA, REMOTE_NO_CAMERA}, {HOST_BUSY, REMOTE_BUSY},
        {HOST_NO_REPLY, REMOTE_NOT_RUNNING}, {HOST_CAPTURING, REMOTE_NOT_RUNNING},
        {HOST_IMAGE_SAVED, REMOTE_NOT_RUNNING}, {HOST_ACCEPTED, REMOTE_NOT_RUNNING}, {-3, REMOTE_NOT_RUNNING},
        {1000, REMOTE_NOT_RUNNING},
    };
    for (const Case& c : cases) {
        host_->SetPingReply(c.reply);
        EXPECT_EQ(PingCamera(), c.expected) << "reply " << c.reply;
    }
}

// Which calls go on after which ping result, and what they then return.
struct GoOnCase {
    // This must match one of the strings that Call compares with, since it selects the function to
    // run as well as naming the row.
    const char* name;
    std::int32_t pingReply;
    RemoteResult expected;
    std::vector<int> commands;  // all the host receives, the ping included
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter in
// its messages, so it has to stay in the namespace of GoOnCase.
void PrintTo(const GoOnCase& c, std::ostream* os) { *os << c.name << " after ping reply " << c.pingReply; }

class GoOnTable : public HostTest, public ::testing::WithParamInterface<GoOnCase> {};

// Turns a name from a table into a call with fixed arguments, so one test body can cover several
// functions. The text written to the local buffer is dropped and only the result goes back. An
// unknown name falls through to -1. PingCamera is not known here, so a caller that wants it must
// call it directly.
RemoteResult Call(const std::string& name, const std::string& dir) {
    char buffer[260];
    if (name == "ReleaseShutter") return ReleaseShutter(5, buffer, sizeof buffer);
    if (name == "SetZoomPosition") return SetZoomPosition(2);
    if (name == "SetShutterAperture") return SetShutterAperture(3, 4);
    if (name == "SetOutputPath") return SetOutputPath(dir.c_str());
    if (name == "GetOutputPath") return GetOutputPath(buffer, sizeof buffer);
    if (name == "SetComment") return SetComment("a comment");
    return -1;
}

// The reply is scripted before the call, and the host's record is then compared whole. A command
// sent after a ping that should have stopped the call fails the test even when the result is
// right. The directory passed on is a real one, because the host refuses a path that does not
// exist.
TEST_P(GoOnTable, FollowsThePingResult) {
    const GoOnCase& c = GetParam();
    host_->SetPingReply(c.pingReply);
    EXPECT_EQ(Call(c.name, pictures_.str()), c.expected);
    EXPECT_EQ(Commands(*host_), c.commands);
}

constexpr int P = CMD_PING;
// Each call has four rows: ready, no camera, busy, and 77 for a reply that the ping does not map.
// A missing camera stops the release, zoom and shutter calls but not the path and comment calls,
// and a busy one stops all but GetOutputPath. SetZoomPosition fails even when the camera is ready,
// with just the ping sent. SetShutterAperture gets two usable values and sends the shutter alone.
const GoOnCase kGoOn[] = {
    {"ReleaseShutter", HOST_READY, REMOTE_OK, {P, CMD_RELEASE}},
    {"ReleaseShutter", HOST_NO_CAMERA, REMOTE_NO_CAMERA, {P}},
    {"ReleaseShutter", HOST_BUSY, REMOTE_BUSY, {P}},
    {"ReleaseShutter", 77, REMOTE_NOT_RUNNING, {P}},
    {"SetZoomPosition", HOST_READY, REMOTE_FAILED, {P}},
    {"SetZoomPosition", HOST_NO_CAMERA, REMOTE_NO_CAMERA, {P}},
    {"SetZoomPosition", HOST_BUSY, REMOTE_BUSY, {P}},
    {"SetZoomPosition", 77, REMOTE_NOT_RUNNING, {P}},
    {"SetShutterAperture", HOST_READY, REMOTE_OK, {P, CMD_SET_SHUTTER}},
    {"SetShutterAperture", HOST_NO_CAMERA, REMOTE_NO_CAMERA, {P}},
    {"SetShutterAperture", HOST_BUSY, REMOTE_BUSY, {P}},
    {"SetShutterAperture", 77, REMOTE_NOT_RUNNING, {P}},
    {"SetOutputPath", HOST_READY, REMOTE_OK, {P, CMD_SET_OUTPUT_PATH}},
    {"SetOutputPath", HOST_NO_CAMERA, REMOTE_OK, {P, CMD_SET_OUTPUT_PATH}},
    {"SetOutputPath", HOST_BUSY, REMOTE_BUSY, {P}},
    {"SetOutputPath", 77, REMOTE_NOT_RUNNING, {P}},
    {"GetOutputPath", HOST_READY, REMOTE_OK, {P, CMD_GET_OUTPUT_PATH}},
    {"GetOutputPath", HOST_NO_CAMERA, REMOTE_OK, {P, CMD_GET_OUTPUT_PATH}},
    {"GetOutputPath", HOST_BUSY, REMOTE_OK, {P, CMD_GET_OUTPUT_PATH}},
    {"GetOutputPath", 77, REMOTE_NOT_RUNNING, {P}},
    {"SetComment", HOST_READY, REMOTE_OK, {P, CMD_SET_COMMENT}},
    {"SetComment", HOST_NO_CAMERA, REMOTE_OK, {P, CMD_SET_COMMENT}},
    {"SetComment", HOST_BUSY, REMOTE_BUSY, {P}},
    {"SetComment", 77, REMOTE_NOT_RUNNING, {P}},
};

INSTANTIATE_TEST_SUITE_P(Calls, GoOnTable, ::testing::ValuesIn(kGoOn),
                         [](const ::testing::TestParamInfo<GoOnCase>& param) {
                             // Test names must be unique within the suite, and each function name
                             // fills four rows, so the row's index is added: the first zoom row
                             // becomes SetZoomPosition_4.
                             return std::string(param.param.name) + "_" + std::to_string(param.index);
                         });

// The shutter value wins whenever it is not negative, and the aperture is sent when the shutter is
// negative. So (5, 7) sends shutter 5 and drops the 7, (-1, 7) sends aperture 7, and (0, -1) sends
// shutter 0, because zero is a real step and not a sign for "leave alone".
TEST_F(CameraApiTest, ShutterApertureSetsOneValuePerCall) {
    EXPECT_EQ(SetShutterAperture(5, 7), REMOTE_OK);
    EXPECT_EQ(SetShutterAperture(-1, 7), REMOTE_OK);
    EXPECT_EQ(SetShutterAperture(0, -1), REMOTE_OK);
    auto received = host_->Received();
    // Each of the three calls sends a ping and then one setting, so the settings stand at the odd
    // indices 1, 3 and 5.
    ASSERT_EQ(received.size(), 6u);
    EXPECT_EQ(received[1].command, CMD_SET_SHUTTER);
    EXPECT_EQ(received[1].value, 5);
    EXPECT_EQ(received[3].command, CMD_SET_APERTURE);
    EXPECT_EQ(received[3].value, 7);
    EXPECT_EQ(received[5].command, CMD_SET_SHUTTER);
    EXPECT_EQ(received[5].value, 0);
}

TEST_F(CameraApiTest, ShutterApertureFailures) {
    EXPECT_EQ(SetShutterAperture(-1, -5), REMOTE_FAILED);
    // This has to be checked before the next calls, since the host's record keeps growing until it
    // is cleared.
    EXPECT_EQ(Commands(*host_), std::vector<int>{CMD_PING}) << "both negative sends only the ping";
    EXPECT_EQ(SetShutterAperture(999, -1), REMOTE_FAILED) << "a step off the host's scale";
    EXPECT_EQ(SetShutterAperture(-1, 999), REMOTE_FAILED);
}

// A path can be refused by the library for its length or by the host because it is no directory,
// and both give REMOTE_PATH_REFUSED. The record of commands tells them apart: a path of the
// longest length is sent after the ping, while one byte more leaves the ping alone in the record.
TEST_F(CameraApiTest, OutputPathRoundTripAndRefusals) {
    EXPECT_EQ(SetOutputPath(pictures_.str().c_str()), REMOTE_OK);
    char buffer[260];
    ASSERT_EQ(GetOutputPath(buffer, sizeof buffer), REMOTE_OK);
    EXPECT_EQ(buffer, pictures_.str());

    EXPECT_EQ(SetOutputPath("/no/such/directory"), REMOTE_PATH_REFUSED) << "refused by the host";
    // Clears what the earlier calls left, so the count of two below covers this one call: its ping
    // and the path.
    host_->ClearReceived();
    EXPECT_EQ(SetOutputPath(kLongestDir.c_str()), REMOTE_PATH_REFUSED);
    auto received = host_->Received();
    ASSERT_EQ(received.size(), 2u) << "260 bytes are sent";
    EXPECT_EQ(received[1].text, kLongestDir);
    host_->ClearReceived();
    EXPECT_EQ(SetOutputPath(kDirTooLong.c_str()), REMOTE_PATH_REFUSED);
    EXPECT_EQ(Commands(*host_), std::vector<int>{CMD_PING});
}

// Follows a comment through its three hurdles: the length, the ping's answer and the host's reply
// to the comment itself. The reply set for the ping and the one set for CMD_SET_COMMENT both stay
// in force until they are replaced, so the order of the lines matters.
TEST_F(CameraApiTest, CommentLimitsAndRefusal) {
    EXPECT_EQ(SetComment(kLongestComment.c_str()), REMOTE_OK);
    EXPECT_EQ(host_->Received().back().text, kLongestComment);
    host_->ClearReceived();
    EXPECT_EQ(SetComment(kCommentTooLong.c_str()), REMOTE_COMMENT_TOO_LONG);
    EXPECT_EQ(Commands(*host_), std::vector<int>{CMD_PING});
    host_->SetPingReply(HOST_BUSY);
    EXPECT_EQ(SetComment(kCommentTooLong.c_str()), REMOTE_COMMENT_TOO_LONG) << "length before the busy camera";
    host_->SetPingReply(HOST_READY);
    // HOST_BUSY as the answer to the comment, not to the ping, gives REMOTE_FAILED: past the ping,
    // an answer other than acceptance is a plain failure. The empty comment shares this fate and
    // then succeeds once the host accepts, so it is sent like any other text and not dropped
    // early.
    host_->SetReply(CMD_SET_COMMENT, HOST_BUSY);
    EXPECT_EQ(SetComment("refused"), REMOTE_FAILED);
    EXPECT_EQ(SetComment(""), REMOTE_FAILED);
    host_->SetReply(CMD_SET_COMMENT, HOST_ACCEPTED);
    EXPECT_EQ(SetComment(""), REMOTE_OK);
}

TEST_F(CameraApiTest, GetOutputPathCopyOut) {
    // The added name of 40 characters makes the path longer than the 10 bytes offered below,
    // wherever the scratch directory lies, so the cut is certain to happen.
    std::string dir = pictures_.str() + "/" + std::string(40, 'd');
    std::filesystem::create_directory(dir);
    ASSERT_EQ(SetOutputPath(dir.c_str()), REMOTE_OK);

    char buffer[64];
    std::memset(buffer, 'x', sizeof buffer);
    // A length of 10 leaves room for 9 characters and the NUL at index 9. Index 10 is the first
    // byte the call may not touch.
    ASSERT_EQ(GetOutputPath(buffer, 10), REMOTE_OK);
    EXPECT_EQ(std::string(buffer), dir.substr(0, 9)) << "cut to length - 1";
    EXPECT_EQ(buffer[10], 'x') << "nothing past the length";

    std::memset(buffer, 'x', sizeof buffer);
    ASSERT_EQ(GetOutputPath(buffer, 1), REMOTE_OK);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], 'x');

    std::memset(buffer, 'x', sizeof buffer);
    // With no room even for a NUL, or no buffer at all, the call still asks the host and reports
    // success, and it writes nothing. The 'x' checked below shows that the buffer was left alone.
    EXPECT_EQ(GetOutputPath(buffer, 0), REMOTE_OK);
    EXPECT_EQ(GetOutputPath(buffer, -4), REMOTE_OK);
    EXPECT_EQ(GetOutputPath(nullptr, 64), REMOTE_OK);
    EXPECT_EQ(buffer[0], 'x');

    // HOST_READY is a success for the ping but not for this command, so the call fails and must
    // not copy out any text.
    host_->SetReply(CMD_GET_OUTPUT_PATH, HOST_READY);
    EXPECT_EQ(GetOutputPath(buffer, sizeof buffer), REMOTE_FAILED);
    EXPECT_EQ(buffer[0], 'x') << "untouched on failure";
}

TEST_F(CameraApiTest, ReleaseSavesARealPicture) {
    char path[260];
    // The fill makes the NUL check below mean something: without it, bytes that the call never
    // wrote could be zero by chance.
    std::memset(path, 'x', sizeof path);
    ASSERT_EQ(ReleaseShutter(60, path, sizeof path), REMOTE_OK);
    std::size_t length = std::strlen(path);
    // A successful release fills the buffer to its end with NULs, not just one after the path, so
    // a caller finds no leftovers behind the text.
    for (std::size_t i = length; i < sizeof path; ++i) ASSERT_EQ(path[i], '\0') << "NUL fill at " << i;
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << path;
    unsigned char head[2] = {};
    file.read(reinterpret_cast<char*>(head), 2);
    // A JPEG file starts with the bytes FF D8, so these two show that the path names picture data
    // and not just some file that exists.
    EXPECT_EQ(head[0], 0xFF);
    EXPECT_EQ(head[1], 0xD8);
    EXPECT_EQ(std::filesystem::path(path).parent_path(), pictures_.path());
}

struct ReleaseCase {
    const char* name;
    ReleaseScript script;
    std::int32_t releaseReply;  // 0: the host's own
    std::int32_t timeout;
    RemoteResult expected;
    std::string expectedPath;  // checked when expected is REMOTE_OK; "*" = any non-empty
};

void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.name; }

class ReleaseTable : public HostTest, public ::testing::WithParamInterface<ReleaseCase> {};

// Keeps the tables down to what differs. The 50 ms delay leaves a short gap before the scripted
// end. Status and text matter just for the ends that use them, so the other rows leave them out.
ReleaseScript Script(ReleaseScript::End end, std::int32_t status = 0, std::string text = {}) {
    ReleaseScript s;
    s.end = end;
    s.delayMs = 50;
    s.status = status;
    s.text = std::move(text);
    return s;
}

// Script and reply must be in place before the release starts. The 'x' fill separates two outcomes
// that look alike otherwise: a success with an empty path writes a NUL over the first byte, while
// a failure leaves the 'x' there.
TEST_P(ReleaseTable, Outcome) {
    const ReleaseCase& c = GetParam();
    host_->SetRelease(c.script);
    // Zero means that no reply is scripted, so a row cannot ask for a scripted reply of 0.
    if (c.releaseReply != 0) host_->SetReply(CMD_RELEASE, c.releaseReply);
    char path[260];
    std::memset(path, 'x', sizeof path);
    EXPECT_EQ(ReleaseShutter(c.timeout, path, sizeof path), c.expected);
    if (c.expected != REMOTE_OK) {
        EXPECT_EQ(path[0], 'x') << "buffer untouched on failure";
    } else if (c.expectedPath == "*") {
        EXPECT_GT(std::strlen(path), 0u);
    } else {
        EXPECT_EQ(std::string(path), c.expectedPath);
    }
}

using End = ReleaseScript::End;
// Once the release is under way, a status other than saved ends in REMOTE_FAILED, busy included;
// REMOTE_BUSY comes from the ping alone. HOST_ACCEPTED, which is success for a setting, counts as
// a refusal here, and HOST_IMAGE_SAVED as the direct reply is success. In the two cut rows the
// 260-byte buffer holds 259 characters and the NUL.
const ReleaseCase kReleases[] = {
    {"Saved", Script(End::SaveFile), 0, 60, REMOTE_OK, "*"},
    {"CardOnly", Script(End::EmptyPath), 0, 60, REMOTE_OK, ""},
    {"RefusedAccepted", Script(End::SaveFile), HOST_ACCEPTED, 60, REMOTE_RELEASE_REFUSED, ""},
    // Saved before the send returned (a slower window held the broadcast).
    {"SavedBeforeTheSendReturned", Script(End::SaveFile), HOST_IMAGE_SAVED, 60, REMOTE_OK, ""},
    {"BusyMidWait", Script(End::WriteStatus, HOST_BUSY), 0, 60, REMOTE_FAILED, ""},
    {"ZeroMidWait", Script(End::WriteStatus, 0), 0, 60, REMOTE_FAILED, ""},
    {"NeverSavedShortTimeout", Script(End::Never), 0, 1, REMOTE_FAILED, ""},
    {"LongPathCut", Script(End::ReportText, 0, std::string(767, 'L')), 0, 60, REMOTE_OK, std::string(259, 'L')},
    {"TextWithoutNulCut", Script(End::TextWithoutNul), 0, 60, REMOTE_OK, std::string(259, 'A')},
};

INSTANTIATE_TEST_SUITE_P(Release, ReleaseTable, ::testing::ValuesIn(kReleases),
                         [](const ::testing::TestParamInfo<ReleaseCase>& param) { return param.param.name; });

// A host whose handler takes 6 s over a command it carries out, past the
// hung bound of 5 s: it is heard out when the wait allows it, and a wait
// that ends first is never read as its refusal.
struct SlowCase {
    const char* name;
    std::int32_t command;
    std::int32_t timeout;  // a release's
    RemoteResult expected;
};

void PrintTo(const SlowCase& c, std::ostream* os) { *os << c.name; }

constexpr int kSlowHandlerMs = 6000;

class SlowHost : public HostTest, public ::testing::WithParamInterface<SlowCase> {};

// The delay applies to one command, so the ping before it is answered promptly and the call gets
// as far as the slow step. Both branches then check the result, and for a success also that the
// call really stayed until the handler was done.
TEST_P(SlowHost, IsHeardOutOrNotTakenForARefusal) {
    const SlowCase& c = GetParam();
    host_->SetRelease(Script(End::SaveFile));
    host_->SetHandlerDelay(c.command, kSlowHandlerMs);
    char path[260];
    std::memset(path, 'x', sizeof path);
    const auto start = std::chrono::steady_clock::now();
    if (c.command == CMD_RELEASE) {
        EXPECT_EQ(ReleaseShutter(c.timeout, path, sizeof path), c.expected);
    } else {
        ASSERT_EQ(c.command, CMD_SET_OUTPUT_PATH);
        // The directory must exist before the call, or the host would refuse the path and the
        // result would say nothing about slowness.
        ASSERT_TRUE(std::filesystem::create_directory(pictures_.path() / "slow"));
        EXPECT_EQ(SetOutputPath((pictures_.path() / "slow").string().c_str()), c.expected);
        EXPECT_EQ(std::filesystem::path(host_->OutputDir()), pictures_.path() / "slow") << "it was carried out";
    }
    // The lower bound allows 100 ms of slack, so 5.9 s is enough. A call that returned early with
    // a success it had not heard would fail here.
    if (c.expected == REMOTE_OK) {
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kSlowHandlerMs - 100))
            << "heard out";
    }
    if (c.command != CMD_RELEASE) return;
    if (c.expected == REMOTE_OK) {
        EXPECT_EQ(std::filesystem::path(path).parent_path(), pictures_.path());
        EXPECT_EQ(host_->PicturesSaved(), 1);
        return;
    }
    EXPECT_EQ(path[0], 'x') << "buffer untouched on failure";
    // The host goes on with the release it was still answering.
    for (int i = 0; i < 200 && host_->PicturesSaved() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(host_->PicturesSaved(), 1) << "the host did take the picture";
}

// The time-outs lie on both sides of the 6 s handler: 10 s leaves time to hear it out, 2 s does
// not. The 0 in the last row is not used, because SetOutputPath takes no time-out.
const SlowCase kSlowCases[] = {
    {"ReleaseWithinItsTimeout", CMD_RELEASE, 10, REMOTE_OK},
    // The send waits the hung bound at least: not saved in time.
    {"ReleasePastAShortTimeout", CMD_RELEASE, 2, REMOTE_FAILED},
    {"NewOutputDirectory", CMD_SET_OUTPUT_PATH, 0, REMOTE_OK},
};

INSTANTIATE_TEST_SUITE_P(Handler, SlowHost, ::testing::ValuesIn(kSlowCases),
                         [](const ::testing::TestParamInfo<SlowCase>& param) { return param.param.name; });

// A caller that gave up waiting for a picture (a time-out of 0 against a
// slow save) and releases again at once must hear that the camera is busy,
// not be handed the first release's picture as a picture of its own.
TEST_F(CameraApiTest, ACameraStillSavingTurnsTheNextReleaseAwayAsBusy) {
    // A manual release stays under way until the test calls CompleteRelease, so the camera is busy
    // for as long as the test needs, whatever the speed of the machine.
    ReleaseScript manual;
    manual.manual = true;
    host_->SetRelease(manual);
    char path[260] = "untouched";
    EXPECT_EQ(ReleaseShutter(0, path, sizeof path), REMOTE_FAILED);
    EXPECT_EQ(PingCamera(), REMOTE_BUSY);
    EXPECT_EQ(ReleaseShutter(1, path, sizeof path), REMOTE_BUSY);
    EXPECT_STREQ(path, "untouched");
    EXPECT_EQ(Commands(*host_), (std::vector<int>{CMD_PING, CMD_RELEASE, CMD_PING, CMD_PING}))
        << "no second release reaches the host";

    ASSERT_TRUE(host_->CompleteRelease());
    EXPECT_EQ(PingCamera(), REMOTE_OK) << "ready again once the picture is saved";
    // The manual script must be replaced first, or this release too would wait for a
    // CompleteRelease that does not come.
    host_->SetRelease(Script(End::SaveFile));
    ASSERT_EQ(ReleaseShutter(60, path, sizeof path), REMOTE_OK);
    EXPECT_EQ(host_->PicturesSaved(), 2) << "one picture for each release";
}

// What a test scripts for the ping is what the ping gets, a release under
// way or not; the host's own answer returns when the script runs out.
TEST_F(CameraApiTest, ScriptedPingRepliesHoldWhileAReleaseIsUnderWay) {
    ReleaseScript manual;
    manual.manual = true;
    host_->SetRelease(manual);
    char path[260];
    ASSERT_EQ(ReleaseShutter(0, path, sizeof path), REMOTE_FAILED);
    // A queued reply serves one ping and is then used up, so the second ping gets the busy answer
    // of the release still under way. The reply set further down outranks that answer too,
    // although the release has not been completed.
    host_->QueuePingReplies({HOST_NO_CAMERA});
    EXPECT_EQ(PingCamera(), REMOTE_NO_CAMERA);
    EXPECT_EQ(PingCamera(), REMOTE_BUSY) << "the host's own answer";
    host_->SetPingReply(HOST_READY);
    EXPECT_EQ(PingCamera(), REMOTE_OK);
}

// The buffer is far larger than the text field, so the field's size has to end the text. The table
// row TextWithoutNulCut covers the opposite case, where the buffer is the smaller one.
TEST_F(CameraApiTest, TextWithoutNulIsReadNoFurtherThanTheField) {
    host_->SetRelease(Script(End::TextWithoutNul));
    std::vector<char> big(2048, 'x');
    ASSERT_EQ(ReleaseShutter(60, big.data(), static_cast<std::int32_t>(big.size())), REMOTE_OK);
    EXPECT_EQ(std::strlen(big.data()), kTextSize);
    for (std::size_t i = kTextSize; i < big.size(); ++i) ASSERT_EQ(big[i], '\0');
}

using testing::FakeClock;

// Fixture for the wait itself. Time comes from a FakeClock, so a wait of 60 s costs no real time,
// and the picture is saved at the exact sleep or read that a test chooses.
class ReleaseWait : public HostTest {
protected:
    void SetUp() override {
        // The base set-up has to run first, because the lines after it use host_.
        HostTest::SetUp();
        ReleaseScript manual;
        manual.manual = true;
        host_->SetRelease(manual);
        // These release again while an earlier release, given up on, is
        // still under way: the camera is scripted as ready throughout.
        host_->SetPingReply(HOST_READY);
    }
    char path_[260] = {};
};

// A time-out below 0 or above 60 is replaced by 60 s, so -1 is neither "do not wait" nor "wait for
// ever". The polls are 500 ms apart: 120 sleeps make 60,000 ms. The valid 60 is in the list to
// show that it behaves the same.
TEST_F(ReleaseWait, OutOfRangeTimeoutsWaitSixtySeconds) {
    for (std::int32_t timeout : {-1, 61, 600, std::numeric_limits<std::int32_t>::min(), 60}) {
        FakeClock clock;
        EXPECT_EQ(ReleaseShutterWith(clock, timeout, path_, sizeof path_), REMOTE_FAILED);
        EXPECT_EQ(clock.sleeps.size(), 120u) << "timeout " << timeout;
        EXPECT_EQ(clock.ms - FakeClock::kStartMs, 60'000);
    }
}

TEST_F(ReleaseWait, TimeoutZeroChecksOnce) {
    FakeClock clock;
    EXPECT_EQ(ReleaseShutterWith(clock, 0, path_, sizeof path_), REMOTE_FAILED);
    EXPECT_TRUE(clock.sleeps.empty());

    // Saved before the first check: success with no sleep at all.
    FakeClock early;
    // The picture is completed from inside the first read, before the wait has slept, so the one
    // check that a time-out of 0 allows already finds it.
    early.onRead = [&](int read) {
        if (read == 1) host_->CompleteRelease();
    };
    EXPECT_EQ(ReleaseShutterWith(early, 0, path_, sizeof path_), REMOTE_OK);
    EXPECT_TRUE(early.sleeps.empty());
    EXPECT_GT(std::strlen(path_), 0u);
}

TEST_F(ReleaseWait, PictureSavedDuringTheLastSleepStillSucceeds) {
    FakeClock clock;
    // A 2 s wait sleeps at 0, 0.5, 1 and 1.5 s; the fourth sleep is the last.
    clock.onSleep = [&](int sleep) {
        // The fourth sleep ends at 2 s, right at the time-out. The status must therefore be
        // checked once more after the last sleep before the wait gives up.
        if (sleep == 4) host_->CompleteRelease();
    };
    EXPECT_EQ(ReleaseShutterWith(clock, 2, path_, sizeof path_), REMOTE_OK);
    EXPECT_EQ(clock.sleeps.size(), 4u);
}

// Saved during the seventh sleep, the picture is found 3.5 s into the wait, and no more of the 60
// s is used.
TEST_F(ReleaseWait, WaitEndsAtTheFirstPollAfterTheSave) {
    FakeClock clock;
    clock.onSleep = [&](int sleep) {
        if (sleep == 7) host_->CompleteRelease();
    };
    EXPECT_EQ(ReleaseShutterWith(clock, 60, path_, sizeof path_), REMOTE_OK);
    EXPECT_EQ(clock.sleeps.size(), 7u);
}

// The time-out is counted in milliseconds on the monotonic clock: started
// late in a second, a time-out of N still waits N seconds.
TEST_F(ReleaseWait, TimeoutIsCountedFromTheStartNotInCalendarSeconds) {
    FakeClock clock;
    // Counted in whole calendar seconds, a wait of 2 s that starts 0.9 s into a second would end
    // after 1.1 s. The four full sleeps of 500 ms rule that out.
    clock.ms += 900;
    EXPECT_EQ(ReleaseShutterWith(clock, 2, path_, sizeof path_), REMOTE_FAILED);
    EXPECT_EQ(clock.sleeps.size(), 4u);
    EXPECT_EQ(clock.sleptMs, 2000);

    // Saved 100 ms before a time-out of 1 s ends: still in time.
    FakeClock late;
    late.ms += 900;
    late.onSleep = [&](int sleep) {
        if (sleep == 2) host_->CompleteRelease();
    };
    EXPECT_EQ(ReleaseShutterWith(late, 1, path_, sizeof path_), REMOTE_OK);
}

// The wall clock jumps during the first sleep, by a little and by more than a day, in both
// directions. The 2 s of sleep must stay the same, so the time-out may not rest on the time of
// day.
TEST_F(ReleaseWait, WallClockChangesNeitherStretchNorCutTheWait) {
    for (std::int64_t shift : {-15, -100000, +15, +100000}) {
        FakeClock clock;
        clock.onSleep = [&](int sleep) {
            if (sleep == 1) clock.SetWallBy(shift);
        };
        EXPECT_EQ(ReleaseShutterWith(clock, 2, path_, sizeof path_), REMOTE_FAILED);
        EXPECT_EQ(clock.sleptMs, 2000) << "wall clock moved by " << shift << " s";
    }
}

TEST_F(ReleaseWait, PollsStayOnTheirGridWhenAReadIsSlow) {
    FakeClock clock;
    // Each status check takes 120 ms: the sleeps make up for it.
    clock.onRead = [&](int) { clock.Advance(120); };
    EXPECT_EQ(ReleaseShutterWith(clock, 2, path_, sizeof path_), REMOTE_FAILED);
    // Each sleep is 500 - 120 = 380 ms, so the polls still start at 0, 500, 1000 and 1500 ms and
    // the number of sleeps stays at four. Fixed sleeps of 500 ms would drift by 120 ms a round.
    EXPECT_EQ(clock.sleeps, (std::vector<std::int64_t>{380, 380, 380, 380}));
}

// A block left naming another window (a crashed caller's, or a stale
// handle): each call still writes the broadcast handle before it sends.
TEST_F(CameraApiTest, EveryCallBroadcastsWhateverWindowTheBlockNamed) {
    // Answers every message but writes no reply: a send that reaches only it fails.
    testing::ServedWindow other([](std::uint32_t) { return std::intptr_t{1}; });
    ASSERT_TRUE(other.valid());
    // Maps the block by the same name and size as the library, so the test can plant a handle
    // before each call and read back what the call left there.
    platform::Mapping mapping = platform::Mapping::CreateOrOpen(kBlockName, kBlockSize);
    platform::View view = platform::View::Map(mapping);
    ASSERT_TRUE(view);
    // SetZoomPosition is left out because it fails even with a ready camera, while the loop
    // expects REMOTE_OK from each name.
    const char* const calls[] = {"PingCamera",    "ReleaseShutter", "SetShutterAperture",
                                 "SetOutputPath", "GetOutputPath",  "SetComment"};
    for (const char* name : calls) {
        // Planted anew in each round, because the call before has already put the broadcast handle
        // in its place.
        StoreField(view.data(), kTargetWindowOffset, static_cast<std::int32_t>(other.handle()));
        RemoteResult result = std::string(name) == "PingCamera" ? PingCamera() : Call(name, pictures_.str());
        EXPECT_EQ(result, REMOTE_OK) << name;
        EXPECT_EQ(static_cast<std::uint32_t>(LoadField(view.data(), kTargetWindowOffset)), platform::kBroadcast)
            << name;
    }
    // PingCamera adds one ping, and each of the other five calls adds a ping and its own command:
    // 11 in all.
    EXPECT_EQ(Commands(*host_), (std::vector<int>{CMD_PING, CMD_PING, CMD_RELEASE, CMD_PING, CMD_SET_SHUTTER,
                                                  CMD_PING, CMD_SET_OUTPUT_PATH, CMD_PING, CMD_GET_OUTPUT_PATH,
                                                  CMD_PING, CMD_SET_COMMENT}));
}

}  // namespace
}  // namespace quenby

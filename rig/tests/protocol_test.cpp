/*
 * Checks the JSON payloads and topic names by which the controller and the nodes talk over MQTT.
 * The round trips pass a command, result or status through Encode and the matching decoder and
 * compare the fields; an optional left unset has to come back unset. Other tests hand the decoders
 * payloads written out by hand, where malformed ones must be refused and unknown fields passed
 * over. Everything happens in memory, without a broker, and the tests share no state.
 */
#include "rig/protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace quenby::rig {
namespace {

TEST(RigProtocol, FireCommandsRoundTrip) {
    FireCommand fire;
    fire.id = "S20270101T193512-3f9a2c";
    // 200 ms after sentMs below. Both are milliseconds since 1970 and too large for 32 bits.
    fire.atMs = 1798832112200;
    fire.toleranceMs = 25;
    fire.nodes = std::vector<std::string>{"cam01", "cam-2"};
    fire.sentMs = 1798832112000;
    Command command;
    std::string error;
    ASSERT_TRUE(DecodeCommand(Encode(fire), &command, &error)) << error;
    ASSERT_EQ(command.type, Command::Type::Fire);
    EXPECT_EQ(command.fire.id, fire.id);
    EXPECT_EQ(command.fire.atMs, fire.atMs);
    EXPECT_EQ(command.fire.toleranceMs, 25);
    EXPECT_EQ(command.fire.nodes, fire.nodes);
    EXPECT_TRUE(Meant(command.fire.nodes, "cam-2"));
    EXPECT_FALSE(Meant(command.fire.nodes, "cam03"));

    // The second decode goes into the same command, which still holds the first one's time and
    // nodes. Both must come back empty, so the decoder may not leave old values standing. Without
    // a list, any node is meant.
    fire.atMs.reset();
    fire.nodes.reset();
    ASSERT_TRUE(DecodeCommand(Encode(fire), &command, &error)) << error;
    EXPECT_FALSE(command.fire.atMs);
    EXPECT_FALSE(command.fire.nodes);
    EXPECT_TRUE(Meant(command.fire.nodes, "anyone"));
}

TEST(RigProtocol, SetCommandsKeepOnlyWhatWasAsked) {
    SetCommand set;
    set.id = "C1";
    set.settings.aperture = 7;
    // A quote, a line break and a two-byte UTF-8 letter: the first two have to be escaped in JSON,
    // and all must come back byte for byte.
    set.settings.comment = std::string("take \"2\"\n\xc3\xa9");
    Command command;
    std::string error;
    ASSERT_TRUE(DecodeCommand(Encode(set), &command, &error)) << error;
    ASSERT_EQ(command.type, Command::Type::Set);
    // A setting that was not asked for stays unset and does not turn into 0, so a node can tell it
    // from one to be changed.
    EXPECT_FALSE(command.set.settings.shutter);
    EXPECT_EQ(command.set.settings.aperture, 7);
    EXPECT_EQ(command.set.settings.comment, set.settings.comment);
    EXPECT_FALSE(command.set.settings.outputDir);
}

TEST(RigProtocol, MalformedCommandsAreRefusedWithWhy) {
    // says is a part of the error, enough to show that the payload was refused for the reason
    // meant. Ids with a slash are refused, as a shot's id becomes its picture's file name, and so
    // is one of 65 characters. 4294967296 is 2 to the 32nd, which would pass as 0 if it were cut
    // to 32 bits before the range check. In the last case the pad alone is kMaxPayload long; as an
    // unknown field it would be ignored, so only the size can be the reason.
    struct Case {
        std::string payload;
        std::string says;
    } cases[] = {
        {"", "not a JSON object"},
        {"[1]", "not a JSON object"},
        {R"({"id":"S1"})", "\"type\" is missing"},
        {R"({"type":"shoot","id":"S1"})", "neither"},
        {R"({"type":"fire"})", "\"id\" is missing"},
        {R"({"type":"fire","id":"../../etc/passwd"})", "\"id\""},
        {R"({"type":"fire","id":"a/b"})", "\"id\""},
        {R"({"type":"fire","id":")" + std::string(65, 'x') + R"("})", "\"id\""},
        {R"({"type":"fire","id":7})", "\"id\" is not a string"},
        {R"({"type":"fire","id":"S1","at_ms":"soon"})", "\"at_ms\""},
        {R"({"type":"fire","id":"S1","at_ms":1.5})", "\"at_ms\""},
        {R"({"type":"fire","id":"S1","tolerance_ms":-1})", "\"tolerance_ms\""},
        {R"({"type":"fire","id":"S1","nodes":"cam01"})", "\"nodes\" is not a list"},
        {R"({"type":"fire","id":"S1","nodes":["cam/01"]})", "\"nodes\""},
        {R"({"type":"set","id":"C1","shutter":-2})", "\"shutter\" is out of range"},
        {R"({"type":"set","id":"C1","aperture":4294967296})", "\"aperture\" is out of range"},
        {R"({"type":"set","id":"C1","comment":5})", "\"comment\""},
        {"{\"type\":\"fire\",\"id\":\"S1\",\"pad\":\"" + std::string(kMaxPayload, 'p') + "\"}", "larger than"},
    };
    for (const Case& c : cases) {
        Command command;
        std::string error;
        // Only the first 80 characters are shown, or the oversized payload would fill the test's
        // output.
        EXPECT_FALSE(DecodeCommand(c.payload, &command, &error)) << c.payload.substr(0, 80);
        EXPECT_NE(error.find(c.says), std::string::npos) << c.payload.substr(0, 80) << " -> " << error;
    }
}

// A sender may add fields, even nested ones, without older readers refusing the command. A null
// list counts as no list, which means every node.
TEST(RigProtocol, UnknownFieldsAreIgnored) {
    Command command;
    std::string error;
    ASSERT_TRUE(DecodeCommand(R"({"type":"fire","id":"S1","future":{"x":1},"nodes":null})", &command, &error))
        << error;
    EXPECT_FALSE(command.fire.nodes);
}

TEST(RigProtocol, StatusesAndTheWillRoundTrip) {
    NodeStatus status;
    status.node = "cam01";
    status.online = true;
    status.host = "not running";
    status.result = -1;
    status.code = "REMOTE_NOT_RUNNING";
    // 2 to the 40th, 1099511627776 bytes, is more than 32 bits hold, so a narrower integer
    // anywhere on the way would show.
    status.freeBytes = 1ull << 40;
    // A quarter is exact in binary, so the comparison below can ask for equality; the sign has to
    // survive too.
    status.clockOffsetMs = -0.25;
    // An IPv6 address, whose brackets and colons must come through unchanged.
    status.picturesUrl = "http://[::1]:8470";
    status.timeMs = 5;
    status.keepaliveS = 7;
    NodeStatus back;
    std::string error;
    ASSERT_TRUE(DecodeStatus(Encode(status), &back, &error)) << error;
    EXPECT_EQ(back.node, "cam01");
    EXPECT_TRUE(back.online);
    EXPECT_EQ(back.host, "not running");
    EXPECT_EQ(back.result, -1);
    EXPECT_EQ(back.freeBytes, status.freeBytes);
    EXPECT_EQ(back.clockOffsetMs, -0.25);
    EXPECT_EQ(back.picturesUrl, status.picturesUrl);
    EXPECT_EQ(back.keepaliveS, 7);

    // Decoded over the status above, which had an offset of -0.25 and a keepalive of 7. An offline
    // status carries neither, so both must be cleared.
    ASSERT_TRUE(DecodeStatus(OfflineStatus("cam01"), &back, &error)) << error;
    EXPECT_EQ(back.node, "cam01");
    EXPECT_FALSE(back.online);
    EXPECT_FALSE(back.clockOffsetMs);
    EXPECT_FALSE(back.keepaliveS);

    // A node's name may not hold a space, and online must be a JSON boolean, not a word.
    EXPECT_FALSE(DecodeStatus(R"({"node":"a b","online":true})", &back, &error));
    EXPECT_FALSE(DecodeStatus(R"({"node":"a","online":"yes"})", &back, &error));
    // A keepalive that would name a live node gone at once, or a dead one never.
    for (const char* keepalive : {"0", "4", "3601", "-5", "\"10\"", "1e9"}) {
        SCOPED_TRACE(keepalive);
        // 7 was taken above while 4 and 3601 are refused, so the range lies within 5 to 3600
        // seconds. The quoted 10 is refused for being a string.
        EXPECT_FALSE(DecodeStatus(std::string(R"({"node":"a","online":true,"keepalive_s":)") + keepalive + "}",
                                  &back, &error));
    }
    EXPECT_FALSE(DecodeStatus(R"({"node":"a","online":true,"time_ms":-1})", &back, &error));
}

TEST(RigProtocol, ResultsRoundTrip) {
    const FireOutcome outcomes[] = {FireOutcome::Saved, FireOutcome::Failed, FireOutcome::CardOnly, FireOutcome::Late};
    for (FireOutcome outcome : outcomes) {
        FireResult fire;
        fire.id = "S1";
        fire.node = "cam01";
        fire.outcome = outcome;
        // The time of release has a fraction of a millisecond; .25 is exact in binary, so it can
        // be compared for equality.
        fire.releasedMs = 1798832112200.25;
        fire.size = 48213;
        fire.sha256 = std::string(64, 'a');
        fire.url = "/shots/S1.jpg";
        // True for one outcome and false for the others, so both values of the flag make the trip.
        fire.clockSuspect = outcome == FireOutcome::Saved;
        Result result;
        std::string error;
        ASSERT_TRUE(DecodeResult(Encode(fire), &result, &error)) << error;
        ASSERT_EQ(result.type, Result::Type::Fire);
        EXPECT_EQ(result.fire.outcome, outcome) << ToString(outcome);
        EXPECT_EQ(result.fire.releasedMs, fire.releasedMs);
        EXPECT_EQ(result.fire.size, 48213u);
        EXPECT_EQ(result.fire.clockSuspect, fire.clockSuspect);
    }
    SetResult set;
    set.id = "C1";
    set.node = "cam01";
    // A set that stopped part of the way: two settings applied, the third named in failed, and a
    // result that is not 0.
    set.applied = {"shutter", "aperture"};
    set.failed = "comment";
    set.result = -3;
    Result result;
    std::string error;
    ASSERT_TRUE(DecodeResult(Encode(set), &result, &error)) << error;
    ASSERT_EQ(result.type, Result::Type::Set);
    EXPECT_EQ(result.set.applied, set.applied);
    EXPECT_EQ(result.set.failed, "comment");
    EXPECT_EQ(result.set.result, -3);

    // All but the outcome is well formed, so an unknown word is refused and not read as one of the
    // known outcomes.
    EXPECT_FALSE(DecodeResult(R"({"type":"fire","id":"S1","node":"cam01","outcome":"maybe"})", &result, &error));
    EXPECT_NE(error.find("outcome"), std::string::npos);
}

TEST(RigProtocol, BytesThatAreNotUtf8AreSentAsReplacementCharacters) {
    // The single byte e9 is an e with an acute accent in Latin-1 but is not valid UTF-8 by itself,
    // and JSON text has to be UTF-8. The bytes ef bf bd are U+FFFD, the replacement character.
    // Only the bad byte gives way; the text on either side stays as it was.
    const std::string latin1 = "/home/jos\xe9/pictures";  // a folder named on a Latin-1 system
    const std::string replaced = "/home/jos\xef\xbf\xbd/pictures";
    FireResult fire;
    fire.id = "S1";
    fire.node = "cam01";
    fire.outcome = FireOutcome::Saved;
    fire.path = latin1 + "/S1.jpg";
    fire.message = "the host saved '" + latin1 + "'";
    // Filled by position: nothing applied, comment as the setting that failed, and the message
    // with the bad byte last.
    SetResult set{"C1", "cam01", {}, "comment", 3, "REMOTE_INVALID", "caf\xe9"};
    SetCommand command;
    command.id = "C1";
    command.settings.comment = "caf\xe9";
    command.settings.outputDir = latin1;
    NodeStatus status;
    status.node = "cam01";
    // The byte ff occurs nowhere in UTF-8, so here the whole text becomes one replacement
    // character.
    status.host = "\xff";
    std::string error;
    Result result;
    ASSERT_TRUE(DecodeResult(Encode(fire), &result, &error)) << error;
    EXPECT_EQ(result.fire.path, replaced + "/S1.jpg");
    EXPECT_EQ(result.fire.message, "the host saved '" + replaced + "'");
    ASSERT_TRUE(DecodeResult(Encode(set), &result, &error)) << error;
    EXPECT_EQ(result.set.message, "caf\xef\xbf\xbd");
    Command decoded;
    ASSERT_TRUE(DecodeCommand(Encode(command), &decoded, &error)) << error;
    EXPECT_EQ(decoded.set.settings.outputDir, replaced);
    NodeStatus back;
    ASSERT_TRUE(DecodeStatus(Encode(status), &back, &error)) << error;
    EXPECT_EQ(back.host, "\xef\xbf\xbd");
}

// A topic names a node only as quenby/node/, the name, then status or result. Another last word, a
// further level, an empty name, a wildcard in the name's place and another first word are all
// turned down.
TEST(RigProtocol, TopicsNameTheirNode) {
    struct Case {
        std::string topic;
        bool ok;
        std::string node, kind;
    } cases[] = {
        {StatusTopic("cam01"), true, "cam01", "status"},
        {ResultTopic("cam_2"), true, "cam_2", "result"},
        {"quenby/node/cam01/other", false, "", ""},
        {"quenby/node/cam01/status/x", false, "", ""},
        {"quenby/node//status", false, "", ""},
        {"quenby/node/+/status", false, "", ""},
        {"quenby/command", false, "", ""},
        {"other/node/cam01/status", false, "", ""},
    };
    for (const Case& c : cases) {
        std::string node, kind;
        EXPECT_EQ(TopicNode(c.topic, &node, &kind), c.ok) << c.topic;
        // The node and kind are looked at only for a topic that was accepted; what they hold after
        // a refusal is left open here.
        if (c.ok) {
            EXPECT_EQ(node, c.node);
            EXPECT_EQ(kind, c.kind);
        }
    }
}

TEST(RigProtocol, NewIdsAreValidDatedAndDiffer) {
    std::string a = NewCommandId('S', 1798832112200);
    // The same letter and the same millisecond as for a, so only the part after the date can make
    // the two differ.
    std::string b = NewCommandId('S', 1798832112200);
    EXPECT_TRUE(ValidCommandId(a)) << a;
    // The first 17 characters are the letter, eight digits of date, a T, six digits of time and a
    // dash. The time is in UTC: 1798832112200 falls at 19:35:12 on 1 January 2027, and the 200 ms
    // are dropped.
    EXPECT_EQ(a.substr(0, 17), "S20270101T193512-");
    EXPECT_NE(a, b);
    EXPECT_EQ(NewCommandId('C', 951782400000).substr(0, 17), "C20000229T000000-");  // a leap day
    // Zero is a time like any other, the start of 1970, and does not stand for a missing one.
    EXPECT_EQ(NewCommandId('C', 0).substr(0, 17), "C19700101T000000-");
}

}  // namespace
}  // namespace quenby::rig

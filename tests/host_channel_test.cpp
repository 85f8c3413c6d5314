// HostChannel against the block as a second holder sees it.
#include "lib/host_channel.h"
#include "lib/host_protocol.h"
#include "tests/support/test_world.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace quenby {
namespace {

using testing::Commands;
using testing::HostTest;
using testing::IsolatedNamespace;

// The test's own hold on the block, to look at and plant bytes.
struct BlockPeek {
    // Creates the block if nobody has it open yet, so a test can plant bytes before any channel
    // exists, and its hold keeps them in place while channels come and go.
    BlockPeek()
        : mapping(platform::Mapping::CreateOrOpen(kBlockName, kBlockSize)), view(platform::View::Map(mapping)) {}
    unsigned char* at(std::size_t offset) const { return view.data() + offset; }
    std::int32_t field(std::size_t offset) const { return LoadField(view.data(), offset); }
    // Declared before the view because members are built in this order: the view is mapped from
    // it, and goes first on destruction.
    platform::Mapping mapping;
    platform::View view;
};

// The inner scope matters: the channel must be destroyed before the entries are counted, since its
// send opened the block even with no host, as the non-null text shows.
TEST(HostChannelAlone, NoHostGivesNoReplyAndLeavesNoBlock) {
    IsolatedNamespace world;
    {
        HostChannel channel;
        EXPECT_EQ(channel.SendCommand(CMD_PING, 0), HOST_NO_REPLY);
        EXPECT_EQ(channel.ReadStatus(), HOST_NO_REPLY);
        ASSERT_NE(channel.ReadText(), nullptr);
    }
    EXPECT_TRUE(world.Entries().empty());
}

TEST(HostChannelAlone, ReadsBeforeAnySendOpenNothing) {
    IsolatedNamespace world;
    HostChannel channel;
    EXPECT_EQ(channel.ReadStatus(), 0);
    EXPECT_EQ(channel.ReadText(), nullptr);
    EXPECT_TRUE(world.Entries().empty());
}

TEST(HostChannelAlone, TextCommandWritesOnlyTheStringAndItsNul) {
    IsolatedNamespace world;
    BlockPeek peek;
    // The fill and the planted 77 and 5 make visible what the send writes and what it leaves: a
    // zero found later in those fields was put there by the channel.
    std::memset(peek.at(kTextOffset), 0xAB, kTextSize);
    StoreField(peek.at(0), kValueOffset, 77);
    StoreField(peek.at(0), kStatusOffset, 5);

    HostChannel channel;
    channel.SendTextCommand(CMD_SET_COMMENT, "hello");
    EXPECT_EQ(peek.field(kCommandOffset), CMD_SET_COMMENT);
    EXPECT_EQ(peek.field(kValueOffset), 0);
    EXPECT_EQ(peek.field(kStatusOffset), 0) << "no host wrote a reply";
    EXPECT_EQ(std::memcmp(peek.at(kTextOffset), "hello", 6), 0);
    for (std::size_t i = kTextOffset + 6; i < kTargetWindowOffset; ++i) {
        ASSERT_EQ(peek.at(0)[i], 0xAB) << "offset " << i;
    }
    EXPECT_EQ(static_cast<std::uint32_t>(peek.field(kTargetWindowOffset)), platform::kBroadcast);
}

TEST(HostChannelAlone, LongestTextFillsTheFieldAndLongerIsRefused) {
    IsolatedNamespace world;
    BlockPeek peek;
    std::memset(peek.at(kTextOffset), 0xAB, kTextSize);
    // Marks the bytes past the 4-byte target window field; they are checked at the end, after both
    // sends, so an overrun by either one is caught.
    std::memset(peek.at(kTargetWindowOffset + 4), 0xCD, kBlockSize - kTargetWindowOffset - 4);

    // 767 characters and the NUL need 768 bytes. With the text at offset 12, the NUL lands at 12 +
    // 767 = 779, the byte checked below.
    std::string longest(767, 'x');
    HostChannel channel;
    channel.SendTextCommand(CMD_SET_COMMENT, longest.c_str());
    EXPECT_EQ(std::memcmp(peek.at(kTextOffset), longest.data(), 767), 0);
    EXPECT_EQ(peek.at(0)[779], 0);

    // The first send left its own text and command, so the fill and a planted 99 go in to prove
    // that the refused send, which would need 769 bytes, touches neither.
    std::memset(peek.at(kTextOffset), 0xAB, kTextSize);
    StoreField(peek.at(0), kCommandOffset, 99);
    std::string tooLong(768, 'y');
    HostChannel other;
    EXPECT_EQ(other.SendTextCommand(CMD_SET_COMMENT, tooLong.c_str()), HOST_NO_REPLY);
    EXPECT_EQ(peek.field(kCommandOffset), 99) << "nothing written";
    EXPECT_EQ(peek.at(kTextOffset)[0], 0xAB);
    for (std::size_t i = kTargetWindowOffset + 4; i < kBlockSize; ++i) ASSERT_EQ(peek.at(0)[i], 0xCD);
}

TEST(HostChannelAlone, StatusIsZeroWhenTheWindowHandlesTheMessage) {
    IsolatedNamespace world;
    BlockPeek peek;
    // A stale reply is planted so that the 0 the handler sees can only come from the channel
    // clearing the field before it sends. seen starts at -1, so a handler that never ran fails the
    // test too.
    StoreField(peek.at(0), kStatusOffset, HOST_BUSY);
    std::int32_t seen = -1;
    std::uint32_t id = platform::RegisterMessage(kMessageName);
    {
        testing::ServedWindow window([&](std::uint32_t message) -> std::intptr_t {
            if (message != id) return 0;
            seen = peek.field(kStatusOffset);
            StoreField(peek.at(0), kStatusOffset, HOST_READY);
            return 1;
        });
        ASSERT_TRUE(window.valid());
        HostChannel channel;
        EXPECT_EQ(channel.SendCommand(CMD_PING, 0), HOST_READY);
    }
    EXPECT_EQ(seen, 0);
}

class HostChannelTest : public HostTest {};

TEST_F(HostChannelTest, RoundTripReturnsTheHostsReply) {
    HostChannel channel;
    EXPECT_EQ(channel.SendCommand(CMD_PING, 0), HOST_READY);
    EXPECT_EQ(channel.ReadStatus(), HOST_READY);
    host_->SetPingReply(HOST_NO_CAMERA);
    HostChannel second;
    EXPECT_EQ(second.SendCommand(CMD_PING, 0), HOST_NO_CAMERA);
}

// Sent straight to the host's window, the send returns the handler's own
// result (a broadcast on Windows reports only that it went out).
TEST_F(HostChannelTest, ReplyIsIgnoredWhenTheSendReturnsZero) {
    HostChannel channel;
    ASSERT_EQ(channel.SendCommand(CMD_PING, 0), HOST_READY);
    BlockPeek peek;
    // Planted after the first send, which writes the target itself; the later send leaves the
    // field alone and so goes straight to this window.
    StoreField(peek.at(0), kTargetWindowOffset, static_cast<std::int32_t>(host_->Window()));
    host_->SetAnswerZero(true);
    host_->SetPingReply(HOST_BUSY);
    EXPECT_EQ(channel.SendCommand(CMD_PING, 0), HOST_NO_REPLY);
    EXPECT_EQ(channel.ReadStatus(), HOST_BUSY) << "the host did write its reply";
    // Two pings received show that the second arrived, so HOST_NO_REPLY came from the zero result
    // and not from a lost message.
    EXPECT_EQ(Commands(*host_), (std::vector<int>{CMD_PING, CMD_PING}));
}

// A HOST_NO_REPLY is a refusal only when the host answered: a host still at
// work when the wait ends has said nothing yet.
TEST_F(HostChannelTest, AHostStillAtWorkIsUnansweredNotRefused) {
    HostChannel channel;
    ASSERT_EQ(channel.SendCommand(CMD_PING, 0), HOST_READY);
    EXPECT_EQ(channel.SendTextCommand(CMD_SET_OUTPUT_PATH, "/no/such/directory"), HOST_NO_REPLY);
    EXPECT_FALSE(channel.Unanswered()) << "the host refused it";

    host_->SetHandlerDelay(CMD_SET_OUTPUT_PATH, 2000);
    // The wait of 300 ends well before the handler's 2000, so the same HOST_NO_REPLY as for the
    // bad directory comes back, and Unanswered() alone tells the two apart.
    EXPECT_EQ(channel.SendTextCommand(CMD_SET_OUTPUT_PATH, pictures_.str().c_str(), 300), HOST_NO_REPLY);
    EXPECT_TRUE(channel.Unanswered()) << "the host had not answered yet";
    host_->SetHandlerDelay(CMD_SET_OUTPUT_PATH, 0);

    // Nobody to send to is no answer either, but nobody had the command.
    BlockPeek peek;
    StoreField(peek.at(0), kTargetWindowOffset, 0x7654321);
    EXPECT_EQ(channel.SendCommand(CMD_PING, 0), HOST_NO_REPLY);
    EXPECT_FALSE(channel.Unanswered());
}

TEST_F(HostChannelTest, SecondSendGoesWhereTheBlockPointsNow) {
    HostChannel channel;
    ASSERT_EQ(channel.SendCommand(CMD_PING, 0), HOST_READY);
    BlockPeek peek;
    StoreField(peek.at(0), kTargetWindowOffset, 0x7654321);  // no such window
    EXPECT_EQ(channel.SendCommand(CMD_PING, 0), HOST_NO_REPLY);
    EXPECT_EQ(peek.field(kTargetWindowOffset), 0x7654321) << "not rewritten by a second send";

    StoreField(peek.at(0), kTargetWindowOffset, static_cast<std::int32_t>(host_->Window()));
    EXPECT_EQ(channel.SendCommand(CMD_PING, 0), HOST_READY);
    // Three sends but two pings: the one aimed at the missing window never reached the host.
    EXPECT_EQ(Commands(*host_), (std::vector<int>{CMD_PING, CMD_PING}));
}

TEST_F(HostChannelTest, TextCommandSendsValueZeroWhateverCameBefore) {
    HostChannel a;
    // Puts 12 in the value field, and this channel stays alive to hold the block, so the second
    // channel would pass 12 on if its text command did not write 0.
    ASSERT_EQ(a.SendCommand(CMD_SET_SHUTTER, 12), HOST_ACCEPTED);
    HostChannel b;
    ASSERT_EQ(b.SendTextCommand(CMD_SET_COMMENT, "note"), HOST_ACCEPTED);
    auto received = host_->Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].value, 12);
    EXPECT_EQ(received[1].value, 0);
    EXPECT_EQ(received[1].text, "note");
}

}  // namespace
}  // namespace quenby

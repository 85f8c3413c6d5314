// HostChannel: one rendezvous with the host, one command sent on it.
#pragma once

#include "platform/platform.h"

#include <cstdint>

namespace quenby {

class HostChannel {
public:
    // Registers the message; touches no block. `within`, the call lock the
    // caller holds (or null), is where the block will be looked up; it must
    // outlive the channel.
    explicit HostChannel(const platform::NamedLock* within = nullptr);
    HostChannel(const HostChannel&) = delete;
    HostChannel& operator=(const HostChannel&) = delete;

    // Opens or creates the block and maps it, unless a mapping is held already.
    void Open();

    // Both return the host's reply (a HostStatus) or HOST_NO_REPLY, having
    // waited up to `answerLimitMs` for the host to answer.
    std::int32_t SendCommand(std::int32_t command, std::int32_t value,
                             int answerLimitMs = platform::kWindowAnswerLimitMs);
    // A text of more than 767 bytes is refused: nothing written, nothing sent.
    std::int32_t SendTextCommand(std::int32_t command, const char* text,
                                 int answerLimitMs = platform::kWindowAnswerLimitMs);

    // Whether the last command's HOST_NO_REPLY is no reply at all: a host
    // that took the command was still at work on it when the wait ended
    // (or died at it), and wrote nothing. Such a host may have carried it
    // out, so the HOST_NO_REPLY is no refusal.
    bool Unanswered() const { return unanswered; }

    // 0 while nothing is mapped.
    std::int32_t ReadStatus() const;
    // Points into the block (768 bytes, not necessarily NUL-terminated when
    // the host misbehaves); null while nothing is mapped.
    const char* ReadText() const;

private:
    std::int32_t RoundTrip(std::int32_t command, std::int32_t value, const char* text, int answerLimitMs);

    // Declared in this order so that the view is unmapped before the
    // mapping closes.
    const platform::NamedLock* within;
    platform::Mapping mapping;
    platform::View view;
    std::uint32_t messageId;
    bool unanswered = false;
};

}  // namespace quenby

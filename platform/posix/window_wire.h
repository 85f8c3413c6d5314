// What a send and its answer carry between two processes of the POSIX
// backend. Benchmarks that measure the bare transport build requests from
// this, so that the two never drift apart.
#pragma once

#include <cstdint>

namespace quenby::platform::posix {

constexpr std::uint32_t kRequestMagic = 0x5142'4950;  // "QBIP"

// One datagram to one window. A datagram of no bytes is a knock: it asks
// nothing, it only tells a window that somebody took it for hung.
struct Request {
    std::uint32_t magic;
    std::uint32_t message;
    // The sender's monotonic clock when it sent. Windows of this version
    // do not read it (a sender in another time namespace has its monotonic
    // clock offset from theirs; they judge a request's age by their own
    // kernel's stamp of its arrival); it stays for windows of earlier
    // versions, which refuse a request whose time here is older than the
    // answer limit.
    std::int64_t sentAtMs;
    // The send's own number: the kernel may give a later socket the address
    // of one that has closed, and a late answer must not pass for another's.
    std::uint64_t token;
    // Where the sender keeps this window, and the window it was meant for;
    // the reply brings both back.
    std::uint32_t slot;
    std::uint32_t window;
};

struct Reply {
    std::uint64_t token;
    std::uint32_t slot;
    std::uint32_t window;
    std::int64_t result;
};

// 32- and 64-bit processes share one namespace: every field sits where
// both put it.
static_assert(sizeof(Request) == 32 && sizeof(Reply) == 24, "the wire must not depend on the build");

}  // namespace quenby::platform::posix

// What a send and its answer carry between two processes of the POSIX
// backend. Benchmarks that measure the bare transport build requests from
// this, so that the two never drift apart.
#pragma once

#include <cstdint>

namespace quenby::platform::posix {

constexpr std::uint32_t kRequestMagic = 0x5142'4950;  // "QBIP"

struct Request {
    std::uint32_t magic;
    std::uint32_t message;
    // The sender's monotonic clock (one clock for the whole machine): a
    // window that finds a request older than the answer limit knows that
    // its sender may have given up on it as hung.
    std::int64_t sentAtMs;
};

struct Reply {
    std::int64_t result;
};

}  // namespace quenby::platform::posix

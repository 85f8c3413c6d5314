// How long a request waited in a window's queue, as the window judges it.
// The sender may live in another time namespace, where the monotonic and
// boot clocks are offset from the window's (a container restored on
// another machine, say), so no clock reading of the sender's is trusted:
// the window's own kernel stamps each datagram as it arrives, on the wall
// clock, which every namespace shares.
#pragma once

#include <algorithm>
#include <cstdint>

namespace quenby::platform::posix {

// `arrivedNs`: the kernel's stamp of the datagram's arrival on the wall
// clock (0 when it gave none); `nowNs`: the wall clock as the window takes
// the request; `queueBusyMs`: for how long the window's queue has held
// datagrams without a break, on the window's monotonic clock, which bounds
// the age of all of them. The wall clock may be stepped meanwhile: a step
// forward cannot make a request older than that bound, and after a step
// back the bound is all that is known.
inline std::int64_t QueuedMs(std::int64_t arrivedNs, std::int64_t nowNs, std::int64_t queueBusyMs) {
    std::int64_t waitedNs = 0;
    if (__builtin_sub_overflow(nowNs, arrivedNs, &waitedNs) || waitedNs < 0) return queueBusyMs;
    return std::min(waitedNs / 1'000'000, queueBusyMs);
}

}  // namespace quenby::platform::posix

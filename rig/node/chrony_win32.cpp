#include "rig/node/clock_offset.h"

namespace quenby::rig::node {

// Windows keeps its time by its own service, which tells no offset a
// program could read as chrony's.
std::optional<double> ChronyClockOffsetMs() { return std::nullopt; }

}  // namespace quenby::rig::node

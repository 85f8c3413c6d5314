// How far the node's clock is off, as chrony measures it: a node further
// off than the rig's tolerance fires at the wrong instant, and its
// pictures are flagged for it.
#pragma once

#include <optional>
#include <string>

namespace quenby::rig::node {

// From `chronyc -c tracking`'s line: the system clock's offset in
// milliseconds, positive when it is ahead; none when chrony is not
// synchronised or the line is not one it writes.
std::optional<double> ParseChronyTracking(const std::string& line);

// Runs `chronyc -c tracking` (found on PATH, no shell, bounded in time) and
// reads it; none when there is no chronyc, it fails, or on Windows.
std::optional<double> ChronyClockOffsetMs();

// Whether an offset is further off than `toleranceMs` either way; an
// unknown one is not.
bool ClockSuspect(const std::optional<double>& offsetMs, double toleranceMs);

}  // namespace quenby::rig::node

// quenby-rig as a whole: the line read, `init` handed on, the credentials
// read and the broker joined, then the command run.
#pragma once

#include "common/program_outcome.h"

#include <string>
#include <vector>

namespace quenby::rig::controller {

// The exit status when the broker was not reached in time, and when it
// refused the credentials (EX_UNAVAILABLE, EX_NOPERM).
inline constexpr int kUnreachableStatus = 69;
inline constexpr int kRefusedStatus = 77;

// Ctrl+C ends serve, and a lapse after the shot under way (a second one at
// once); the other verbs end at once, as a console program does.
common::Outcome RunRig(const std::vector<std::string>& args);

}  // namespace quenby::rig::controller

// quenby-rig as a whole: the line read, `init` handed on, the credentials
// read and the broker joined, then the command run.
#pragma once

#include "common/program_outcome.h"
#include "common/stop_token.h"

#include <string>
#include <vector>

namespace quenby::rig::controller {

// The exit status when the broker was not reached in time, and when it
// refused the credentials (EX_UNAVAILABLE, EX_NOPERM).
inline constexpr int kUnreachableStatus = 69;
inline constexpr int kRefusedStatus = 77;

// `stop` (may be null) ends a lapse after the shot under way.
common::Outcome RunRig(const std::vector<std::string>& args, common::StopToken* stop);

}  // namespace quenby::rig::controller

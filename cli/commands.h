// The commands of `quenby`: they make their calls through the camera seam
// and return what is to be printed, so that a whole run can be checked
// without a host or a process.
#pragma once

#include "cli/arguments.h"
#include "common/operations.h"
#include "common/program_outcome.h"
#include "common/remote_camera.h"
#include "common/stop_token.h"
#include "base/clock.h"

#include <functional>
#include <string>
#include <vector>

namespace quenby::cli {

// How often `shoot --wait-for-host` looks for the host again.
constexpr std::int64_t kHostPollIntervalMs = 500;

// What a run prints on each stream and its exit status.
using common::Outcome;

using common::NamespaceLook;
using common::RemoteCamera;

// Runs `quenby` on the arguments after the program name. A stop ends a
// wait for the host at once; a call under way is finished.
Outcome RunQuenby(const std::vector<std::string>& args, RemoteCamera& camera, base::Clock& clock,
                  common::StopToken& stop, const NamespaceLook& look);

}  // namespace quenby::cli

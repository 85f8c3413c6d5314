// The time-lapse run: waits for each slot, takes the frame, files it,
// publishes it, runs the hook, and keeps going as the options say, telling
// its caller each step as an event.
#pragma once

#include "common/lapse/hook.h"
#include "common/lapse/lapse_events.h"
#include "common/lapse/lapse_options.h"
#include "common/operations.h"
#include "base/clock.h"
#include "common/remote_camera.h"
#include "common/stop_token.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quenby::lapse {

struct RunSeams {
    base::Clock& clock;
    common::RemoteCamera& camera;  // Ping and ReleaseShutter
    LapseEvents& events;
    common::StopToken& stop;
    Hooks* hooks = nullptr;  // with --exec
    // Status events through every wait, a second apart, for a live status
    // line; without one a wait wakes only when it must.
    bool status = false;
    // After "not running": where the library looked for the host and why
    // there, a line each.
    std::function<std::vector<std::string>()> whereLooked = nullptr;
};

// How long a release may take to be saved: the longest the library allows.
using common::kReleaseTimeoutSeconds;
// The least a frame takes: a release asks the host every 500 ms whether its
// picture is saved, and it never is at the first look. A shorter --every is
// always late.
inline constexpr std::int64_t kShortestKeptEveryMs = 600;
// A busy camera is tried again this often, while the next slot is not due.
inline constexpr std::int64_t kBusyRetryMs = 1000;
// A host that is gone is looked for this often (or every slot, if sooner).
inline constexpr std::int64_t kHostCheckMs = 2000;
// How often a wait looks whether a hook has ended.
inline constexpr std::int64_t kHookPollMs = 50;
// How long the end of a run waits for hooks still running (unless told to
// wait for them all) before it leaves or stops them.
inline constexpr std::int64_t kHookFinalWaitMs = 10000;
// How long hooks asked to stop get before they are ended at once, and how
// long those then get to be gone.
inline constexpr std::int64_t kHookStopWaitMs = 5000;
inline constexpr std::int64_t kHookKillWaitMs = 1000;

// Runs until the frames are taken, the --until time comes, a stop is
// requested or (with --on-error stop) a frame fails. Returns the exit
// status, which the last event (Finished) carries too.
int RunLapse(const Options& options, const RunSeams& seams);

}  // namespace quenby::lapse

// How quenby-lapse shows a run: each event's line on standard output or
// error as the options say, a JSON object a frame with --json, and on a
// terminal the live status line.
#pragma once

#include "common/lapse/hook.h"
#include "common/lapse/lapse_events.h"
#include "common/lapse/lapse_options.h"
#include "lapse/terminal.h"
#include "base/clock.h"
#include "common/console.h"
#include "common/remote_camera.h"
#include "common/stop_token.h"

#include <functional>
#include <string>
#include <vector>

namespace quenby::lapse {

class EventPrinter final : public LapseEvents {
public:
    // `status` may be null: no live status line.
    EventPrinter(const Options& options, common::Console& console, StatusLine* status)
        : options_(options), console_(console), status_(status) {}
    void On(const LapseEvent& event) override;

private:
    void FrameObject(const LapseEvent& ended);

    const Options& options_;
    common::Console& console_;
    StatusLine* status_;
};

// A run printed: the engine's seams with a console in place of the events.
struct ConsoleRun {
    base::Clock& clock;
    common::RemoteCamera& camera;
    common::Console& console;
    common::StopToken& stop;
    Hooks* hooks = nullptr;        // with --exec
    StatusLine* status = nullptr;  // on a terminal, unless quiet
    std::function<std::vector<std::string>()> whereLooked = nullptr;
};

// RunLapse with its events printed; returns the exit status.
int RunOnConsole(const Options& options, const ConsoleRun& run);

}  // namespace quenby::lapse

// quenby-lapse: a time-lapse through QuenbyLib. Takes a frame on a fixed
// grid, files each under a name of its own, keeps the newest in one file
// and runs a command after each.
#include "common/program_outcome.h"
#include "common/stop_signal.h"
#include "common/lapse/hook.h"
#include "common/library_camera.h"
#include "lapse/event_printer.h"
#include "lapse/frame_camera.h"
#include "lapse/options.h"
#include "lapse/terminal.h"
#include "base/clock.h"
#include "base/namespace_report.h"
#include "common/local_time.h"

#include <memory>
#include <string>
#include <vector>

namespace {

quenby::common::StopSignal::Settings Stops(quenby::lapse::LapseConsole& console) {
    quenby::common::StopSignal::Settings settings;
    settings.words.finishing = "quenby-lapse: finishing the frame under way; Ctrl+C again abandons it";
    settings.words.abandoned = "quenby-lapse: abandoned by a second stop";
    settings.say = [&console](const std::string& line) { console.Interject(line); };
    settings.ignoreBrokenPipe = true;
    return settings;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quenby::lapse;
    LapseConsole console;
    // Before any other thread, and before anything changes a signal: see
    // common::StopSignal.
    quenby::common::StopSignal stop(Stops(console));
    // A run whose lines nobody reads any more ends after the frame under way.
    console.WhenOutputLost([&stop] { stop.Request(); });

    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    ParsedLine line = ParseOptions(args);
    if (line.what != ParsedLine::Run) {
        quenby::common::Walked asked;
        asked.what = line.what == ParsedLine::Help      ? quenby::common::Walked::Help
                     : line.what == ParsedLine::Version ? quenby::common::Walked::Version
                                                        : quenby::common::Walked::Bad;
        asked.error = line.error;
        return quenby::common::WriteOutcome(
            "quenby-lapse", quenby::common::Answer({"quenby-lapse", QUENBY_VERSION, Usage()}, asked));
    }
    const Options& options = line.options;
    quenby::common::LoadTimeZone();
    quenby::base::SystemClock clock;
    // The two calls a time-lapse makes, and only those are bound.
    quenby::common::LibraryCalls calls;
    calls.ping = ::PingCamera;
    calls.releaseShutter = ::ReleaseShutter;
    quenby::common::LibraryCamera library(calls);
    FrameCamera camera(library, stop);
    std::unique_ptr<ProcessHooks> hooks;
    if (!options.exec.empty()) hooks = std::make_unique<ProcessHooks>(options.exec, options.shell, stop.Inherited());
    // The status line shares standard output with the frames' lines, not with their JSON.
    bool live = !options.quiet && !options.json && StdoutIsTerminal();
    auto whereLooked = [] {
        using namespace quenby::base;
        return WhereLookedLines(InspectNamespace());
    };
    ConsoleRun run{clock, camera, console, stop, hooks.get(), live ? &console : nullptr, whereLooked};
    int status = RunOnConsole(options, run);
    // The frames are all in order; only their lines went astray.
    return status == 0 && console.OutputLost() ? kExitOutputLost : status;
}

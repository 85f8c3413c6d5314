// quenby-lapse: a time-lapse through QuenbyLib. Takes a frame on a fixed
// grid, files each under a name of its own, keeps the newest in one file
// and runs a command after each.
#include "lapse/camera.h"
#include "lapse/hook.h"
#include "lapse/lapse_run.h"
#include "lapse/options.h"
#include "lapse/stop_signal.h"
#include "lapse/terminal.h"
#include "lib/host_protocol.h"
#include "platform/clock.h"
#include "platform/namespace_report.h"
#include "tool/local_time.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace quenby::lapse;
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    ParsedLine line = ParseOptions(args);
    if (line.what == ParsedLine::Help) {
        std::fputs(Usage().c_str(), stdout);
        return 0;
    }
    if (line.what == ParsedLine::Bad) {
        std::fprintf(stderr, "quenby-lapse: %s\nTry 'quenby-lapse --help'.\n", line.error.c_str());
        return kExitUsage;
    }
    const Options& options = line.options;
    quenby::tool::LoadTimeZone();
    // Before any other thread: see StopSignal.
    StopSignal stop;
    LapseConsole console;
    quenby::platform::SystemClock clock;
    LibraryCamera camera;
    std::unique_ptr<ProcessHooks> hooks;
    if (!options.exec.empty()) hooks = std::make_unique<ProcessHooks>(options.exec, options.shell);
    bool live = !options.quiet && StdoutIsTerminal();
    auto whereLooked = [] {
        using namespace quenby::platform;
        return WhereLookedLines(InspectNamespace(quenby::kBlockName, quenby::kBlockSize));
    };
    RunSeams seams{clock, camera, console, stop, hooks.get(), live ? &console : nullptr, whereLooked};
    return RunLapse(options, seams);
}

// quenby-lapse: a time-lapse through QuenbyLib. Takes a frame on a fixed
// grid, files each under a name of its own, keeps the newest in one file
// and runs a command after each.
#include "common/stop_signal.h"
#include "common/lapse/hook.h"
#include "common/remote_camera.h"
#include "lapse/event_printer.h"
#include "lapse/frame_camera.h"
#include "lapse/options.h"
#include "lapse/terminal.h"
#include "lib/host_protocol.h"
#include "platform/clock.h"
#include "platform/namespace_report.h"
#include "common/local_time.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// QuenbyLib itself, bound by the loader, through its public header.
class LibraryCamera final : public quenby::common::RemoteCamera {
public:
    RemoteResult Ping() override { return ::PingCamera(); }
    RemoteResult ReleaseShutter(int32_t timeoutSeconds, char* buffer, int32_t length) override {
        return ::ReleaseShutter(timeoutSeconds, buffer, length);
    }
    RemoteResult SetShutterAperture(int32_t shutterStep, int32_t apertureStep) override {
        return ::SetShutterAperture(shutterStep, apertureStep);
    }
    RemoteResult SetComment(const char* comment) override { return ::SetComment(comment); }
    RemoteResult SetOutputPath(const char* path) override { return ::SetOutputPath(path); }
    RemoteResult GetOutputPath(char* buffer, int32_t length) override { return ::GetOutputPath(buffer, length); }
    RemoteResult SetZoomPosition(int32_t position) override { return ::SetZoomPosition(position); }
};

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
    if (line.what == ParsedLine::Help || line.what == ParsedLine::Version) {
        std::string text = line.what == ParsedLine::Help ? Usage() : "quenby-lapse " QUENBY_VERSION "\n";
        std::fputs(text.c_str(), stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : kExitOutputLost;
    }
    if (line.what == ParsedLine::Bad) {
        std::fprintf(stderr, "quenby-lapse: %s\nTry 'quenby-lapse --help' for more information.\n",
                     line.error.c_str());
        return kExitUsage;
    }
    const Options& options = line.options;
    quenby::common::LoadTimeZone();
    quenby::platform::SystemClock clock;
    LibraryCamera library;
    FrameCamera camera(library, stop);
    std::unique_ptr<ProcessHooks> hooks;
    if (!options.exec.empty()) hooks = std::make_unique<ProcessHooks>(options.exec, options.shell, stop.Inherited());
    // The status line shares standard output with the frames' lines, not with their JSON.
    bool live = !options.quiet && !options.json && StdoutIsTerminal();
    auto whereLooked = [] {
        using namespace quenby::platform;
        return WhereLookedLines(InspectNamespace(quenby::kBlockName, quenby::kBlockSize));
    };
    ConsoleRun run{clock, camera, console, stop, hooks.get(), live ? &console : nullptr, whereLooked};
    int status = RunOnConsole(options, run);
    // The frames are all in order; only their lines went astray.
    return status == 0 && console.OutputLost() ? kExitOutputLost : status;
}

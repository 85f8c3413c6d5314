// quenby: the camera on the Quenby host, for scripts. One call or a few,
// one line or one JSON object of output, and the result as the exit status.
#include "cli/commands.h"
#include "common/library_camera.h"
#include "common/local_time.h"
#include "common/program_outcome.h"
#include "common/stop_signal.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace quenby::cli;
    // Before any other thread, and before anything changes a signal: see
    // common::StopSignal. A lost reader shows as a failed write (below).
    quenby::common::StopSignal::Settings stops;
    stops.words.finishing = "quenby: finishing the call under way; Ctrl+C again abandons it";
    stops.words.abandoned = "quenby: abandoned by a second stop";
    stops.ignoreBrokenPipe = true;
    quenby::common::StopSignal stop(stops);
    // A --filename pattern's fields are local time.
    quenby::common::LoadTimeZone();
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    quenby::common::LibraryCamera camera(quenby::common::CallsButZoom(), &stop);
    quenby::base::SystemClock clock;
    Outcome outcome = RunQuenby(args, camera, clock, stop, [] {
        return quenby::base::InspectNamespace();
    });
    return quenby::common::WriteOutcome("quenby", outcome);
}

// quenby-rig: fires the cameras of a rig of quenby-node machines together,
// through the rig's MQTT broker, and brings their pictures home.
#include "common/program_outcome.h"
#include "common/stop_signal.h"
#include "rig/controller/program.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    // Before any other thread (the MQTT session's): see common::StopSignal.
    // A first stop ends a lapse after the shot under way, a second at once.
    quenby::common::StopSignal::Settings stops;
    stops.words.finishing = "quenby-rig: finishing the shot under way; Ctrl+C again abandons it";
    stops.words.abandoned = "quenby-rig: abandoned by a second stop";
    stops.ignoreBrokenPipe = true;
    quenby::common::StopSignal stop(stops);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return quenby::common::WriteOutcome("quenby-rig", quenby::rig::controller::RunRig(args, &stop));
}

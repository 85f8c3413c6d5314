// quenby-node: beside the host on each camera machine of a rig.
#include "common/library_camera.h"
#include "common/program_outcome.h"
#include "common/stop_signal.h"
#include "rig/node/node_program.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    // Before any other thread: see common::StopSignal. A controller that
    // goes away mid-picture is a failed write, not the end of the node.
    quenby::common::StopSignal::Settings stops;
    stops.ignoreBrokenPipe = true;
    quenby::common::StopSignal stop(stops);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    quenby::rig::node::NodeOptions options = quenby::rig::node::ParseNodeOptions(args);
    if (options.what != quenby::common::Walked::Run) {
        return quenby::common::WriteOutcome(
            "quenby-node",
            quenby::common::Answer({"quenby-node", QUENBY_VERSION, quenby::rig::node::NodeUsage()}, options));
    }
    quenby::common::LibraryCamera camera(quenby::common::CallsButZoom(), &stop);
    return quenby::rig::node::RunNode(options, camera, stop, QUENBY_VERSION);
}

// quenby-rig: fires the cameras of a rig of quenby-node machines together,
// through the rig's MQTT broker, and brings their pictures home.
#include "common/program_outcome.h"
#include "rig/controller/program.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return quenby::common::WriteOutcome("quenby-rig", quenby::rig::controller::RunRig(args));
}

// QuenbyTest: applies camera settings from the command line through
// QuenbyLib, then takes one picture or runs a webcam sequence.
#include "common/console.h"
#include "common/library_camera.h"
#include "tool/command_line.h"
#include "tool/startup.h"

#include <cstdio>
#include <new>
#include <string>
#include <vector>

namespace {

// Start-up: what the run needs before any work. False when it cannot go on.
bool Start(int argc, char** argv, std::vector<std::string>& arguments) {
    if (!quenby::tool::StartUp()) return false;
    try {
        arguments.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quenby::tool;
    std::vector<std::string> arguments;
    if (!Start(argc, argv, arguments)) {
        std::fputs("Fatal Error: MFC initialization failed\n", stderr);
        std::fflush(stderr);
        return 1;
    }
    quenby::common::StdConsole console;
    // The five calls QuenbyTest makes, and only those are bound.
    quenby::common::LibraryCalls calls;
    calls.releaseShutter = ::ReleaseShutter;
    calls.getOutputPath = ::GetOutputPath;
    calls.setOutputPath = ::SetOutputPath;
    calls.setComment = ::SetComment;
    calls.setShutterAperture = ::SetShutterAperture;
    quenby::common::LibraryCamera camera(calls);
    quenby::base::SystemClock clock;
    ToolContext context{console, camera, clock};
    return RunTool(arguments, context);
}

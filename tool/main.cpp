// QuenbyTest: applies camera settings from the command line through
// QuenbyLib, then takes one picture or runs a webcam sequence.
#include "tool/camera.h"
#include "tool/command_line.h"
#include "tool/console.h"
#include "tool/startup.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace quenby::tool;
    if (!StartUp()) {
        std::fputs("Fatal Error: MFC initialization failed\n", stderr);
        std::fflush(stderr);
        return 1;
    }
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    StdConsole console;
    LibraryCamera camera;
    quenby::platform::SystemClock clock;
    ToolContext context{console, camera, clock};
    return RunTool(arguments, context);
}

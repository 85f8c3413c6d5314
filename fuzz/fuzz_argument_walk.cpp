// Arbitrary argument vectors through QuenbyTest's walk, with a fake camera
// whose answers come from the input too.
#include "tool/command_line.h"
#include "tests/support/tool_fakes.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quenby;
    // The first two bytes choose the camera's answers, so shorter input has nothing to run.
    if (size < 2) return 0;
    testing::FakeClock clock;
    testing::FakeCamera camera(&clock);
    testing::RecordingConsole console;
    // The remainder runs from 0 to 10, so results run from -1 to 9: a byte of 0 gives -1, and 21
    // gives 9.
    camera.settingResult = static_cast<RemoteResult>(data[0] % 11) - 1;
    {
        testing::Shot shot;
        shot.result = static_cast<RemoteResult>(data[1] % 11) - 1;
        shot.path = (data[1] & 0x80) != 0 ? "" : "/no/such/IMG_0001.jpg";
        camera.shots.push_back(shot);
    }
    // The rest: arguments separated by NUL bytes.
    std::vector<std::string> args(1);
    // A NUL opens a new argument, so two in a row leave an empty one between them. The loop ends
    // as the 64th opens, which stays empty.
    for (std::size_t i = 2; i < size && args.size() < 64; ++i) {
        if (data[i] == 0) {
            args.emplace_back();
        } else {
            args.back() += static_cast<char>(data[i]);
        }
    }
    tool::ToolContext context{console, camera, clock};
    int status = tool::RunTool(args, context);
    if (status != 0 && status != 1) std::abort();
    // A failing run must end with a line on the error stream; aborting is how the fuzzer learns of
    // a finding.
    if (status == 1 && (console.lines.empty() || console.lines.back().stream != testing::Line::Err)) std::abort();
    return 0;
}

// QuenbyTest's run: the argument walk with its immediate settings, then the
// webcam sequence, the single shot or nothing.
#pragma once

#include "common/console.h"
#include "common/remote_camera.h"
#include "base/clock.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quenby::tool {

// How long a release may take before the host counts as too slow.
constexpr std::int32_t kReleaseTimeoutSeconds = 60;

// The buffers for a saved picture's path and for the output directory hold
// any text the host can write (767 bytes and a NUL): nothing is printed cut.
constexpr std::int32_t kTextBufferSize = 1024;

struct ToolOptions {
    std::int32_t shots = 10;
    std::int32_t interval = 30;
    bool webcam = false;
    bool release = true;
};

struct ToolContext {
    common::Console& console;
    common::RemoteCamera& camera;
    base::Clock& clock;
};

// True when the argument begins with an ASCII digit.
bool IsNumber(const char* argument);
// The leading run of digits as a decimal number; past INT32_MAX it stays there.
std::int32_t NumberValue(const char* argument);

// Runs the tool on the arguments after the program name; returns the exit status.
int RunTool(const std::vector<std::string>& arguments, ToolContext& context);

}  // namespace quenby::tool

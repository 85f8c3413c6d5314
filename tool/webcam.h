// The webcam sequence: `shots` pictures, one every `interval` seconds, each
// moved to webcam.jpg in the current directory.
#pragma once

#include "tool/command_line.h"

#include <cstdint>

namespace quenby::tool {

constexpr const char* kWebcamFile = "webcam.jpg";

void RunWebcam(std::int32_t shots, std::int32_t interval, ToolContext& context);

}  // namespace quenby::tool

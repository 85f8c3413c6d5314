// What the program needs before it can run at all: standard output and
// standard error it can write to. On failure the caller prints the fatal
// line and ends with status 1.
#pragma once

namespace quenby::tool {

bool StartUp();

}  // namespace quenby::tool

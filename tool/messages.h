// QuenbyTest's fixed texts.
#pragma once

#include "lib/QuenbyLib.h"
#include "common/console.h"

#include <string>

namespace quenby::tool {

// The line for a result other than REMOTE_OK of a release.
std::string FailureLine(RemoteResult result);

// The usage text, line by line, on standard error.
void PrintUsage(common::Console& console);

}  // namespace quenby::tool

// What the program needs before it can run at all. A console is not among
// it: the work goes on without one, and lines that cannot be written are
// lost. False only when the program cannot run safely; the caller then
// prints the fatal line and ends with status 1.
#pragma once

namespace quenby::tool {

bool StartUp();

}  // namespace quenby::tool

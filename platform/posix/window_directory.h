// The windows in the namespace directory, as a broadcast finds them.
#pragma once

#include "platform/platform.h"

#include <vector>

namespace quenby::platform::posix {

// Adds the windows found in the directory open as `dirFd` to `live`, and
// those marked hung to `hung` instead. Leftovers found on the way (a plain
// file under a window's name, the mark of a window that is gone) are
// removed.
void ListWindows(int dirFd, std::vector<WindowHandle>* live, std::vector<WindowHandle>* hung);

}  // namespace quenby::platform::posix

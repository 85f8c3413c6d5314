// What dead windows leave behind in the namespace, and the knock that finds
// out whether a window marked hung is dead or serving again.
#pragma once

#include "platform/platform.h"
#include "platform/posix/window_credentials.h"

namespace quenby::platform::posix {

// The window's process is gone: clean up after it.
void RemoveDeadWindow(int dirFd, WindowHandle handle);

// A knock: an empty datagram, without waiting. A socket nobody holds any
// more is a dead window's leftover and is removed.
void Knock(int sock, int dirFd, WindowHandle handle, StatedUser& user);

}  // namespace quenby::platform::posix

// Hung marks and what dead windows leave behind in the namespace, and the
// knock that finds out whether a window marked hung is dead or serving
// again.
#pragma once

#include "platform/platform.h"
#include "platform/posix/window_credentials.h"

namespace quenby::platform::posix {

// A window that left a sender waiting past the limit is marked hung: later
// senders skip it and only knock. The mark goes when the window serves
// again, or with the window.
void MarkHung(int dirFd, WindowHandle handle);
bool MarkedHung(int dirFd, WindowHandle handle);
void ClearHungMark(int dirFd, WindowHandle handle);

// The window's process is gone: clean up after it.
void RemoveDeadWindow(int dirFd, WindowHandle handle);

// A knock: an empty datagram, without waiting. A socket nobody holds any
// more is a dead window's leftover and is removed.
void Knock(int sock, int dirFd, WindowHandle handle, StatedUser& user);

}  // namespace quenby::platform::posix

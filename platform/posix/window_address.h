// A window's socket address inside the namespace, and whether anything is
// still bound at one.
#pragma once

#include <string>
#include <sys/socket.h>
#include <sys/un.h>

namespace quenby::platform::posix {

// The address of `leaf` inside the directory open as `dirFd`; false when it
// does not fit.
bool AddressOf(int dirFd, const std::string& leaf, sockaddr_un* addr);

// Whether a socket is still bound at `addr`: connecting a datagram socket
// only looks the address up, it sends nothing.
bool StillThere(int probe, const sockaddr_un& addr, socklen_t length);

}  // namespace quenby::platform::posix

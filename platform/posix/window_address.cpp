/*
 * Builds the socket address of a name in an open directory, and probes such an address by
 * connecting to it.
 */
#include "platform/posix/window_address.h"

#include "base/private_namespace.h"

#include <cerrno>
#include <cstring>

namespace quenby::platform::posix {

bool AddressOf(int dirFd, const std::string& leaf, sockaddr_un* addr) {
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    return base::posix::PathInside(dirFd, leaf, addr->sun_path, sizeof addr->sun_path);
}

bool StillThere(int probe, const sockaddr_un& addr, socklen_t length) {
    int rc;
    do {
        rc = connect(probe, reinterpret_cast<const sockaddr*>(&addr), length);
    } while (rc != 0 && errno == EINTR);
    // Only a refusal or a missing name counts as gone; after any other error the window is taken
    // as still there.
    return rc == 0 || (errno != ECONNREFUSED && errno != ENOENT);
}

}  // namespace quenby::platform::posix

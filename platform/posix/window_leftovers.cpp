/*
 * Keeps a window's hung state as an empty file beside its socket in the directory dirFd, where
 * every sender can look it up by name. Knock tests the socket itself and, when nothing is bound
 * there, has RemoveDeadWindow drop both names.
 */
#include "platform/posix/window_leftovers.h"

#include "base/private_namespace.h"
#include "platform/posix/window_address.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quenby::platform::posix {

// Without O_EXCL, marking a window twice does no harm.
void MarkHung(int dirFd, WindowHandle handle) {
    // (Non-blocking: whatever sits under the name, the open never waits.)
    base::posix::ScopedFd(openat(dirFd, base::posix::HungLeaf(handle).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
}

// Any entry under the name counts, even a dangling symlink; a failed lookup reads as not marked.
bool MarkedHung(int dirFd, WindowHandle handle) {
    struct stat st {};
    return fstatat(dirFd, base::posix::HungLeaf(handle).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

void ClearHungMark(int dirFd, WindowHandle handle) { unlinkat(dirFd, base::posix::HungLeaf(handle).c_str(), 0); }

void RemoveDeadWindow(int dirFd, WindowHandle handle) {
    const std::string leaf = base::posix::WindowLeaf(handle);
    struct stat st {};
    if (fstatat(dirFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode)) {
        unlinkat(dirFd, leaf.c_str(), 0);
    }
    ClearHungMark(dirFd, handle);
}

void Knock(int sock, int dirFd, WindowHandle handle, StatedUser& user) {
    sockaddr_un addr{};
    if (!AddressOf(dirFd, base::posix::WindowLeaf(handle), &addr)) return;
    char none = 0;
    // Length 0: `none` only lends a valid address.
    iovec part{&none, 0};
    msghdr msg{};
    msg.msg_name = &addr;
    msg.msg_namelen = sizeof addr;
    msg.msg_iov = &part;
    msg.msg_iovlen = 1;
    user.Attach(&msg);
    ssize_t n;
    do {
        n = sendmsg(sock, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    // A full queue fails with EAGAIN instead, which proves a live owner, so nothing is removed.
    if (n < 0 && errno == ECONNREFUSED) RemoveDeadWindow(dirFd, handle);
}

}  // namespace quenby::platform::posix

/*
 * Opens sockets that ask for each sender's credentials, checks the user stated in them on receipt,
 * and prepares credentials to send along.
 */
#include "platform/posix/window_credentials.h"

#include <cstring>
#include <unistd.h>

namespace quenby::platform::posix {

base::posix::ScopedFd DatagramSocket(int extraFlags) {
    base::posix::ScopedFd sock(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | extraFlags, 0));
    // Without SO_PASSCRED no credentials arrive and WrittenBy would refuse every datagram, so a
    // socket that cannot have it is closed here.
    int on = 1;
    if (!sock.valid() || setsockopt(sock.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) return base::posix::ScopedFd();
    return sock;
}

bool WrittenBy(msghdr& msg, uid_t uid) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len == CMSG_LEN(sizeof(ucred))) {
            ucred cred{};
            std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
            return cred.uid == uid;
        }
    }
    // A datagram without credentials counts as somebody else's.
    return false;
}

StatedUser::StatedUser(bool needed, uid_t uid) {
    if (!needed) return;
    const ucred cred{getpid(), uid, getegid()};
    msghdr msg{};
    msg.msg_control = control_;
    msg.msg_controllen = sizeof control_;
    // The local msghdr only lets CMSG_FIRSTHDR find the header's place; the bytes stay in control_
    // for Attach.
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_CREDENTIALS;
    c->cmsg_len = CMSG_LEN(sizeof cred);
    std::memcpy(CMSG_DATA(c), &cred, sizeof cred);
    length_ = sizeof control_;
}

}  // namespace quenby::platform::posix

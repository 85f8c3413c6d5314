// Who wrote a datagram, as the kernel tells it (SCM_CREDENTIALS). Both a
// window and a sender check it: only the user can reach a window in the
// private directory, but anybody on the machine can write to a sender's
// abstract address.
#pragma once

#include "base/scoped_fd.h"

#include <cstddef>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <time.h>

namespace quenby::platform::posix {

// A datagram socket that learns who wrote each datagram it receives.
base::posix::ScopedFd DatagramSocket(int extraFlags);

// Where a received datagram's sender and credentials land, and for a
// window the kernel's stamp of its arrival. Room for those only: file
// descriptors a stranger might send along are never installed here.
struct Incoming {
    static constexpr std::size_t kCredentials = CMSG_SPACE(sizeof(ucred));
    static constexpr std::size_t kCredentialsAndArrival = CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(sizeof(ucred));

    sockaddr_un from{};
    alignas(cmsghdr) char control[kCredentialsAndArrival];
    iovec iov{};

    void Prepare(msghdr* msg, void* buffer, std::size_t length, std::size_t controlLength = kCredentials) {
        iov = {buffer, length};
        *msg = msghdr{};
        msg->msg_name = &from;
        msg->msg_namelen = sizeof from;
        msg->msg_iov = &iov;
        msg->msg_iovlen = 1;
        msg->msg_control = control;
        msg->msg_controllen = controlLength;
    }
};

// Whether the datagram just received into `msg` was written by `uid`.
bool WrittenBy(msghdr& msg, uid_t uid);

// Control bytes that state the user whose namespace this is, for a process
// whose real user differs (set-user-ID): left to itself the kernel states
// the real user, while the other side checks for the namespace's. The
// namespace's user stays the saved one when such a program drops to its
// real user for a while, so the kernel still lets it be stated. Nothing is
// attached when the real user is the namespace's.
class StatedUser {
public:
    StatedUser(bool needed, uid_t uid);
    void Attach(msghdr* msg) {
        if (length_ == 0) return;
        msg->msg_control = control_;
        msg->msg_controllen = length_;
    }

private:
    alignas(cmsghdr) char control_[CMSG_SPACE(sizeof(ucred))] = {};
    std::size_t length_ = 0;
};

}  // namespace quenby::platform::posix

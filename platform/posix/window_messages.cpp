// Registered messages and windows, in our own small form.
//
// A window is a listening SOCK_SEQPACKET socket named "win.<handle>" in the
// private namespace. A send connects, writes a Request and waits for the
// handler's Reply. A broadcast first sends to every window and then
// collects the answers, so that its whole time is bounded by one limit, not
// one per window. A window that leaves a sender waiting past the limit gets
// a "hung.<handle>" mark: later senders skip it at once (as Windows skips a
// window it knows to be hung) and only knock, without a request; the window
// clears its mark as soon as it serves again and finds such a knock or a
// request its sender may have given up on.
#include "platform/clock.h"
#include "platform/platform.h"
#include "platform/posix/private_namespace.h"
#include "platform/posix/window_wire.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace quenby::platform {

using posix::Reply;
using posix::Request;
using posix::ScopedFd;

struct WindowHold {
    ReceiverWindow::Handler handler;
    WindowHandle handle = 0;
    ScopedFd dir;
    ScopedFd listen;
    ScopedFd stopRead;
    ScopedFd stopWrite;
    ~WindowHold() {
        unlinkat(dir.get(), posix::WindowLeaf(handle).c_str(), 0);
        unlinkat(dir.get(), posix::HungLeaf(handle).c_str(), 0);
    }
};

void WindowHoldDeleter::operator()(WindowHold* hold) const noexcept { delete hold; }

namespace {

// A request this old may have been given up on by its sender.
constexpr std::int64_t kMaybeGivenUpMs = kWindowAnswerLimitMs - 200;

bool AddressOf(int dirFd, const std::string& leaf, sockaddr_un* addr) {
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    return posix::PathInside(dirFd, leaf, addr->sun_path, sizeof addr->sun_path);
}

bool PeerIsUs(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred &&
           cred.uid == geteuid();
}

ssize_t RecvFully(int fd, void* buf, std::size_t len) {
    ssize_t n;
    do {
        n = recv(fd, buf, len, 0);
    } while (n < 0 && errno == EINTR);
    return n;
}

ssize_t SendFully(int fd, const void* buf, std::size_t len, int flags = 0) {
    ssize_t n;
    do {
        n = send(fd, buf, len, MSG_NOSIGNAL | flags);
    } while (n < 0 && errno == EINTR);
    return n;
}

// The request a sender wrote right after connecting: usually there by the
// time we look; otherwise waited for a second at most.
bool ReceiveRequest(int fd, posix::Request* request) {
    ssize_t got = recv(fd, request, sizeof *request, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
        const std::int64_t deadline = MonotonicMs() + 1000;
        pollfd p{fd, POLLIN, 0};
        for (std::int64_t left = 1000; left > 0; left = deadline - MonotonicMs()) {
            if (poll(&p, 1, static_cast<int>(left)) > 0) break;
        }
        got = recv(fd, request, sizeof *request, MSG_DONTWAIT);
    }
    return got == static_cast<ssize_t>(sizeof *request) && request->magic == posix::kRequestMagic;
}

bool Exists(int dirFd, const std::string& leaf) {
    struct stat st {};
    return fstatat(dirFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The window's process is gone: clean up after it.
void RemoveDeadWindow(int dirFd, WindowHandle handle) {
    const std::string leaf = posix::WindowLeaf(handle);
    struct stat st {};
    if (fstatat(dirFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode)) {
        unlinkat(dirFd, leaf.c_str(), 0);
    }
    unlinkat(dirFd, posix::HungLeaf(handle).c_str(), 0);
}

// A non-blocking connection to the window: a window whose queue is full
// counts as hung at once. Invalid when it cannot be reached.
ScopedFd Connect(int dirFd, WindowHandle handle) {
    sockaddr_un addr{};
    if (!AddressOf(dirFd, posix::WindowLeaf(handle), &addr)) return ScopedFd();
    ScopedFd sock(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!sock.valid()) return ScopedFd();
    int rc;
    do {
        rc = connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return sock;
    if (errno == ECONNREFUSED) RemoveDeadWindow(dirFd, handle);
    return ScopedFd();
}

struct Pending {
    WindowHandle handle;
    ScopedFd sock;
};

// Only the user can place a socket in the checked private directory, so
// the window is ours; the receiving side checks its callers itself.
void Start(int dirFd, WindowHandle handle, const Request& request, std::vector<Pending>* pending) {
    ScopedFd sock = Connect(dirFd, handle);
    if (!sock.valid()) return;
    if (SendFully(sock.get(), &request, sizeof request) != static_cast<ssize_t>(sizeof request)) return;
    pending->push_back({handle, std::move(sock)});
}

// A window marked hung gets no request, only a knock: a dead one is cleaned
// up, a live one finds the knock when it serves again and clears its mark.
void Knock(int dirFd, WindowHandle handle) { Connect(dirFd, handle); }

// Takes the answers that have come; true when `p` got one (or its window went).
bool Harvest(pollfd& p, std::intptr_t* answer) {
    if (p.fd < 0 || p.revents == 0) return false;
    Reply reply{};
    if (RecvFully(p.fd, &reply, sizeof reply) == static_cast<ssize_t>(sizeof reply) && reply.result != 0) {
        *answer = static_cast<std::intptr_t>(reply.result);
    }
    p.fd = -1;
    return true;
}

// Collects the answers within one limit for all. A window that does not
// answer in time is marked hung before its connection closes, so that the
// window, once it serves again, finds the mark to clear. A window answers
// before it clears a mark, so an answer found after marking undoes the
// mark: no window that answered stays marked.
std::intptr_t Collect(int dirFd, std::vector<Pending>& pending) {
    std::vector<pollfd> fds;
    for (const Pending& p : pending) fds.push_back({p.sock.get(), POLLIN, 0});
    std::intptr_t answer = 0;
    std::size_t open = fds.size();
    const std::int64_t deadline = MonotonicMs() + kWindowAnswerLimitMs;
    // In the order sent, which is about the order answered: one short wait
    // each, where polling them all at every answer would cost the square.
    // Past the deadline each is still looked at once, without waiting.
    for (pollfd& p : fds) {
        int rc;
        do {
            const std::int64_t left = std::max<std::int64_t>(deadline - MonotonicMs(), 0);
            rc = poll(&p, 1, static_cast<int>(left));
        } while (rc < 0 && errno == EINTR);
        if (rc > 0 && Harvest(p, &answer)) --open;
    }
    if (open == 0) return answer;
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].fd < 0) continue;
        const std::string mark = posix::HungLeaf(pending[i].handle);
        ScopedFd(openat(dirFd, mark.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        fds[i].revents = 0;
        if (poll(&fds[i], 1, 0) > 0 && Harvest(fds[i], &answer)) unlinkat(dirFd, mark.c_str(), 0);
    }
    return answer;
}

// Reads the freshly opened directory once, to its end (its offset does not
// matter to the paths made through it later). Raw getdents64 spares the
// stream's own set-up calls, and its file types let leftovers that are no
// sockets be removed without a try.
void ListWindows(int dirFd, std::vector<WindowHandle>* live, std::vector<WindowHandle>* hung) {
    std::vector<WindowHandle> marked;
    alignas(8) char buffer[8192];
    for (;;) {
        long n = syscall(SYS_getdents64, dirFd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (long offset = 0; offset < n;) {
            auto* entry = reinterpret_cast<dirent64*>(buffer + offset);
            offset += entry->d_reclen;
            WindowHandle handle = 0;
            if (std::strncmp(entry->d_name, "hung.", 5) == 0 &&
                posix::ParseWindowLeaf((std::string("win.") + (entry->d_name + 5)).c_str(), &handle)) {
                marked.push_back(handle);
            } else if (posix::ParseWindowLeaf(entry->d_name, &handle)) {
                if (entry->d_type == DT_SOCK || entry->d_type == DT_UNKNOWN) {
                    live->push_back(handle);
                } else if (entry->d_type == DT_REG) {
                    unlinkat(dirFd, entry->d_name, 0);  // no window ever was a plain file
                }
            }
        }
    }
    for (WindowHandle handle : marked) {
        for (std::size_t i = 0; i < live->size(); ++i) {
            if ((*live)[i] != handle) continue;
            hung->push_back(handle);
            (*live)[i] = live->back();
            live->pop_back();
            break;
        }
    }
}

WindowHandle RandomHandle() {
    std::uint32_t value = 0;
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        value = static_cast<std::uint32_t>(ts.tv_nsec) ^ (static_cast<std::uint32_t>(getpid()) << 12);
    }
    // Keep clear of 0 and of the broadcast handle.
    return value | 0x10000u;
}

}  // namespace

std::uint32_t RegisterMessage(const char* name) {
    if (name == nullptr || name[0] == '\0') return 0;
    // Windows compares registered names without regard to case. A hash of
    // the name needs no shared table, so registering leaves nothing behind.
    std::uint32_t hash = 2166136261u;
    for (const char* p = name; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
        hash = (hash ^ c) * 16777619u;
    }
    return 0xC000u + ((hash ^ (hash >> 14) ^ (hash >> 28)) & 0x3FFFu);
}

std::intptr_t SendToWindow(WindowHandle window, std::uint32_t message) {
    posix::PrivateNamespace ns = posix::PrivateNamespace::Open();
    if (!ns.valid() || window == 0) return 0;
    const int dirFd = ns.fd();
    const Request request{posix::kRequestMagic, message, MonotonicMs()};
    std::vector<Pending> pending;
    if (window != kBroadcast) {
        if (Exists(dirFd, posix::HungLeaf(window))) {
            Knock(dirFd, window);
            return 0;
        }
        Start(dirFd, window, request, &pending);
    } else {
        std::vector<WindowHandle> live, hung;
        ListWindows(dirFd, &live, &hung);
        for (WindowHandle handle : hung) Knock(dirFd, handle);
        for (WindowHandle handle : live) Start(dirFd, handle, request, &pending);
    }
    return Collect(dirFd, pending);
}

ReceiverWindow::ReceiverWindow(Handler handler) {
    posix::PrivateNamespace ns = posix::PrivateNamespace::Open();
    if (!ns.valid()) return;
    int stop[2];
    if (pipe2(stop, O_CLOEXEC | O_NONBLOCK) != 0) return;
    ScopedFd stopRead(stop[0]), stopWrite(stop[1]);
    for (int attempt = 0; attempt < 64; ++attempt) {
        ScopedFd sock(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        if (!sock.valid()) return;
        const WindowHandle handle = RandomHandle();
        // Bound and listening under a name no sender looks for, and only
        // then given the window's name: a sender refused by a socket that
        // is not listening yet would take it for a dead window's leftover.
        const std::string leaf = posix::WindowLeaf(handle);
        const std::string making = "new." + leaf.substr(4);
        sockaddr_un addr{};
        if (!AddressOf(ns.fd(), making, &addr)) return;
        if (bind(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            if (errno == EADDRINUSE) continue;
            return;
        }
        bool named = listen(sock.get(), 64) == 0 &&
                     renameat2(ns.fd(), making.c_str(), ns.fd(), leaf.c_str(), RENAME_NOREPLACE) == 0;
        int error = errno;
        unlinkat(ns.fd(), making.c_str(), 0);  // (gone already once renamed)
        if (!named) {
            if (error == EEXIST) continue;  // the handle is taken: draw another
            return;
        }
        hold_.reset(new WindowHold{std::move(handler), handle, ns.TakeFd(), std::move(sock), std::move(stopRead),
                                   std::move(stopWrite)});
        unlinkat(hold_->dir.get(), posix::HungLeaf(handle).c_str(), 0);  // a stale mark of a reused handle
        return;
    }
}

WindowHandle ReceiverWindow::handle() const { return hold_ ? hold_->handle : 0; }

void ReceiverWindow::Stop() {
    if (!hold_) return;
    char byte = 1;
    ssize_t ignored = write(hold_->stopWrite.get(), &byte, 1);
    (void)ignored;
}

bool ReceiverWindow::Serve() {
    if (!hold_) return false;
    WindowHold& w = *hold_;
    for (;;) {
        pollfd fds[2] = {{w.listen.get(), POLLIN, 0}, {w.stopRead.get(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (fds[1].revents != 0) {
            char drain[64];
            while (read(w.stopRead.get(), drain, sizeof drain) > 0) {
            }
            return true;
        }
        if ((fds[0].revents & POLLIN) == 0) continue;
        ScopedFd conn(accept4(w.listen.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!conn.valid() && errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
            SleepUntil(MonotonicMs() + 10);  // out of descriptors, say: no busy loop while it lasts
        }
        if (!conn.valid() || !PeerIsUs(conn.get())) continue;
        Request request{};
        const bool valid = ReceiveRequest(conn.get(), &request);
        // A knock (no request), a sender that gave up on us, or a request
        // old enough to have been given up: somebody took us for hung, and
        // here we are serving again.
        pollfd peer{conn.get(), POLLRDHUP, 0};
        bool senderGone = poll(&peer, 1, 0) > 0 && (peer.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
        bool stale = !valid || senderGone || MonotonicMs() - request.sentAtMs >= kMaybeGivenUpMs;
        if (stale) unlinkat(w.dir.get(), posix::HungLeaf(w.handle).c_str(), 0);
        if (!valid) continue;
        // A sender that gave up on us must not have its command carried out late.
        if (senderGone) continue;
        Reply reply{static_cast<std::int64_t>(w.handler(request.message))};
        // A reply this small always fits; a sender that went meanwhile gets nothing.
        SendFully(conn.get(), &reply, sizeof reply, MSG_DONTWAIT);
        if (MonotonicMs() - request.sentAtMs >= kMaybeGivenUpMs) {
            unlinkat(w.dir.get(), posix::HungLeaf(w.handle).c_str(), 0);
        }
    }
}

}  // namespace quenby::platform

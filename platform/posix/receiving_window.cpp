// A window that receives messages (the host side), in our own small form.
//
// A window is a SOCK_DGRAM socket named "win.<handle>" in the private
// namespace (window_exchange.cpp: how a sender reaches it, and why it may
// have marked it hung). The window checks who wrote each datagram
// (window_credentials.h).
//
// A window judges how long a request waited by its own kernel's stamp of
// the datagram's arrival (SO_TIMESTAMPNS), never by the sender's clocks:
// the two may be in different time namespaces.
#include "base/clock.h"
#include "platform/platform.h"
#include "base/private_namespace.h"
#include "platform/posix/request_age.h"
#include "platform/posix/window_address.h"
#include "platform/posix/window_credentials.h"
#include "platform/posix/window_leftovers.h"
#include "platform/posix/window_wire.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace quenby::platform {

using posix::AddressOf;
using posix::ClearHungMark;
using posix::DatagramSocket;
using posix::Incoming;
using posix::Reply;
using posix::Request;
using base::posix::ScopedFd;
using posix::StatedUser;
using posix::StillThere;
using posix::WrittenBy;

// The file a window's name leads to, as the window left it there.
struct Entry {
    dev_t dev = 0;
    ino_t ino = 0;
    bool Is(const struct stat& st) const { return st.st_dev == dev && st.st_ino == ino; }
};

struct WindowHold {
    ReceiverWindow::Handler handler;
    WindowHandle handle = 0;
    uid_t uid = 0;
    bool stateUser = false;
    std::int64_t openedAtMs = 0;  // nothing reached the window before, on its monotonic clock
    ScopedFd dir;
    ScopedFd sock;
    ScopedFd probe;  // asks whether a sender is still there
    ScopedFd wake;   // writes to the window itself, so that Stop ends its wait
    Entry entry;     // the socket file under the window's name
    std::atomic<bool> stopping{false};
    ~WindowHold() {
        // Only our own: a name somebody else gave a file since stays theirs.
        const std::string leaf = base::posix::WindowLeaf(handle);
        struct stat st {};
        if (fstatat(dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && entry.Is(st)) {
            unlinkat(dir.get(), leaf.c_str(), 0);
        }
        ClearHungMark(dir.get(), handle);
    }
};

void WindowHoldDeleter::operator()(WindowHold* hold) const noexcept { delete hold; }

namespace {

// A request this old may have been given up on by its sender.
constexpr std::int64_t kMaybeGivenUpMs = kWindowAnswerLimitMs - 200;
// A request that waited this long in a window's queue is carried out only
// if its sender is still there; a younger one's sender was there just now.
constexpr std::int64_t kAskSenderAfterMs = 20;
// A window answers into the sender's queue, which holds only a few
// datagrams: it waits for room while the sender reads, but not for a
// sender that stopped reading.
constexpr int kReplyRoomWaitMs = 1000;
// How long a window's wait for a message lasts before it looks whether it
// was told to stop (the wake that Stop writes is the quick way).
constexpr int kStopLookMs = 250;
// How often a window looks whether its name still leads to it: a cleaner of
// old files in /tmp, or a person, may remove it, and no sender finds a
// window without its name.
constexpr std::int64_t kEntryLookMs = 500;

// The wall clock, which time namespaces leave alone, in nanoseconds.
std::int64_t WallNs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The kernel's stamp of the datagram's arrival, on the wall clock; 0 when
// there is none.
std::int64_t ArrivedNs(msghdr& msg) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS && c->cmsg_len == CMSG_LEN(sizeof(timespec))) {
            timespec ts{};
            std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
            return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
        }
    }
    return 0;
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

enum class Naming { kNamed, kTaken, kFailed };

// A new socket of the window's, bound under the window's name, with the
// file that name leads to now. It is bound under a name no sender looks
// for, and only then given the window's name: a sender that found the name
// before a socket was bound to it would take it for a dead window's
// leftover. kTaken: another file has either name.
Naming NameWindow(int dirFd, WindowHandle handle, ScopedFd* out, Entry* entry) {
    const timeval replyWait{kReplyRoomWaitMs / 1000, (kReplyRoomWaitMs % 1000) * 1000};
    // Serve looks at the stop flag at least this often, so that a stop
    // whose wake could not be written (no memory for it) still ends it.
    const timeval stopLook{0, kStopLookMs * 1000};
    const int on = 1;
    ScopedFd sock = DatagramSocket(0);
    if (!sock.valid() || setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &replyWait, sizeof replyWait) != 0 ||
        setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &stopLook, sizeof stopLook) != 0 ||
        setsockopt(sock.get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) {
        return Naming::kFailed;
    }
    const std::string leaf = base::posix::WindowLeaf(handle);
    const std::string making = "new." + leaf.substr(4);
    sockaddr_un addr{};
    if (!AddressOf(dirFd, making, &addr)) return Naming::kFailed;
    if (bind(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        return errno == EADDRINUSE ? Naming::kTaken : Naming::kFailed;
    }
    struct stat st {};
    if (fstatat(dirFd, making.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        unlinkat(dirFd, making.c_str(), 0);
        return Naming::kFailed;
    }
    bool named = renameat2(dirFd, making.c_str(), dirFd, leaf.c_str(), RENAME_NOREPLACE) == 0;
    int error = errno;
    unlinkat(dirFd, making.c_str(), 0);  // (gone already once renamed)
    if (!named) return error == EEXIST ? Naming::kTaken : Naming::kFailed;
    *out = std::move(sock);
    *entry = Entry{st.st_dev, st.st_ino};
    return Naming::kNamed;
}

// Names the window again when its name no longer leads to it. What waited
// in the old socket's queue is dropped with it: its senders, finding no
// window under the name, have given up on it already.
void KeepName(WindowHold& w) {
    const std::string leaf = base::posix::WindowLeaf(w.handle);
    struct stat st {};
    if (fstatat(w.dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return;  // ours, or nobody's to take
    if (errno != ENOENT) return;
    ScopedFd sock;
    Entry entry;
    if (NameWindow(w.dir.get(), w.handle, &sock, &entry) != Naming::kNamed) return;  // at the next look, then
    sockaddr_un addr{};
    // Stop's wake goes to the new socket from now on; one written to the
    // old socket meanwhile is lost, and the stop flag ends Serve all the same.
    if (AddressOf(w.dir.get(), leaf, &addr)) connect(w.wake.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    w.sock = std::move(sock);
    w.entry = entry;
    ClearHungMark(w.dir.get(), w.handle);  // a mark made while no sender could reach us
}

}  // namespace

ReceiverWindow::ReceiverWindow(Handler handler) {
    base::posix::PrivateNamespace ns = base::posix::PrivateNamespace::Open();
    if (!ns.valid()) return;
    ScopedFd probe(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ScopedFd wake(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!probe.valid() || !wake.valid()) return;
    const std::int64_t openedAtMs = base::MonotonicMs();
    for (int attempt = 0; attempt < 64; ++attempt) {
        const WindowHandle handle = RandomHandle();
        ScopedFd sock;
        Entry entry;
        const Naming naming = NameWindow(ns.fd(), handle, &sock, &entry);
        if (naming == Naming::kTaken) continue;  // the handle is taken: draw another
        if (naming == Naming::kFailed) return;
        sockaddr_un addr{};
        if (!AddressOf(ns.fd(), base::posix::WindowLeaf(handle), &addr) ||
            connect(wake.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            unlinkat(ns.fd(), base::posix::WindowLeaf(handle).c_str(), 0);
            return;
        }
        hold_.reset(new WindowHold{std::move(handler), handle, ns.uid(), ns.realUserDiffers(), openedAtMs, ns.TakeFd(),
                                   std::move(sock), std::move(probe), std::move(wake), entry});
        ClearHungMark(hold_->dir.get(), handle);  // a stale mark of a reused handle
        return;
    }
}

WindowHandle ReceiverWindow::handle() const { return hold_ ? hold_->handle : 0; }

// Sets the flag, then writes an empty datagram to end Serve's wait. When
// the window's queue is full the write fails, but then Serve has a datagram
// to wake for anyway, and looks at the flag after it; when it fails for
// want of memory, Serve's wait ends within kStopLookMs all the same.
void ReceiverWindow::Stop() {
    if (!hold_) return;
    const int savedErrno = errno;  // a signal handler must leave it as it found it
    hold_->stopping.store(true);
    const char none = 0;
    ssize_t ignored = send(hold_->wake.get(), &none, 0, MSG_DONTWAIT | MSG_NOSIGNAL);
    (void)ignored;
    errno = savedErrno;
}

bool ReceiverWindow::Serve() {
    if (!hold_) return false;
    WindowHold& w = *hold_;
    auto clearMark = [&w] { ClearHungMark(w.dir.get(), w.handle); };
    // Since when the queue has held datagrams without a break, on our own
    // clock: none of them can be older.
    std::int64_t queueBusySince = w.openedAtMs;
    std::int64_t nextNameLook = base::MonotonicMs() + kEntryLookMs;
    for (;;) {
        if (w.stopping.exchange(false)) return true;
        if (base::MonotonicMs() >= nextNameLook) {
            KeepName(w);
            nextNameLook = base::MonotonicMs() + kEntryLookMs;
        }
        Request request{};
        Incoming incoming;
        msghdr msg;
        incoming.Prepare(&msg, &request, sizeof request, Incoming::kCredentialsAndArrival);
        const std::int64_t looked = base::MonotonicMs();
        ssize_t got = recvmsg(w.sock.get(), &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            queueBusySince = looked;  // empty: what comes next arrives after this
            incoming.Prepare(&msg, &request, sizeof request, Incoming::kCredentialsAndArrival);
            got = recvmsg(w.sock.get(), &msg, MSG_CMSG_CLOEXEC);
        }
        if (got < 0) {
            if (errno != EINTR && errno != EAGAIN) base::SleepUntil(base::MonotonicMs() + 10);  // no busy loop on a fault
            continue;
        }
        if (!WrittenBy(msg, w.uid)) continue;
        const bool valid = got == static_cast<ssize_t>(sizeof request) && (msg.msg_flags & MSG_TRUNC) == 0 &&
                           request.magic == posix::kRequestMagic && request.window == w.handle;
        const std::int64_t takenAt = base::MonotonicMs();
        const std::int64_t age = valid ? posix::QueuedMs(ArrivedNs(msg), WallNs(), takenAt - queueBusySince) : 0;
        // A sender that gave up on us must not have its command carried out late.
        const bool givenUp = valid && (age >= kWindowAnswerLimitMs ||
                                       (age >= kAskSenderAfterMs && !StillThere(w.probe.get(), incoming.from,
                                                                                 msg.msg_namelen)));
        // A knock, or a request its sender gave up on or may have: somebody
        // took us for hung, and here we are serving again.
        if (!valid || givenUp || age >= kMaybeGivenUpMs) clearMark();
        if (!valid || givenUp) continue;
        Reply reply{request.token, request.slot, w.handle, static_cast<std::int64_t>(w.handler(request.message))};
        // Waits a little for room in the sender's queue; a sender that went
        // meanwhile gets nothing.
        iovec part{&reply, sizeof reply};
        msghdr answer{};
        answer.msg_name = &incoming.from;
        answer.msg_namelen = msg.msg_namelen;
        answer.msg_iov = &part;
        answer.msg_iovlen = 1;
        StatedUser user(w.stateUser, w.uid);
        user.Attach(&answer);
        ssize_t sent;
        do {
            sent = sendmsg(w.sock.get(), &answer, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        if (age + (base::MonotonicMs() - takenAt) >= kMaybeGivenUpMs) clearMark();
    }
}

}  // namespace quenby::platform

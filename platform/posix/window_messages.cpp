// Registered messages and windows, in our own small form.
//
// A window is a SOCK_DGRAM socket named "win.<handle>" in the private
// namespace. A send opens sockets of its own, writes a Request datagram to
// each window and collects the Reply datagrams on them; no connection is
// made per window, so a broadcast costs each window one datagram in and
// one out. All answers are collected within one limit for
// the whole send, not one per window. A window that leaves a sender waiting
// past the limit gets a "hung.<handle>" mark: later senders skip it at once
// (as Windows skips a window it knows to be hung) and only knock with an
// empty datagram; the window clears its mark as soon as it serves again and
// finds such a knock or a request its sender may have given up on.
//
// Both sides check who wrote each datagram (SCM_CREDENTIALS): only the user
// can reach a window in the private directory, but anybody on the machine
// can write to a sender's abstract address.
//
// A window judges how long a request waited by its own kernel's stamp of
// the datagram's arrival (SO_TIMESTAMPNS), never by the sender's clocks:
// the two may be in different time namespaces.
#include "platform/clock.h"
#include "platform/platform.h"
#include "platform/posix/mapping_hold.h"
#include "platform/posix/private_namespace.h"
#include "platform/posix/request_age.h"
#include "platform/posix/window_wire.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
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
    uid_t uid = 0;
    bool stateUser = false;
    std::int64_t openedAtMs = 0;  // nothing reached the window before, on its monotonic clock
    ScopedFd dir;
    ScopedFd sock;
    ScopedFd probe;  // asks whether a sender is still there
    ScopedFd wake;   // writes to the window itself, so that Stop ends its wait
    std::atomic<bool> stopping{false};
    ~WindowHold() {
        unlinkat(dir.get(), posix::WindowLeaf(handle).c_str(), 0);
        unlinkat(dir.get(), posix::HungLeaf(handle).c_str(), 0);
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
// How often a sender tries again a window whose queue was full, and how
// soon and how often it asks whether a window that owes an answer still
// exists (a window that died with the request gives no other sign).
constexpr std::int64_t kRetryFullMs = 5;
constexpr std::int64_t kFirstLookForDeadMs = 50;
constexpr std::int64_t kLookForDeadEveryMs = 200;

bool AddressOf(int dirFd, const std::string& leaf, sockaddr_un* addr) {
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    return posix::PathInside(dirFd, leaf, addr->sun_path, sizeof addr->sun_path);
}

// A datagram socket that learns who wrote each datagram it receives.
ScopedFd DatagramSocket(int extraFlags) {
    ScopedFd sock(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | extraFlags, 0));
    int on = 1;
    if (!sock.valid() || setsockopt(sock.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) return ScopedFd();
    return sock;
}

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
bool WrittenBy(msghdr& msg, uid_t uid) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len == CMSG_LEN(sizeof(ucred))) {
            ucred cred{};
            std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
            return cred.uid == uid;
        }
    }
    return false;
}

// Control bytes that state the user whose namespace this is, for a process
// whose real user differs (set-user-ID): left to itself the kernel states
// the real user, while the other side checks for the namespace's. The
// namespace's user stays the saved one when such a program drops to its
// real user for a while, so the kernel still lets it be stated. Nothing is
// attached when the real user is the namespace's.
class StatedUser {
public:
    StatedUser(bool needed, uid_t uid) {
        if (!needed) return;
        const ucred cred{getpid(), uid, getegid()};
        msghdr msg{};
        msg.msg_control = control_;
        msg.msg_controllen = sizeof control_;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_CREDENTIALS;
        c->cmsg_len = CMSG_LEN(sizeof cred);
        std::memcpy(CMSG_DATA(c), &cred, sizeof cred);
        length_ = sizeof control_;
    }
    void Attach(msghdr* msg) {
        if (length_ == 0) return;
        msg->msg_control = control_;
        msg->msg_controllen = length_;
    }

private:
    alignas(cmsghdr) char control_[CMSG_SPACE(sizeof(ucred))] = {};
    std::size_t length_ = 0;
};

// The window's process is gone: clean up after it.
void RemoveDeadWindow(int dirFd, WindowHandle handle) {
    const std::string leaf = posix::WindowLeaf(handle);
    struct stat st {};
    if (fstatat(dirFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode)) {
        unlinkat(dirFd, leaf.c_str(), 0);
    }
    unlinkat(dirFd, posix::HungLeaf(handle).c_str(), 0);
}

bool Exists(int dirFd, const std::string& leaf) {
    struct stat st {};
    return fstatat(dirFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// A knock: an empty datagram, without waiting. A socket nobody holds any
// more is a dead window's leftover and is removed.
void Knock(int sock, int dirFd, WindowHandle handle, StatedUser& user) {
    sockaddr_un addr{};
    if (!AddressOf(dirFd, posix::WindowLeaf(handle), &addr)) return;
    char none = 0;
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
    if (n < 0 && errno == ECONNREFUSED) RemoveDeadWindow(dirFd, handle);
}

// Whether a socket is still bound at `addr`: connecting a datagram socket
// only looks the address up, it sends nothing.
bool StillThere(int probe, const sockaddr_un& addr, socklen_t length) {
    int rc;
    do {
        rc = connect(probe, reinterpret_cast<const sockaddr*>(&addr), length);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 || (errno != ECONNREFUSED && errno != ENOENT);
}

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

std::uint64_t SendToken() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

// A socket holds at most a few datagrams unread (net.unix.max_dgram_qlen,
// 10 by default), and a window whose answer finds no room must wait for
// the sender to read. So a send spreads its windows over sockets, each
// taking the answers of a few: every window can answer at once.
constexpr std::size_t kWindowsPerSocket = 8;

// One send: sockets of its own, a request to each window, and their answers.
class Exchange {
public:
    Exchange(int dirFd, uid_t uid, bool stateUser, std::uint32_t message)
        : dirFd_(dirFd),
          uid_(uid),
          user_(stateUser, uid),
          request_{posix::kRequestMagic, message, MonotonicMs(), SendToken(), 0, 0} {
        socks_.push_back(DatagramSocket(SOCK_NONBLOCK));
    }

    bool valid() const { return socks_[0].valid(); }

    // A window marked hung gets no request, only a knock: a dead one is
    // cleaned up, a live one finds the knock when it serves again and
    // clears its mark.
    void Knock(WindowHandle handle) { platform::Knock(socks_[0].get(), dirFd_, handle, user_); }

    void Offer(WindowHandle handle) {
        targets_.push_back({handle, State::kUnsent});
        ++open_;
        ++unsent_;
    }

    // Collects the answers within one limit for all, counted from the send.
    // A window that does not answer in time (or whose queue stayed full) is
    // marked hung. A window answers before it clears a mark, so an answer
    // found after marking undoes the mark: no window that answered stays
    // marked.
    std::intptr_t Collect() {
        const std::int64_t deadline = request_.sentAtMs + kWindowAnswerLimitMs;
        std::int64_t nextRetry = request_.sentAtMs + kRetryFullMs;
        std::int64_t nextLook = request_.sentAtMs + kFirstLookForDeadMs;
        SendUnsent();
        std::vector<pollfd> fds;
        for (const ScopedFd& sock : socks_) fds.push_back({sock.get(), POLLIN, 0});
        while (open_ > 0) {
            std::int64_t now = MonotonicMs();
            if (now >= deadline) break;
            std::int64_t wake = std::min(deadline, nextLook);
            if (unsent_ > 0) wake = std::min(wake, nextRetry);
            // (a signal only ends the wait early)
            if (poll(fds.data(), fds.size(), static_cast<int>(std::max<std::int64_t>(wake - now, 0))) > 0) {
                for (const pollfd& p : fds) {
                    if (p.revents != 0) TakeAnswers(p.fd);
                }
            }
            now = MonotonicMs();
            if (unsent_ > 0 && now >= nextRetry) {
                SendUnsent();
                nextRetry = now + kRetryFullMs;
            }
            if (now >= nextLook) {
                LookForDeadWindows();
                nextLook = now + kLookForDeadEveryMs;
            }
        }
        if (open_ > 0) LookForDeadWindows();  // a window that closed since the last look is not hung
        if (open_ == 0) return answer_;
        std::vector<std::size_t> marked;
        for (std::size_t slot = 0; slot < targets_.size(); ++slot) {
            if (targets_[slot].state == State::kDone) continue;
            const std::string mark = posix::HungLeaf(targets_[slot].handle);
            // (Non-blocking: whatever sits under the name, the open never waits.)
            ScopedFd(openat(dirFd_, mark.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
            marked.push_back(slot);
        }
        for (const pollfd& p : fds) TakeAnswers(p.fd);
        for (std::size_t slot : marked) {
            if (targets_[slot].state == State::kDone) {
                unlinkat(dirFd_, posix::HungLeaf(targets_[slot].handle).c_str(), 0);
            }
        }
        return answer_;
    }

private:
    enum class State { kUnsent, kWaiting, kDone };
    struct Target {
        WindowHandle handle;
        State state;
    };

    void SetState(Target& target, State state) {
        if (target.state == State::kUnsent) --unsent_;
        if (state == State::kUnsent) ++unsent_;
        if (target.state != State::kDone && state == State::kDone) --open_;
        target.state = state;
    }

    // Writes the request of every window that has none yet, through the
    // socket that takes its answer, all of a socket's in one system call. A
    // window whose queue is full is tried again later.
    void SendUnsent() {
        for (std::size_t first = 0; first < targets_.size(); first += kWindowsPerSocket) {
            const std::size_t group = first / kWindowsPerSocket;
            const std::size_t end = std::min(first + kWindowsPerSocket, targets_.size());
            if (group == socks_.size()) socks_.push_back(DatagramSocket(SOCK_NONBLOCK));
            std::size_t slots[kWindowsPerSocket];
            Request requests[kWindowsPerSocket];
            sockaddr_un addresses[kWindowsPerSocket];
            iovec parts[kWindowsPerSocket];
            mmsghdr messages[kWindowsPerSocket];
            std::size_t count = 0;
            for (std::size_t slot = first; slot < end; ++slot) {
                Target& target = targets_[slot];
                if (target.state != State::kUnsent) continue;
                if (!socks_[group].valid() || !AddressOf(dirFd_, posix::WindowLeaf(target.handle), &addresses[count])) {
                    SetState(target, State::kDone);
                    continue;
                }
                requests[count] = request_;
                requests[count].slot = static_cast<std::uint32_t>(slot);
                requests[count].window = target.handle;
                parts[count] = {&requests[count], sizeof(Request)};
                messages[count] = mmsghdr{};
                messages[count].msg_hdr.msg_name = &addresses[count];
                messages[count].msg_hdr.msg_namelen = sizeof(sockaddr_un);
                messages[count].msg_hdr.msg_iov = &parts[count];
                messages[count].msg_hdr.msg_iovlen = 1;
                user_.Attach(&messages[count].msg_hdr);
                slots[count++] = slot;
            }
            for (std::size_t sent = 0; sent < count;) {
                const int n = sendmmsg(socks_[group].get(), messages + sent, static_cast<unsigned>(count - sent),
                                       MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n > 0) {
                    for (std::size_t i = sent; i < sent + static_cast<std::size_t>(n); ++i) {
                        SetState(targets_[slots[i]], State::kWaiting);
                    }
                    sent += static_cast<std::size_t>(n);
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                // The error is the first remaining window's own.
                Target& target = targets_[slots[sent++]];
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) continue;  // a full queue
                if (errno == ECONNREFUSED) RemoveDeadWindow(dirFd_, target.handle);
                SetState(target, State::kDone);
            }
        }
    }

    // Reads the answers waiting on one socket, which holds few. A few reads
    // at most: a stranger writing to the socket as fast as it is read must
    // not keep the send past its limit.
    void TakeAnswers(int sock) {
        constexpr unsigned kRoom = kWindowsPerSocket + 8;  // and a few datagrams that are not answers
        Reply replies[kRoom];
        Incoming incoming[kRoom];
        mmsghdr messages[kRoom];
        for (int round = 0; round < 4; ++round) {
            for (unsigned i = 0; i < kRoom; ++i) {
                incoming[i].Prepare(&messages[i].msg_hdr, &replies[i], sizeof(Reply));
                messages[i].msg_len = 0;
            }
            int n;
            do {
                n = recvmmsg(sock, messages, kRoom, MSG_DONTWAIT | MSG_CMSG_CLOEXEC, nullptr);
            } while (n < 0 && errno == EINTR);
            if (n <= 0) return;
            for (int i = 0; i < n; ++i) {
                msghdr& msg = messages[i].msg_hdr;
                if (messages[i].msg_len == sizeof(Reply) && (msg.msg_flags & MSG_TRUNC) == 0 && WrittenBy(msg, uid_)) {
                    Take(replies[i]);
                }
            }
            if (n < static_cast<int>(kRoom)) return;  // the queue is empty by now
        }
    }

    void Take(const Reply& reply) {
        if (reply.token != request_.token || reply.slot >= targets_.size()) return;
        Target& target = targets_[reply.slot];
        if (target.handle != reply.window || target.state != State::kWaiting) return;
        SetState(target, State::kDone);
        if (reply.result != 0) answer_ = static_cast<std::intptr_t>(reply.result);
    }

    // A window that died holding our request would keep us waiting to the
    // limit; its socket's name outlives it, but nothing is bound there. A
    // window that answered and then closed looks alike, so the answers are
    // read once more before any window counts as gone: an answer is always
    // queued before its window's name goes.
    void LookForDeadWindows() {
        if (!probe_.valid()) probe_.reset(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (!probe_.valid()) return;
        std::vector<std::size_t> gone;
        for (std::size_t slot = 0; slot < targets_.size(); ++slot) {
            if (targets_[slot].state != State::kWaiting) continue;
            sockaddr_un addr{};
            if (!AddressOf(dirFd_, posix::WindowLeaf(targets_[slot].handle), &addr) ||
                !StillThere(probe_.get(), addr, sizeof addr)) {
                gone.push_back(slot);
            }
        }
        if (gone.empty()) return;
        for (const ScopedFd& sock : socks_) TakeAnswers(sock.get());
        for (std::size_t slot : gone) {
            if (targets_[slot].state != State::kWaiting) continue;
            RemoveDeadWindow(dirFd_, targets_[slot].handle);
            SetState(targets_[slot], State::kDone);
        }
    }

    int dirFd_;
    uid_t uid_;
    StatedUser user_;
    std::vector<ScopedFd> socks_;  // the answers of slot s arrive on socks_[s / kWindowsPerSocket]
    ScopedFd probe_;
    Request request_;
    std::vector<Target> targets_;
    std::size_t open_ = 0;    // neither answered nor gone
    std::size_t unsent_ = 0;  // waiting for room in their window's queue
    std::intptr_t answer_ = 0;
};

// Reads the directory to its end. A block's descriptor may have been read
// to its end before, by an earlier broadcast or by a child forked with it
// (which shares the read position): a first read that finds nothing, not
// even "." and "..", starts again from the top, so a fresh descriptor pays
// nothing for it. The offset does not matter to the paths made through
// the descriptor later. Raw getdents64 spares the stream's own set-up
// calls, and its file types let leftovers that are no sockets be removed
// without a try.
void ListWindows(int dirFd, std::vector<WindowHandle>* live, std::vector<WindowHandle>* hung) {
    std::vector<WindowHandle> marked;
    alignas(8) char buffer[8192];
    bool readAny = false, rewound = false;
    for (;;) {
        long n = syscall(SYS_getdents64, dirFd, buffer, sizeof buffer);
        if (n == 0 && !readAny && !rewound) {
            rewound = lseek(dirFd, 0, SEEK_SET) == 0;
            if (rewound) continue;
        }
        if (n <= 0) break;
        readAny = true;
        for (long offset = 0; offset < n;) {
            auto* entry = reinterpret_cast<dirent64*>(buffer + offset);
            offset += entry->d_reclen;
            WindowHandle handle = 0;
            if (posix::ParseHungLeaf(entry->d_name, &handle)) {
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
        bool found = false;
        for (std::size_t i = 0; i < live->size() && !found; ++i) {
            if ((*live)[i] != handle) continue;
            found = true;
            hung->push_back(handle);
            (*live)[i] = live->back();
            live->pop_back();
        }
        // A window that closed as a sender gave up on it: nobody is left
        // to clear its mark. A new window clears a stale mark itself.
        if (!found) unlinkat(dirFd, posix::HungLeaf(handle).c_str(), 0);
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

namespace {

std::intptr_t SendIn(int dirFd, uid_t uid, bool stateUser, WindowHandle window, std::uint32_t message) {
    if (window == 0) return 0;
    Exchange exchange(dirFd, uid, stateUser, message);
    if (!exchange.valid()) return 0;
    if (window != kBroadcast) {
        if (Exists(dirFd, posix::HungLeaf(window))) {
            exchange.Knock(window);
            return 0;
        }
        exchange.Offer(window);
    } else {
        std::vector<WindowHandle> live, hung;
        ListWindows(dirFd, &live, &hung);
        for (WindowHandle handle : hung) exchange.Knock(handle);
        for (WindowHandle handle : live) exchange.Offer(handle);
    }
    return exchange.Collect();
}

}  // namespace

std::intptr_t SendToWindow(WindowHandle window, std::uint32_t message) {
    posix::PrivateNamespace ns = posix::PrivateNamespace::Open();
    return ns.valid() ? SendIn(ns.fd(), ns.uid(), ns.realUserDiffers(), window, message) : 0;
}

std::intptr_t SendToWindow(const Mapping& block, WindowHandle window, std::uint32_t message) {
    if (!block.valid()) return SendToWindow(window, message);
    const MappingHold& hold = *block.hold_;
    return SendIn(hold.dir.get(), hold.uid, hold.realUserDiffers, window, message);
}

ReceiverWindow::ReceiverWindow(Handler handler) {
    posix::PrivateNamespace ns = posix::PrivateNamespace::Open();
    if (!ns.valid()) return;
    ScopedFd probe(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ScopedFd wake(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!probe.valid() || !wake.valid()) return;
    const timeval replyWait{kReplyRoomWaitMs / 1000, (kReplyRoomWaitMs % 1000) * 1000};
    // Serve looks at the stop flag at least this often, so that a stop
    // whose wake could not be written (no memory for it) still ends it.
    const timeval stopLook{0, kStopLookMs * 1000};
    const int on = 1;
    const std::int64_t openedAtMs = MonotonicMs();
    for (int attempt = 0; attempt < 64; ++attempt) {
        ScopedFd sock = DatagramSocket(0);
        if (!sock.valid() || setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &replyWait, sizeof replyWait) != 0 ||
            setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &stopLook, sizeof stopLook) != 0 ||
            setsockopt(sock.get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) {
            return;
        }
        const WindowHandle handle = RandomHandle();
        // Bound under a name no sender looks for, and only then given the
        // window's name: a sender that found the name before a socket was
        // bound to it would take it for a dead window's leftover.
        const std::string leaf = posix::WindowLeaf(handle);
        const std::string making = "new." + leaf.substr(4);
        sockaddr_un addr{};
        if (!AddressOf(ns.fd(), making, &addr)) return;
        if (bind(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            if (errno == EADDRINUSE) continue;
            return;
        }
        if (connect(wake.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            unlinkat(ns.fd(), making.c_str(), 0);
            return;
        }
        bool named = renameat2(ns.fd(), making.c_str(), ns.fd(), leaf.c_str(), RENAME_NOREPLACE) == 0;
        int error = errno;
        unlinkat(ns.fd(), making.c_str(), 0);  // (gone already once renamed)
        if (!named) {
            if (error == EEXIST) continue;  // the handle is taken: draw another
            return;
        }
        hold_.reset(new WindowHold{std::move(handler), handle, ns.uid(), ns.realUserDiffers(), openedAtMs, ns.TakeFd(),
                                   std::move(sock), std::move(probe), std::move(wake)});
        unlinkat(hold_->dir.get(), posix::HungLeaf(handle).c_str(), 0);  // a stale mark of a reused handle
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
    auto clearMark = [&w] { unlinkat(w.dir.get(), posix::HungLeaf(w.handle).c_str(), 0); };
    // Since when the queue has held datagrams without a break, on our own
    // clock: none of them can be older.
    std::int64_t queueBusySince = w.openedAtMs;
    for (;;) {
        if (w.stopping.exchange(false)) return true;
        Request request{};
        Incoming incoming;
        msghdr msg;
        incoming.Prepare(&msg, &request, sizeof request, Incoming::kCredentialsAndArrival);
        const std::int64_t looked = MonotonicMs();
        ssize_t got = recvmsg(w.sock.get(), &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            queueBusySince = looked;  // empty: what comes next arrives after this
            incoming.Prepare(&msg, &request, sizeof request, Incoming::kCredentialsAndArrival);
            got = recvmsg(w.sock.get(), &msg, MSG_CMSG_CLOEXEC);
        }
        if (got < 0) {
            if (errno != EINTR && errno != EAGAIN) SleepUntil(MonotonicMs() + 10);  // no busy loop on a fault
            continue;
        }
        if (!WrittenBy(msg, w.uid)) continue;
        const bool valid = got == static_cast<ssize_t>(sizeof request) && (msg.msg_flags & MSG_TRUNC) == 0 &&
                           request.magic == posix::kRequestMagic && request.window == w.handle;
        const std::int64_t takenAt = MonotonicMs();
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
        if (age + (MonotonicMs() - takenAt) >= kMaybeGivenUpMs) clearMark();
    }
}

}  // namespace quenby::platform

// Sending to windows, in our own small form.
//
// A window is a SOCK_DGRAM socket named "win.<handle>" in the private
// namespace. A send opens sockets of its own, writes a Request datagram to
// each window and collects the Reply datagrams on them; no connection is
// made per window, so a broadcast costs each window one datagram in and
// one out. All answers are collected within one limit for
// the whole send (the sender's own, the hung bound unless it says
// otherwise), not one per window. A window that leaves a sender waiting
// past the limit, having had the hung bound at least, gets a
// "hung.<handle>" mark: later senders skip it at once
// (as Windows skips a window it knows to be hung) and only knock with an
// empty datagram; the window clears its mark as soon as it serves again and
// finds such a knock or a request its sender may have given up on.
//
// Both sides check who wrote each datagram (window_credentials.h); a window
// judges a request's age by its own kernel's stamp (receiving_window.cpp).
#include "base/clock.h"
#include "platform/platform.h"
#include "platform/posix/mapping_hold.h"
#include "base/private_namespace.h"
#include "platform/posix/window_address.h"
#include "platform/posix/window_credentials.h"
#include "platform/posix/window_directory.h"
#include "platform/posix/window_leftovers.h"
#include "platform/posix/window_wire.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <vector>

namespace quenby::platform {

using posix::AddressOf;
using posix::ClearHungMark;
using posix::DatagramSocket;
using posix::Incoming;
using posix::ListWindows;
using posix::MarkedHung;
using posix::MarkHung;
using posix::RemoveDeadWindow;
using posix::Reply;
using posix::Request;
using base::posix::ScopedFd;
using posix::StatedUser;
using posix::StillThere;
using posix::WrittenBy;

namespace {

// How often a sender tries again a window whose queue was full, and how
// soon and how often it asks whether a window that owes an answer still
// exists (a window that died with the request gives no other sign).
constexpr std::int64_t kRetryFullMs = 5;
constexpr std::int64_t kFirstLookForDeadMs = 50;
constexpr std::int64_t kLookForDeadEveryMs = 200;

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
// And it holds few sockets at once, however many windows the namespace
// lists: the user's descriptor limit may be low and dead windows'
// leftovers many. A socket takes the next windows as soon as those it
// serves are done with; a leftover refuses its request at once, so it
// holds a socket for no time at all.
constexpr std::size_t kMostSockets = 8;

// One send: sockets of its own, a request to each window, and their answers.
class Exchange {
public:
    Exchange(int dirFd, uid_t uid, bool stateUser, std::uint32_t message, int answerLimitMs)
        : dirFd_(dirFd),
          uid_(uid),
          user_(stateUser, uid),
          answerLimitMs_(std::max(answerLimitMs, 0)),
          request_{posix::kRequestMagic, message, base::MonotonicMs(), SendToken(), 0, 0} {
        outlets_.push_back({DatagramSocket(SOCK_NONBLOCK)});
    }

    bool valid() const { return outlets_[0].sock.valid(); }

    // A window marked hung gets no request, only a knock: a dead one is
    // cleaned up, a live one finds the knock when it serves again and
    // clears its mark.
    void Knock(WindowHandle handle) { posix::Knock(outlets_[0].sock.get(), dirFd_, handle, user_); }

    void Offer(WindowHandle handle) {
        targets_.push_back({handle, State::kUnsent});
        ++open_;
        ++unsent_;
    }

    // Collects the answers within one limit for all, counted from the send.
    // A window that does not answer in time (or whose queue stayed full) is
    // marked hung, when it had the whole hung bound at least; a window that
    // never had its turn is not. A window answers before it clears a mark,
    // so an answer found after marking undoes the mark: no window that
    // answered stays marked.
    SendOutcome Collect() {
        const std::int64_t deadline = request_.sentAtMs + answerLimitMs_;
        std::int64_t nextRetry = request_.sentAtMs + kRetryFullMs;
        std::int64_t nextLook = request_.sentAtMs + kFirstLookForDeadMs;
        SendUnsent();
        std::vector<pollfd> fds;
        while (open_ > 0) {
            std::int64_t now = base::MonotonicMs();
            if (now >= deadline) break;
            std::int64_t wake = std::min(deadline, nextLook);
            if (queueFull_) wake = std::min(wake, nextRetry);
            fds.clear();
            for (const Outlet& outlet : outlets_) fds.push_back({outlet.sock.get(), POLLIN, 0});
            const int ready = poll(fds.data(), fds.size(), static_cast<int>(std::max<std::int64_t>(wake - now, 0)));
            if (ready > 0) {
                for (const pollfd& p : fds) {
                    if (p.revents != 0) TakeAnswers(p.fd);
                }
                if (unsent_ > 0) SendUnsent();  // answers made room
            } else if (ready < 0 && errno != EINTR) {
                base::SleepUntil(wake);  // (a signal only ends the wait early; a fault must not spin)
            }
            now = base::MonotonicMs();
            if (queueFull_ && now >= nextRetry) {
                SendUnsent();
                nextRetry = now + kRetryFullMs;
            }
            if (now >= nextLook) {
                LookForDeadWindows();
                nextLook = now + kLookForDeadEveryMs;
            }
        }
        if (open_ > 0) LookForDeadWindows();  // a window that closed since the last look is not hung
        if (open_ == 0) return {answer_, unanswered_};
        const bool proven = answerLimitMs_ >= kWindowAnswerLimitMs;
        std::vector<std::size_t> marked;
        for (std::size_t slot = 0; slot < targets_.size(); ++slot) {
            const Target& target = targets_[slot];
            if (target.state == State::kDone || (target.state == State::kUnsent && !target.tried)) continue;
            if (proven) MarkHung(dirFd_, target.handle);
            marked.push_back(slot);
        }
        for (const Outlet& outlet : outlets_) TakeAnswers(outlet.sock.get());
        for (std::size_t slot : marked) {
            if (targets_[slot].state == State::kDone) {
                if (proven) ClearHungMark(dirFd_, targets_[slot].handle);
            } else if (targets_[slot].state == State::kWaiting) {
                unanswered_ = true;  // it has the message, and may be at work on it
            }
        }
        return {answer_, unanswered_};
    }

private:
    enum class State { kUnsent, kWaiting, kDone };
    struct Target {
        WindowHandle handle;
        State state;
        std::size_t outlet = 0;  // where its request went and its answer comes, once sent
        bool tried = false;      // its request was offered to its queue at least once
    };
    struct Outlet {
        ScopedFd sock;
        std::size_t waiting = 0;  // requests sent through it still owed an answer
    };

    void SetState(Target& target, State state) {
        if (target.state == State::kUnsent) --unsent_;
        if (target.state == State::kWaiting) --outlets_[target.outlet].waiting;
        if (state == State::kUnsent) ++unsent_;
        if (state == State::kWaiting) ++outlets_[target.outlet].waiting;
        if (target.state != State::kDone && state == State::kDone) --open_;
        target.state = state;
    }

    // Another socket, while the send holds fewer than its most; false when
    // none can be had (the descriptor limit, say): the send goes on with
    // those it has.
    bool OpenOutlet() {
        if (outlets_.size() >= kMostSockets || cannotOpen_) return false;
        ScopedFd sock = DatagramSocket(SOCK_NONBLOCK);
        cannotOpen_ = !sock.valid();
        if (cannotOpen_) return false;
        outlets_.push_back({std::move(sock)});
        return true;
    }

    // Writes the request of every window that has none yet and finds room
    // on a socket, in the order they were offered, a socket's in one system
    // call. A window whose queue is full is tried again later.
    void SendUnsent() {
        queueFull_ = false;
        std::size_t next = 0;  // the first target this pass has not looked at
        std::size_t o = 0;
        while (next < targets_.size()) {
            if (o == outlets_.size() && !OpenOutlet()) break;
            const std::size_t room = kWindowsPerSocket - outlets_[o].waiting;
            if (room == 0) {
                ++o;
                continue;
            }
            std::size_t slots[kWindowsPerSocket];
            Request requests[kWindowsPerSocket];
            sockaddr_un addresses[kWindowsPerSocket];
            iovec parts[kWindowsPerSocket];
            mmsghdr messages[kWindowsPerSocket];
            std::size_t count = 0;
            for (; next < targets_.size() && count < room; ++next) {
                Target& target = targets_[next];
                if (target.state != State::kUnsent) continue;
                if (!AddressOf(dirFd_, base::posix::WindowLeaf(target.handle), &addresses[count])) {
                    SetState(target, State::kDone);
                    continue;
                }
                requests[count] = request_;
                requests[count].slot = static_cast<std::uint32_t>(next);
                requests[count].window = target.handle;
                parts[count] = {&requests[count], sizeof(Request)};
                messages[count] = mmsghdr{};
                messages[count].msg_hdr.msg_name = &addresses[count];
                messages[count].msg_hdr.msg_namelen = sizeof(sockaddr_un);
                messages[count].msg_hdr.msg_iov = &parts[count];
                messages[count].msg_hdr.msg_iovlen = 1;
                user_.Attach(&messages[count].msg_hdr);
                slots[count++] = next;
            }
            for (std::size_t sent = 0; sent < count;) {
                const int n = sendmmsg(outlets_[o].sock.get(), messages + sent, static_cast<unsigned>(count - sent),
                                       MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n > 0) {
                    for (std::size_t i = sent; i < sent + static_cast<std::size_t>(n); ++i) {
                        Target& target = targets_[slots[i]];
                        target.tried = true;
                        target.outlet = o;
                        SetState(target, State::kWaiting);
                    }
                    sent += static_cast<std::size_t>(n);
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                // The error is the first remaining window's own.
                Target& target = targets_[slots[sent++]];
                target.tried = true;
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) {  // a full queue
                    queueFull_ = true;
                    continue;
                }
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
            if (!AddressOf(dirFd_, base::posix::WindowLeaf(targets_[slot].handle), &addr) ||
                !StillThere(probe_.get(), addr, sizeof addr)) {
                gone.push_back(slot);
            }
        }
        if (gone.empty()) return;
        for (const Outlet& outlet : outlets_) TakeAnswers(outlet.sock.get());
        for (std::size_t slot : gone) {
            if (targets_[slot].state != State::kWaiting) continue;
            RemoveDeadWindow(dirFd_, targets_[slot].handle);
            SetState(targets_[slot], State::kDone);
            unanswered_ = true;  // it died with the message: what it did of it, nobody says
        }
        if (unsent_ > 0) SendUnsent();  // their sockets have room again
    }

    int dirFd_;
    uid_t uid_;
    StatedUser user_;
    int answerLimitMs_;
    std::vector<Outlet> outlets_;  // kMostSockets at most; the first is always there
    bool cannotOpen_ = false;
    ScopedFd probe_;
    Request request_;
    std::vector<Target> targets_;
    std::size_t open_ = 0;     // neither answered nor gone
    std::size_t unsent_ = 0;   // waiting for their turn, or for room in their window's queue
    bool queueFull_ = false;   // a window's queue had no room for its request
    std::intptr_t answer_ = 0;
    bool unanswered_ = false;  // a window that had the request ended the send without answering
};

SendOutcome SendIn(int dirFd, uid_t uid, bool stateUser, WindowHandle window, std::uint32_t message,
                   int answerLimitMs) {
    if (window == 0) return {};
    Exchange exchange(dirFd, uid, stateUser, message, answerLimitMs);
    if (!exchange.valid()) return {};
    if (window != kBroadcast) {
        if (MarkedHung(dirFd, window)) {
            exchange.Knock(window);
            return {};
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
    return SendAndWait(Mapping(), window, message, kWindowAnswerLimitMs).result;
}

std::intptr_t SendToWindow(const Mapping& block, WindowHandle window, std::uint32_t message) {
    return SendAndWait(block, window, message, kWindowAnswerLimitMs).result;
}

SendOutcome SendAndWait(const Mapping& block, WindowHandle window, std::uint32_t message, int answerLimitMs) {
    if (!block.valid()) {
        base::posix::PrivateNamespace ns = base::posix::PrivateNamespace::Open();
        if (!ns.valid()) return {};
        return SendIn(ns.fd(), ns.uid(), ns.realUserDiffers(), window, message, answerLimitMs);
    }
    const MappingHold& hold = *block.hold_;
    return SendIn(hold.dir.get(), hold.uid, hold.realUserDiffers, window, message, answerLimitMs);
}

}  // namespace quenby::platform

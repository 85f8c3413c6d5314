// Registered messages and windows, in our own small form.
//
// A window is a listening SOCK_SEQPACKET socket named "win.<handle>" in the
// private namespace. A send connects, writes the message number and waits
// for the handler's result; a broadcast does that for each window in turn.
// Both ends check that the peer runs as the same user.
#include "platform/platform.h"
#include "platform/posix/private_namespace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace quenby::platform {
namespace {

constexpr std::uint32_t kRequestMagic = 0x5142'4950;  // "QBIP"

struct Request {
    std::uint32_t magic;
    std::uint32_t message;
};

struct Reply {
    std::int64_t result;
};

void WindowLeaf(WindowHandle handle, char* out, std::size_t size) {
    std::snprintf(out, size, "win.%08x", static_cast<unsigned>(handle));
}

bool ParseWindowLeaf(const char* leaf, WindowHandle* handle) {
    unsigned value = 0;
    char tail = 0;
    if (std::strncmp(leaf, "win.", 4) != 0 || std::strlen(leaf) != 12) return false;
    if (std::sscanf(leaf + 4, "%8x%c", &value, &tail) != 1) return false;
    *handle = value;
    return true;
}

bool AddressOf(const posix::PrivateNamespace& ns, const char* leaf, sockaddr_un* addr) {
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    return ns.PathOf(leaf, addr->sun_path, sizeof addr->sun_path);
}

void SetTimeouts(int fd, int ms) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Waits up to `ms` for data (or a hang-up) on `fd`, across signals.
bool AwaitReadable(int fd, int ms) {
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int rc = poll(&p, 1, ms);
        if (rc > 0) return true;
        if (rc == 0 || errno != EINTR) return false;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        int spent = static_cast<int>((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000);
        if (spent >= ms) return false;
        ms -= spent;
        start = now;
    }
}

bool PeerIsUs(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred &&
           cred.uid == geteuid();
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

ssize_t RetryOnSignal(ssize_t (*op)(int, void*, std::size_t, int), int fd, void* buf,
                      std::size_t len, int flags) {
    ssize_t n;
    do {
        n = op(fd, buf, len, flags);
    } while (n < 0 && errno == EINTR);
    return n;
}

ssize_t SendSome(int fd, void* buf, std::size_t len, int flags) { return send(fd, buf, len, flags); }

std::intptr_t SendToOne(const posix::PrivateNamespace& ns, WindowHandle handle, std::uint32_t message) {
    const int dirFd = ns.fd();
    char leaf[32];
    WindowLeaf(handle, leaf, sizeof leaf);
    sockaddr_un addr{};
    if (!AddressOf(ns, leaf, &addr)) return 0;
    // Non-blocking: a window whose queue is full counts as hung at once, and
    // the wait for the answer is one poll with the skip bound.
    Fd sock(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (sock.get() < 0) return 0;
    int rc;
    do {
        rc = connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Nobody listens: the window's process is gone. Clean up after it.
        struct stat st {};
        if (errno == ECONNREFUSED && fstatat(dirFd, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISSOCK(st.st_mode)) {
            unlinkat(dirFd, leaf, 0);
        }
        return 0;
    }
    // Only the user can place a socket in the checked private directory, so
    // the window is ours; the receiving side checks its callers itself.
    Request request{kRequestMagic, message};
    if (RetryOnSignal(SendSome, sock.get(), &request, sizeof request, MSG_NOSIGNAL) !=
        static_cast<ssize_t>(sizeof request)) {
        return 0;
    }
    if (!AwaitReadable(sock.get(), kWindowAnswerLimitMs)) return 0;  // hung: skipped
    Reply reply{};
    if (RetryOnSignal(recv, sock.get(), &reply, sizeof reply, 0) != static_cast<ssize_t>(sizeof reply)) {
        return 0;  // gone
    }
    return static_cast<std::intptr_t>(reply.result);
}

// Reads the directory through `dirFd` itself, which it closes. Raw
// getdents64 spares the stream's own set-up calls.
std::vector<WindowHandle> ListWindows(int dirFd) {
    std::vector<WindowHandle> handles;
    alignas(8) char buffer[8192];
    for (;;) {
        long n = syscall(SYS_getdents64, dirFd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (long offset = 0; offset < n;) {
            auto* entry = reinterpret_cast<dirent64*>(buffer + offset);
            WindowHandle handle = 0;
            if (ParseWindowLeaf(entry->d_name, &handle)) handles.push_back(handle);
            offset += entry->d_reclen;
        }
    }
    close(dirFd);
    return handles;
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
    posix::PrivateNamespace ns;
    if (!ns.valid() || window == 0) return 0;
    if (window != kBroadcast) return SendToOne(ns, window, message);
    // A second descriptor of the directory: one is read to its end by the
    // listing, the other stays for the sends.
    int listFd = openat(ns.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return 0;
    std::intptr_t answer = 0;
    for (WindowHandle handle : ListWindows(listFd)) {
        std::intptr_t result = SendToOne(ns, handle, message);
        if (result != 0) answer = result;
    }
    return answer;
}

ReceiverWindow::ReceiverWindow(Handler handler) : handler_(std::move(handler)) {
    posix::PrivateNamespace ns;
    if (!ns.valid()) return;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    for (int attempt = 0; attempt < 64; ++attempt) {
        WindowHandle handle = RandomHandle();
        char leaf[sizeof leaf_];
        WindowLeaf(handle, leaf, sizeof leaf);
        sockaddr_un addr{};
        if (!AddressOf(ns, leaf, &addr)) break;
        if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
            if (listen(fd, 64) != 0 || pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
                unlinkat(ns.fd(), leaf, 0);
                break;
            }
            std::memcpy(leaf_, leaf, sizeof leaf);
            handle_ = handle;
            listenFd_ = fd;
            dirFd_ = ns.Release();
            return;
        }
        if (errno != EADDRINUSE) break;
    }
    close(fd);
}

ReceiverWindow::~ReceiverWindow() {
    if (listenFd_ >= 0) {
        close(listenFd_);
        unlinkat(dirFd_, leaf_, 0);
        close(dirFd_);
    }
    for (int fd : stopPipe_) {
        if (fd >= 0) close(fd);
    }
}

bool ReceiverWindow::valid() const { return listenFd_ >= 0; }

void ReceiverWindow::Stop() {
    if (stopPipe_[1] >= 0) {
        char byte = 1;
        ssize_t ignored = write(stopPipe_[1], &byte, 1);
        (void)ignored;
    }
}

bool ReceiverWindow::Serve() {
    if (!valid()) return false;
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (fds[1].revents != 0) {
            char drain[64];
            while (read(stopPipe_[0], drain, sizeof drain) > 0) {
            }
            return true;
        }
        if ((fds[0].revents & POLLIN) == 0) continue;
        Fd conn(accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC));
        if (conn.get() < 0 || !PeerIsUs(conn.get())) continue;
        SetTimeouts(conn.get(), 1000);
        Request request{};
        if (RetryOnSignal(recv, conn.get(), &request, sizeof request, 0) !=
                static_cast<ssize_t>(sizeof request) ||
            request.magic != kRequestMagic) {
            continue;
        }
        // A sender that gave up on us (we were too slow) must not have its
        // command carried out late.
        pollfd peer{conn.get(), POLLRDHUP, 0};
        if (poll(&peer, 1, 0) > 0 && (peer.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) continue;
        Reply reply{static_cast<std::int64_t>(handler_(request.message))};
        RetryOnSignal(SendSome, conn.get(), &reply, sizeof reply, MSG_NOSIGNAL);
    }
}

}  // namespace quenby::platform

#pragma once
// A TCP connection that sends bytes exactly as given, for requests no HTTP
// client would write: heads that never end, requests sent back to back,
// connections that say nothing.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <utility>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace quenby::testing {

class RawConnection {
public:
#ifdef _WIN32
    using Socket = SOCKET;
    static constexpr Socket kNone = INVALID_SOCKET;
#else
    using Socket = int;
    static constexpr Socket kNone = -1;
#endif

    // Connects to 127.0.0.1:port; with `wait` false the connection is only
    // started (it completes when the server's backlog takes it), and on
    // POSIX its descriptor is moved to `lowest` or above, so that many of
    // them leave the low numbers to the server under test.
    explicit RawConnection(int port, bool wait = true, int lowest = 0) {
        sock_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (sock_ == kNone) return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<unsigned short>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (!wait) Blocking(false);
        int rc = ::connect(sock_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        if (rc != 0 && wait) Close();
#ifndef _WIN32
        if (sock_ != kNone && lowest > 0) {
            int moved = ::fcntl(sock_, F_DUPFD, lowest);
            ::close(sock_);
            sock_ = moved;
        }
#else
        (void)lowest;
#endif
    }
    RawConnection(RawConnection&& other) noexcept : sock_(std::exchange(other.sock_, kNone)) {}
    RawConnection& operator=(RawConnection&&) = delete;
    ~RawConnection() { Close(); }

    bool Open() const { return sock_ != kNone; }

    bool Send(const std::string& bytes) {
        for (std::size_t sent = 0; sent < bytes.size();) {
            int chunk = static_cast<int>(std::min<std::size_t>(bytes.size() - sent, 1 << 16));
            auto n = ::send(sock_, bytes.data() + sent, chunk, kNoSignal);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // What arrives until the server closes or `seconds` pass; with `one`,
    // only until one whole answer (its head and Content-Length) is in.
    std::string Receive(int seconds, bool one = false) {
        std::string got;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until && !(one && Whole(got))) {
            if (!Readable(100)) continue;
            char buffer[4096];
            auto n = ::recv(sock_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

    // Ends the connection with a reset, as a client that crashed or lost
    // its network would: no orderly close for the server to read.
    void Reset() {
        if (sock_ == kNone) return;
        linger abrupt{};
        abrupt.l_onoff = 1;
        abrupt.l_linger = 0;
        ::setsockopt(sock_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abrupt), sizeof abrupt);
        Close();
    }

    // What has arrived already, without waiting; "" once the server closed.
    std::string Available() {
        std::string got;
        char buffer[4096];
        while (Readable(0)) {
            auto n = ::recv(sock_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

    // Whether the server has closed its end within `seconds`.
    bool ClosedWithin(int seconds) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (!Readable(100)) continue;
            char byte;
            if (::recv(sock_, &byte, 1, 0) <= 0) return true;
        }
        return false;
    }

private:
    static bool Whole(const std::string& answer) {
        std::size_t head = answer.find("\r\n\r\n");
        if (head == std::string::npos) return false;
        std::size_t length = answer.find("Content-Length: ");
        if (length == std::string::npos || length > head) return true;
        return answer.size() >= head + 4 + std::stoul(answer.substr(length + 16));
    }
    bool Readable(int ms) {
#ifdef _WIN32
        WSAPOLLFD fd{};
        fd.fd = sock_;
        fd.events = POLLIN;
        return WSAPoll(&fd, 1, ms) > 0;
#else
        pollfd fd{sock_, POLLIN, 0};
        return ::poll(&fd, 1, ms) > 0;
#endif
    }
    void Blocking(bool on) {
#ifdef _WIN32
        u_long nonBlocking = on ? 0 : 1;
        ioctlsocket(sock_, FIONBIO, &nonBlocking);
#else
        int flags = ::fcntl(sock_, F_GETFL);
        ::fcntl(sock_, F_SETFL, on ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
#endif
    }
    void Close() {
        if (sock_ == kNone) return;
#ifdef _WIN32
        ::closesocket(sock_);
#else
        ::close(sock_);
#endif
        sock_ = kNone;
    }

#ifdef MSG_NOSIGNAL
    static constexpr int kNoSignal = MSG_NOSIGNAL;  // a server that closed is a failed send
#else
    static constexpr int kNoSignal = 0;
#endif
    Socket sock_ = kNone;
};

}  // namespace quenby::testing

#include "web/bounded_server.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#endif

namespace quenby::web {
namespace {

#ifdef _WIN32
constexpr int kSendFlags = 0;
constexpr int kShutBoth = SD_BOTH;
constexpr int kShutWrite = SD_SEND;
#else
constexpr int kSendFlags = MSG_NOSIGNAL;
constexpr int kShutBoth = SHUT_RDWR;
constexpr int kShutWrite = SHUT_WR;
#endif

// How often a connection waiting for its next request looks whether the
// server is stopping.
constexpr int kStopCheckMs = 20;

// Ready for `events` within `timeoutMs`: 1; not: 0; a fault: -1.
int Wait(socket_t sock, short events, int timeoutMs) {
#ifdef _WIN32
    WSAPOLLFD fd{};
    fd.fd = sock;
    fd.events = events;
    return WSAPoll(&fd, 1, timeoutMs) > 0 ? 1 : 0;
#else
    pollfd fd{sock, events, 0};
    for (;;) {
        int n = poll(&fd, 1, timeoutMs);
        if (n >= 0) return n > 0 ? 1 : 0;
        if (errno != EINTR) return -1;
    }
#endif
}

int Milliseconds(time_t seconds, time_t microseconds) {
    return static_cast<int>(seconds * 1000 + microseconds / 1000);
}

void NumericAddress(const sockaddr_storage& address, socklen_t length, std::string& ip, int& port) {
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return;
    }
    ip = host;
    port = std::atoi(service);
}

// How a connection's bytes travel: as they are, or through TLS.
class Transport {
public:
    virtual ~Transport() = default;
    // Bytes already received and decrypted, which no wait would announce.
    virtual bool Pending() const { return false; }
    virtual ssize_t Receive(char* buffer, std::size_t size) = 0;
    virtual ssize_t Send(const char* data, std::size_t size) = 0;
};

class PlainTransport final : public Transport {
public:
    explicit PlainTransport(socket_t sock) : sock_(sock) {}
    ssize_t Receive(char* buffer, std::size_t size) override {
        return httplib::detail::read_socket(sock_, buffer, size, 0);
    }
    ssize_t Send(const char* data, std::size_t size) override {
        return httplib::detail::send_socket(sock_, data, size, kSendFlags);
    }

private:
    socket_t sock_;
};

// One connection's bytes, kept across its requests (a pipelined request
// read ahead is not lost), counting each request's head as it is read.
class BoundedStream final : public httplib::Stream {
public:
    BoundedStream(socket_t sock, Transport& transport, int readMs, int writeMs)
        : sock_(sock), transport_(transport), readMs_(readMs), writeMs_(writeMs) {}

    void NextRequest() {
        head_ = 0;
        line_ = 0;
        lines_ = 0;
        previous_ = 0;
        inHead_ = true;
    }
    bool Buffered() const { return next_ < end_ || transport_.Pending(); }

    // A request whose head was cut short (refused, or too long a line for
    // httplib) leaves the rest of it unread: that is not a next request.
    bool HeadCutShort() const { return inHead_; }

    // Ends the sending side and reads what the client still sends, for a
    // moment, so that closing with bytes unread does not reset the
    // connection before the client has read its answer.
    void Linger() {
        shutdown(sock_, kShutWrite);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < until && Wait(sock_, POLLIN, 50) > 0) {
            if (httplib::detail::read_socket(sock_, buffer_, sizeof buffer_, 0) <= 0) break;
        }
        next_ = end_ = 0;
    }

    bool is_readable() const override { return !refused_ && (Buffered() || Wait(sock_, POLLIN, readMs_) > 0); }
    // As httplib's own: a client that has gone is noticed before the write
    // (an event stream's next event), not one write later.
    bool is_writable() const override { return !refused_ && Wait(sock_, POLLOUT, writeMs_) > 0 && PeerOpen(); }

    ssize_t read(char* ptr, size_t size) override {
        if (refused_) return -1;
        if (next_ == end_) {
            if (!transport_.Pending() && Wait(sock_, POLLIN, readMs_) <= 0) return -1;
            ssize_t got = transport_.Receive(buffer_, sizeof buffer_);
            if (got <= 0) return got;
            next_ = 0;
            end_ = static_cast<std::size_t>(got);
        }
        std::size_t n = std::min(size, end_ - next_);
        if (inHead_ && !CountHead(n)) {
            Refuse();
            return -1;
        }
        std::memcpy(ptr, buffer_ + next_, n);
        next_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        return transport_.Send(ptr, size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (getpeername(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            NumericAddress(address, length, ip, port);
        }
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            NumericAddress(address, length, ip, port);
        }
    }
    socket_t socket() const override { return sock_; }

private:
    bool PeerOpen() const {
        if (Wait(sock_, POLLIN, 0) == 0) return true;
        char byte;
        return httplib::detail::read_socket(sock_, &byte, 1, MSG_PEEK) > 0;
    }

    // The head ends with its first empty line ("\r\n" alone) after the
    // request line, as httplib reads it; false once it is too long.
    bool CountHead(std::size_t n) {
        for (std::size_t i = 0; i < n && inHead_; ++i) {
            if (++head_ > kMaxRequestHead) return false;
            char c = buffer_[next_ + i];
            ++line_;
            if (c == '\n') {
                if (line_ == 2 && previous_ == '\r' && lines_ > 0) inHead_ = false;
                ++lines_;
                line_ = 0;
            }
            previous_ = c;
        }
        return true;
    }

    // Answers 431 itself (httplib would say 400, or nothing).
    void Refuse() {
        refused_ = true;
        static const std::string body =
            "{\"result\":null,\"code\":\"TOO_LARGE\",\"message\":\"the request line and headers are larger than " +
            std::to_string(kMaxRequestHead) + " bytes\"}";
        std::string answer = "HTTP/1.1 431 Request Header Fields Too Large\r\n"
                             "Content-Type: application/json\r\n"
                             "Content-Length: " + std::to_string(body.size()) + "\r\n"
                             "Connection: close\r\n"
                             "X-Content-Type-Options: nosniff\r\n"
                             "Cache-Control: no-store\r\n\r\n" + body;
        for (std::size_t sent = 0; sent < answer.size();) {
            if (Wait(sock_, POLLOUT, writeMs_) <= 0) return;
            ssize_t n = transport_.Send(answer.data() + sent, answer.size() - sent);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }

private:
    socket_t sock_;
    Transport& transport_;
    int readMs_;
    int writeMs_;
    char buffer_[4096];
    std::size_t next_ = 0;
    std::size_t end_ = 0;
    std::size_t head_ = 0;   // bytes of this request's head so far
    std::size_t line_ = 0;   // bytes of the current line so far
    std::size_t lines_ = 0;  // lines of the head so far
    char previous_ = 0;
    bool inHead_ = true;
    bool refused_ = false;
};


// httplib's timeouts and keep-alive count, as one connection uses them.
struct ConnectionLimits {
    int readMs;
    int writeMs;
    time_t keepAliveSeconds;
    std::size_t requests;
};

// httplib's own loop over one connection, through a BoundedStream; a
// connection waiting for its next request also notices within
// kStopCheckMs that the server stops. `serve` is httplib's process_request.
template <typename Serve>
bool ServeConnection(const std::atomic<socket_t>& listening, socket_t sock, Transport& transport,
                     const ConnectionLimits& limits, Serve serve) {
    BoundedStream stream(sock, transport, limits.readMs, limits.writeMs);
    auto nextRequest = [&] {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(limits.keepAliveSeconds);
        while (listening != INVALID_SOCKET) {
            if (stream.Buffered()) return true;
            int ready = Wait(sock, POLLIN, kStopCheckMs);
            if (ready != 0) return ready > 0;
            if (std::chrono::steady_clock::now() >= until) return false;
        }
        return false;
    };
    bool ok = false;
    for (std::size_t left = limits.requests; left > 0 && nextRequest(); --left) {
        stream.NextRequest();
        bool closed = false;
        ok = serve(stream, left == 1, closed);
        if (stream.HeadCutShort()) {
            stream.Linger();  // the sending side is shut: nothing more may be sent
            return false;
        }
        if (!ok || closed) break;
    }
    return ok;
}

void Close(socket_t sock) {
    shutdown(sock, kShutBoth);
    httplib::detail::close_socket(sock);
}

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
class TlsTransport final : public Transport {
public:
    explicit TlsTransport(SSL* ssl) : ssl_(ssl) {}
    bool Pending() const override { return SSL_pending(ssl_) > 0; }
    ssize_t Receive(char* buffer, std::size_t size) override {
        int n = SSL_read(ssl_, buffer, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
        if (n > 0) return n;
        return SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
    }
    ssize_t Send(const char* data, std::size_t size) override {
        int n = SSL_write(ssl_, data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
        return n > 0 ? n : -1;
    }

private:
    SSL* ssl_;
};

struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

void Blocking(socket_t sock, bool on) {
    int flags = fcntl(sock, F_GETFL);
    fcntl(sock, F_SETFL, on ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// The handshake, within `timeoutMs` however slowly the client sends it.
std::unique_ptr<SSL, SslFree> Accept(SSL_CTX* context, socket_t sock, int timeoutMs) {
    std::unique_ptr<SSL, SslFree> ssl(SSL_new(context));
    if (!ssl || SSL_set_fd(ssl.get(), sock) != 1) return nullptr;
    Blocking(sock, false);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int done = SSL_accept(ssl.get());
        if (done == 1) break;
        int error = SSL_get_error(ssl.get(), done);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if ((error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) || left.count() <= 0 ||
            Wait(sock, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, static_cast<int>(left.count())) <= 0) {
            return nullptr;
        }
    }
    Blocking(sock, true);
    return ssl;
}
#endif

}  // namespace

bool BoundedServer::process_and_close_socket(socket_t sock) {
    PlainTransport transport(sock);
    ConnectionLimits limits{Milliseconds(read_timeout_sec_, read_timeout_usec_),
                            Milliseconds(write_timeout_sec_, write_timeout_usec_), keep_alive_timeout_sec_,
                            keep_alive_max_count_};
    bool ok = ServeConnection(svr_sock_, sock, transport, limits, [this](httplib::Stream& stream, bool last, bool& closed) {
        return process_request(stream, last, closed, nullptr);
    });
    Close(sock);
    return ok;
}

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
bool BoundedTlsServer::process_and_close_socket(socket_t sock) {
    ConnectionLimits limits{Milliseconds(read_timeout_sec_, read_timeout_usec_),
                            Milliseconds(write_timeout_sec_, write_timeout_usec_), keep_alive_timeout_sec_,
                            keep_alive_max_count_};
    bool ok = false;
    if (auto ssl = Accept(ssl_context(), sock, limits.readMs)) {
        TlsTransport transport(ssl.get());
        SSL* raw = ssl.get();
        ok = ServeConnection(svr_sock_, sock, transport, limits, [this, raw](httplib::Stream& stream, bool last, bool& closed) {
            return process_request(stream, last, closed, [raw](httplib::Request& req) { req.ssl = raw; });
        });
        if (ok) SSL_shutdown(ssl.get());
    }
    Close(sock);
    return ok;
}
#endif

}  // namespace quenby::web

#include "web/bounded_server.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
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

// The most one send may take of an answer (Windows has no MSG_DONTWAIT: a
// blocking send of this much returns soon enough).
constexpr std::size_t kSendPiece = 64 * 1024;

#ifdef _WIN32
constexpr int kSendFlags = 0;
constexpr int kDontWait = 0;
constexpr int kShutBoth = SD_BOTH;
constexpr int kShutWrite = SD_SEND;
#else
constexpr int kSendFlags = MSG_NOSIGNAL;
constexpr int kDontWait = MSG_DONTWAIT;
constexpr int kShutBoth = SHUT_RDWR;
constexpr int kShutWrite = SHUT_WR;
#endif

// How often a connection waiting for its next request looks whether the
// server is stopping.
constexpr int kStopCheckMs = 20;

// A request's line, headers and body must all come within this many read
// timeouts of its first byte: bytes trickled one at a time, each within
// the timeout, do not hold a connection for longer.
constexpr int kRequestTimeouts = 2;

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// Ready for `events` within `timeoutMs`: 1; not: 0; a fault: -1.
int Wait(socket_t sock, short events, int timeoutMs) {
#ifdef _WIN32
    WSAPOLLFD fd{};
    fd.fd = sock;
    fd.events = events;
    int n = WSAPoll(&fd, 1, timeoutMs);
    return n > 0 ? 1 : n == 0 ? 0 : -1;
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

int Left(Clock::time_point until) {
    auto left = std::chrono::duration_cast<Ms>(until - Clock::now()).count();
    return left > 0 ? static_cast<int>(std::min<long long>(left, INT_MAX)) : 0;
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

// Receive's and Send's answer when TLS must wait for the socket first.
constexpr ssize_t kWouldBlock = -2;

// How a connection's bytes travel: as they are, or through TLS.
class Transport {
public:
    virtual ~Transport() = default;
    // Bytes already received and decrypted, which no wait would announce.
    virtual bool Pending() const { return false; }
    // After kWouldBlock: what to wait for (POLLIN or POLLOUT).
    virtual short WaitFor() const { return POLLIN; }
    virtual ssize_t Receive(char* buffer, std::size_t size) = 0;
    virtual ssize_t Send(const char* data, std::size_t size) = 0;
};

class PlainTransport final : public Transport {
public:
    explicit PlainTransport(socket_t sock) : sock_(sock) {}
    ssize_t Receive(char* buffer, std::size_t size) override {
        return httplib::detail::read_socket(sock_, buffer, size, 0);
    }
    // What fits now, so that a stop or the write timeout is noticed between
    // sends however large the answer.
    ssize_t Send(const char* data, std::size_t size) override {
        ssize_t n = httplib::detail::send_socket(sock_, data, std::min(size, kSendPiece), kSendFlags | kDontWait);
#ifdef _WIN32
        return n;
#else
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? kWouldBlock : n;
#endif
    }

private:
    socket_t sock_;
};

// How one connection is to be served: httplib's settings, and the
// listening socket, which stop() closes.
struct ConnectionLimits {
    int readMs;
    int writeMs;
    time_t keepAliveSeconds;
    std::size_t requests;
    std::size_t maxBody;  // httplib's payload_max_length
    const std::atomic<socket_t>& listening;
};

// One connection's bytes, kept across its requests (a pipelined request
// read ahead is not lost), counting each request's head and body as they
// are read.
class BoundedStream final : public httplib::Stream {
public:
    BoundedStream(socket_t sock, Transport& transport, const ConnectionLimits& limits)
        : sock_(sock), transport_(transport), limits_(limits), bodyLimit_(limits.maxBody + kMaxRequestHead) {}

    void NextRequest() {
        head_ = line_ = lines_ = 0;
        previous_ = 0;
        inHead_ = true;
        body_ = declared_ = 0;
        bodyUnknown_ = true;  // until httplib's setup hook says what comes
        deadline_ = Clock::now() + Ms(kRequestTimeouts * limits_.readMs);
    }

    // What the request's headers say of its body (httplib's setup hook).
    // httplib answers some requests (414, 416) before it calls the hook:
    // their body stays unknown, and the connection is closed after them.
    void Declared(httplib::Request& req) {
        // A chunked body cannot be skipped safely when the answer did not
        // read it: the connection ends with this answer, and says so.
        bodyUnknown_ = req.has_header("Transfer-Encoding");
        if (bodyUnknown_) CloseAfter(req);
        if (!req.has_header("Content-Length")) return;
        const std::string length = req.get_header_value("Content-Length");
        char* end = nullptr;
        unsigned long long value = std::strtoull(length.c_str(), &end, 10);
        bool digits = !length.empty() && length.find_first_not_of("0123456789") == std::string::npos;
        if (!digits || *end != '\0' || value > bodyLimit_) {
            bodyUnknown_ = true;
            CloseAfter(req);
        } else {
            declared_ = static_cast<std::size_t>(value);
        }
    }

    bool Buffered() const { return next_ < end_ || transport_.Pending(); }

    // After the answer: whether nothing of this request is left unread;
    // with `more`, a short body the answer did not need is read past, so
    // that the connection can carry the next request.
    bool Finish(bool more) {
        if (refused_ || broken_ || inHead_ || bodyUnknown_) return false;
        if (!more) return body_ >= declared_;
        char rest[4096];
        while (body_ < declared_) {
            if (read(rest, std::min(sizeof rest, declared_ - body_)) <= 0) return false;
        }
        return true;
    }

    // Ends the sending side and reads what the client still sends, for a
    // moment, so that closing with bytes unread does not reset the
    // connection before the client has read its answer.
    void Linger() {
        shutdown(sock_, kShutWrite);
        auto until = Clock::now() + std::chrono::seconds(1);
        while (Clock::now() < until && limits_.listening != INVALID_SOCKET && Wait(sock_, POLLIN, 50) > 0) {
            if (httplib::detail::read_socket(sock_, buffer_, sizeof buffer_, 0) <= 0) break;
        }
        next_ = end_ = 0;
    }

    bool is_readable() const override { return !refused_ && (Buffered() || WaitToRead()); }
    // As httplib's own: a client that has gone is noticed before the write
    // (an event stream's next event), not one write later.
    bool is_writable() const override {
        return !refused_ && !broken_ && WaitReady(POLLOUT, limits_.writeMs) && PeerOpen();
    }

    ssize_t read(char* ptr, size_t size) override {
        if (refused_) return -1;
        if (next_ == end_) {
            ssize_t got = Fill();
            if (got <= 0) return got;
        }
        std::size_t n = std::min(size, end_ - next_);
        std::size_t body = n;
        if (inHead_) {
            body = n - CountHead(n);
            if (head_ > kMaxRequestHead) {
                Refuse("431 Request Header Fields Too Large",
                       "the request line and headers are larger than " + std::to_string(kMaxRequestHead) + " bytes");
                return -1;
            }
        }
        if (body_ + body > bodyLimit_) {
            Refuse("413 Payload Too Large", "the body is larger than " + std::to_string(limits_.maxBody) + " bytes");
            return -1;
        }
        body_ += body;
        std::memcpy(ptr, buffer_ + next_, n);
        next_ += n;
        return static_cast<ssize_t>(n);
    }

    // A write that failed ends the answer and the connection: httplib does
    // not look whether an answer's head was written before its body, and a
    // body sent after a lost head would read as the next answer.
    ssize_t write(const char* ptr, size_t size) override {
        ssize_t n = is_writable() ? Send(ptr, size) : -1;
        if (n < 0) broken_ = true;
        return n;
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
    // Waits for the request's next bytes: no longer than the read timeout,
    // nor past the request's deadline, nor past a stop of the server.
    bool WaitToRead() const {
        return WaitUntil(POLLIN, std::min(Clock::now() + Ms(limits_.readMs), deadline_));
    }
    bool WaitReady(short events, int timeoutMs) const { return WaitUntil(events, Clock::now() + Ms(timeoutMs)); }
    bool WaitUntil(short events, Clock::time_point until) const {
        while (limits_.listening != INVALID_SOCKET) {
            int left = Left(until);
            if (left == 0) return false;
            int ready = Wait(sock_, events, std::min(left, kStopCheckMs));
            if (ready != 0) return ready > 0;
        }
        return false;
    }

    ssize_t Fill() {
        for (;;) {
            if (!transport_.Pending() && !WaitToRead()) return -1;
            ssize_t got = transport_.Receive(buffer_, sizeof buffer_);
            if (got == kWouldBlock) {
                if (transport_.WaitFor() == POLLOUT && !WaitReady(POLLOUT, limits_.writeMs)) return -1;
                continue;
            }
            if (got > 0) {
                next_ = 0;
                end_ = static_cast<std::size_t>(got);
            }
            return got;
        }
    }

    // Each send only has to make some progress within the write timeout.
    ssize_t Send(const char* data, std::size_t size) {
        auto until = Clock::now() + Ms(limits_.writeMs);
        for (;;) {
            ssize_t n = transport_.Send(data, size);
            if (n != kWouldBlock) return n;
            if (!WaitUntil(transport_.WaitFor(), until)) return -1;
        }
    }

    static void CloseAfter(httplib::Request& req) {
        req.headers.erase("Connection");
        req.headers.emplace("Connection", "close");
    }

    bool PeerOpen() const {
        if (Wait(sock_, POLLIN, 0) == 0) return true;
        char byte;
        return httplib::detail::read_socket(sock_, &byte, 1, MSG_PEEK) > 0;
    }

    // Counts the head's bytes among the next `n`; the head ends with its
    // first empty line ("\r\n" alone) after the request line, as httplib
    // reads it. Returns how many of the `n` belong to the head.
    std::size_t CountHead(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            if (++head_ > kMaxRequestHead) return i + 1;
            char c = buffer_[next_ + i];
            ++line_;
            if (c == '\n') {
                if (line_ == 2 && previous_ == '\r' && lines_ > 0) {
                    inHead_ = false;
                    return i + 1;
                }
                ++lines_;
                line_ = 0;
            }
            previous_ = c;
        }
        return n;
    }

    // Answers itself where httplib would say 400, or go on reading.
    void Refuse(const char* status, const std::string& message) {
        refused_ = true;
        std::string body = "{\"result\":null,\"code\":\"TOO_LARGE\",\"message\":\"" + message + "\"}";
        std::string answer = std::string("HTTP/1.1 ") + status + "\r\n"
                             "Content-Type: application/json\r\n"
                             "Content-Length: " + std::to_string(body.size()) + "\r\n"
                             "Connection: close\r\n"
                             "X-Content-Type-Options: nosniff\r\n"
                             "Cache-Control: no-store\r\n\r\n" + body;
        for (std::size_t sent = 0; sent < answer.size();) {
            if (!WaitReady(POLLOUT, limits_.writeMs)) return;
            ssize_t n = Send(answer.data() + sent, answer.size() - sent);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }

    socket_t sock_;
    Transport& transport_;
    const ConnectionLimits& limits_;
    std::size_t bodyLimit_;  // the body with a chunked body's framing
    Clock::time_point deadline_{};
    char buffer_[4096];
    std::size_t next_ = 0;
    std::size_t end_ = 0;
    std::size_t head_ = 0;   // bytes of this request's head so far
    std::size_t line_ = 0;   // bytes of the current line so far
    std::size_t lines_ = 0;  // lines of the head so far
    char previous_ = 0;
    bool inHead_ = true;
    std::size_t body_ = 0;      // bytes read after the head
    std::size_t declared_ = 0;  // its Content-Length
    bool bodyUnknown_ = false;
    bool refused_ = false;
    bool broken_ = false;  // a write failed
};

// httplib's own loop over one connection, through a BoundedStream; a
// connection waiting for its next request also notices within
// kStopCheckMs that the server stops. `serve` is httplib's process_request
// with the setup hook it is given.
template <typename Serve>
bool ServeConnection(socket_t sock, Transport& transport, const ConnectionLimits& limits, Serve serve) {
    BoundedStream stream(sock, transport, limits);
    auto nextRequest = [&] {
        auto until = Clock::now() + std::chrono::seconds(limits.keepAliveSeconds);
        while (limits.listening != INVALID_SOCKET) {
            if (stream.Buffered()) return true;
            int ready = Wait(sock, POLLIN, kStopCheckMs);
            if (ready != 0) return ready > 0;
            if (Clock::now() >= until) return false;
        }
        return false;
    };
    auto declared = [&stream](httplib::Request& req) { stream.Declared(req); };
    bool ok = false;
    for (std::size_t left = limits.requests; left > 0 && nextRequest(); --left) {
        stream.NextRequest();
        bool closed = false;
        ok = serve(stream, left == 1, closed, declared);
        bool more = ok && !closed && left > 1;
        if (!stream.Finish(more)) {
            // Cut short, or its body left unread: the rest is not a next
            // request. The sending side is shut: nothing more may be sent.
            stream.Linger();
            return false;
        }
        if (!more) break;
    }
    return ok;
}

void Close(socket_t sock) {
    shutdown(sock, kShutBoth);
    httplib::detail::close_socket(sock);
}

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
// Over a non-blocking socket, so that no read or write waits past the
// stream's own limits inside OpenSSL.
class TlsTransport final : public Transport {
public:
    explicit TlsTransport(SSL* ssl) : ssl_(ssl) {}
    bool Pending() const override { return SSL_pending(ssl_) > 0; }
    short WaitFor() const override { return want_; }
    ssize_t Receive(char* buffer, std::size_t size) override {
        ERR_clear_error();
        return Result(SSL_read(ssl_, buffer, static_cast<int>(std::min<std::size_t>(size, INT_MAX))), true);
    }
    ssize_t Send(const char* data, std::size_t size) override {
        ERR_clear_error();
        return Result(SSL_write(ssl_, data, static_cast<int>(std::min<std::size_t>(size, INT_MAX))), false);
    }

private:
    ssize_t Result(int n, bool reading) {
        if (n > 0) return n;
        switch (SSL_get_error(ssl_, n)) {
            case SSL_ERROR_ZERO_RETURN: return reading ? 0 : -1;
            case SSL_ERROR_WANT_READ: want_ = POLLIN; return kWouldBlock;
            case SSL_ERROR_WANT_WRITE: want_ = POLLOUT; return kWouldBlock;
            default: return -1;
        }
    }

    SSL* ssl_;
    short want_ = POLLIN;
};

struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// The handshake, within the read timeout however slowly the client sends
// it, and not past a stop; the socket is left non-blocking.
std::unique_ptr<SSL, SslFree> Accept(SSL_CTX* context, socket_t sock, const ConnectionLimits& limits) {
    std::unique_ptr<SSL, SslFree> ssl(SSL_new(context));
    if (!ssl || SSL_set_fd(ssl.get(), sock) != 1) return nullptr;
    // A large answer goes out record by record, each within the write
    // timeout, not as one write that must end within it.
    SSL_set_mode(ssl.get(), SSL_MODE_ENABLE_PARTIAL_WRITE);
    fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) | O_NONBLOCK);
    auto until = Clock::now() + Ms(limits.readMs);
    for (;;) {
        ERR_clear_error();
        int done = SSL_accept(ssl.get());
        if (done == 1) return ssl;
        int error = SSL_get_error(ssl.get(), done);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return nullptr;
        for (int ready = 0; ready == 0;) {
            int left = Left(until);
            if (left == 0 || limits.listening == INVALID_SOCKET) return nullptr;
            ready = Wait(sock, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, std::min(left, kStopCheckMs));
            if (ready < 0) return nullptr;
        }
    }
}
#endif

}  // namespace

bool BoundedServer::process_and_close_socket(socket_t sock) {
    PlainTransport transport(sock);
    ConnectionLimits limits{Milliseconds(read_timeout_sec_, read_timeout_usec_),
                            Milliseconds(write_timeout_sec_, write_timeout_usec_),
                            keep_alive_timeout_sec_,
                            keep_alive_max_count_,
                            payload_max_length_,
                            svr_sock_};
    bool ok = ServeConnection(sock, transport, limits, [this](httplib::Stream& stream, bool last, bool& closed,
                                                              const std::function<void(httplib::Request&)>& declared) {
        return process_request(stream, last, closed, [&declared](httplib::Request& req) { declared(req); });
    });
    Close(sock);
    return ok;
}

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
bool BoundedTlsServer::process_and_close_socket(socket_t sock) {
    ConnectionLimits limits{Milliseconds(read_timeout_sec_, read_timeout_usec_),
                            Milliseconds(write_timeout_sec_, write_timeout_usec_),
                            keep_alive_timeout_sec_,
                            keep_alive_max_count_,
                            payload_max_length_,
                            svr_sock_};
    bool ok = false;
    if (auto ssl = Accept(ssl_context(), sock, limits)) {
        TlsTransport transport(ssl.get());
        SSL* raw = ssl.get();
        ok = ServeConnection(sock, transport, limits, [this, raw](httplib::Stream& stream, bool last, bool& closed,
                                                                  const std::function<void(httplib::Request&)>& declared) {
            return process_request(stream, last, closed, [raw, &declared](httplib::Request& req) {
                req.ssl = raw;
                declared(req);
            });
        });
        if (ok) SSL_shutdown(ssl.get());
    }
    Close(sock);
    return ok;
}
#endif

}  // namespace quenby::web

#pragma once
// httplib servers that bound what one request may make them hold, and for
// how long.
//
// The packaged cpp-httplib limits each header line to 8 KiB and a body's
// stated length, but reads any number of header lines, a first line of any
// length and a chunked body of any size before a handler or the guard sees
// the request, waits for a trickled request as long as bytes keep coming,
// and takes a body its answer left unread for the next request. These
// servers read their connections themselves: past kMaxRequestHead bytes of
// line and headers the client is answered 431, past the body limit (with
// room for chunk framing) 413, and the connection is closed; a request
// must come whole within twice the read timeout; a short unread body is
// read past, any other closes the connection; a stop ends reads, writes
// and TLS handshakes under way. In the clear and over TLS.
#include <httplib.h>

#include <cstddef>

namespace quenby::web {

inline constexpr std::size_t kMaxRequestHead = 64 * 1024;

class BoundedServer : public httplib::Server {
private:
    bool process_and_close_socket(socket_t sock) override;
};

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
class BoundedTlsServer : public httplib::SSLServer {
public:
    using httplib::SSLServer::SSLServer;

private:
    bool process_and_close_socket(socket_t sock) override;
};
#endif

}  // namespace quenby::web

#pragma once
// httplib servers that bound what one request may make them hold.
//
// The packaged cpp-httplib limits each header line to 8 KiB but reads any
// number of them, and a first line of any length, before a handler or the
// guard sees the request: one client could grow the server's memory without
// a token. These servers read their connections themselves and stop a
// request whose line and headers pass kMaxRequestHead bytes: the client is
// answered 431 and the connection closed, in the clear or over TLS. Bodies
// keep the library's own limit (set_payload_max_length).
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

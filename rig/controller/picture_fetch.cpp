/*
 * Turns a node's announced picture address into checked parts, then downloads one picture from it
 * into a new file. PictureAt does the checking without touching the network, and its
 * PictureAddress is what FetchToFile takes. FetchToFile resolves, connects and, for TLS, shakes
 * hands, then leaves the request and answer to Exchange, which is one template for both kinds of
 * stream. Each asynchronous operation goes through Step, which makes it blocking and holds it to a
 * single deadline shared by the whole fetch. Failures come back as sentences in Fetched::error,
 * not as exceptions from the network steps.
 */
#include "rig/controller/picture_fetch.h"

#include "common/publish_file.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <filesystem>
#include <memory>

namespace quenby::rig::controller {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Steady = std::chrono::steady_clock;

// The characters let into a request target. Spaces, line breaks, '?' and '#' are left out, so a
// target cannot end the request line early, add a header or carry a query. PictureAt also builds
// its host check on this set.
bool TargetChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
           c == '_' || c == '-' || c == '%';
}

// Runs the operation `start` begins on `io` until it completes or
// `deadline` passes; `cancel` stops it then (its handler still runs).
template <class Start, class Cancel>
beast::error_code Step(net::io_context& io, Steady::time_point deadline, Start start, Cancel cancel) {
    // The handler writes to these two locals by reference, so Step must not return while the
    // operation is pending. That is why the timeout path below still runs the handler.
    bool done = false;
    beast::error_code result;
    start([&done, &result](beast::error_code error, auto&&...) {
        done = true;
        result = error;
    });
    // An io_context that has run out of work stays stopped, and the previous step left it so;
    // without the restart, run_until would return at once and the step would look timed out.
    io.restart();
    io.run_until(deadline);
    // Also reached when the deadline had passed before the step began: run_until then runs
    // nothing, and the operation is cancelled straight away.
    if (!done) {
        cancel();
        io.restart();
        // Runs until the cancelled operation's handler has been called. Whatever it reports is
        // dropped: the caller gets timed_out, not the "operation aborted" that cancelling causes.
        io.run();
        return net::error::timed_out;
    }
    return result;
}

// A timeout has two spellings: Step's own timed_out, and Beast's, raised by the expiry set on the
// tcp_stream. Whichever fires first, the user reads the same words.
std::string Words(const beast::error_code& error) {
    if (error == net::error::timed_out || error == beast::error::timeout) return "no answer in time";
    return error.message();
}

bool StartsWith(const std::string& text, const std::string& start) { return text.compare(0, start.size(), start) == 0; }

// The request, and the answer into `file`, on a connected (and for TLS
// shaken-hands) stream.
template <class Stream>
Fetched Exchange(net::io_context& io, Steady::time_point deadline, Stream& stream, const PictureAddress& address,
                 const std::string& token, const std::string& file, std::uint64_t maxBytes) {
    Fetched fetched;
    // Closing the TCP socket below any TLS layer makes the pending read or write complete with an
    // error, which is what Step needs from its cancel.
    auto close = [&stream] { beast::get_lowest_layer(stream).socket().close(); };
    http::request<http::empty_body> request{http::verb::get, address.target, 11};
    // PictureAt stores IPv6 hosts without brackets, and the Host header needs them back: "::1" and
    // "8470" become "[::1]:8470", while "cam1" gives "cam1:8470".
    bool v6 = address.host.find(':') != std::string::npos;
    request.set(http::field::host, (v6 ? "[" + address.host + "]" : address.host) + ":" + address.port);
    request.set("X-Quenby-Token", token);
    request.set(http::field::connection, "close");
    beast::error_code error =
        Step(io, deadline, [&](auto handler) { http::async_write(stream, request, handler); }, close);
    if (error) {
        fetched.error = "cannot send the request: " + Words(error);
        return fetched;
    }

    auto parser = std::make_unique<http::response_parser<http::file_body>>();
    parser->body_limit(maxBytes);
    // write_new refuses a file that already exists. This failure returns without removing
    // anything, since the file there may be somebody else's; every failure after this point
    // removes the file, which by then is this call's own.
    parser->get().body().open(file.c_str(), beast::file_mode::write_new, error);
    if (error) {
        fetched.error = "cannot make " + file + ": " + error.message();
        return fetched;
    }
    beast::flat_buffer buffer;
    error = Step(io, deadline, [&](auto handler) { http::async_read(stream, buffer, *parser, handler); }, close);
    // Must be read before the parser is destroyed. It stays 0 when the connection failed before
    // the headers were complete.
    unsigned status = parser->is_header_done() ? parser->get().result_int() : 0;
    parser.reset();  // closes the file, so that it can be removed on every system
    // The order matters: a transfer error is reported ahead of the status, so a 200 whose body
    // broke off still counts as a failure. The body of a 404 is written to the file as well, and
    // goes with it below.
    if (error == http::error::body_limit) {
        fetched.error = "the picture is larger than " + std::to_string(maxBytes) + " bytes";
    } else if (error) {
        fetched.error = "cannot read the answer: " + Words(error);
    } else if (status != 200) {
        fetched.error = "the node answered HTTP " + std::to_string(status) +
                        (status == 401 ? " (the token was refused)" : status == 404 ? " (no such picture)" : "");
    } else {
        std::error_code sizeError;
        fetched.size = std::filesystem::file_size(file, sizeError);
        fetched.ok = !sizeError;
        if (fetched.ok) return fetched;
        fetched.error = "cannot read " + file + ": " + sizeError.message();
    }
    common::RemoveFile(file);
    return fetched;
}

}  // namespace

bool PictureAt(const std::string& picturesUrl, const std::string& url, PictureAddress* address, std::string* error) {
    return PictureAt(picturesUrl, url, PictureTrust{}, address, error);
}

// Checks run from scheme to trust, host, port and target, and the first to fail sets `error`.
// `address` is filled along the way, so after false it may be half written and must not be used.
bool PictureAt(const std::string& picturesUrl, const std::string& url, const PictureTrust& trust,
               PictureAddress* address, std::string* error) {
    const std::string plain = "http://", secure = "https://";
    address->tls = StartsWith(picturesUrl, secure);
    if (!address->tls && !StartsWith(picturesUrl, plain)) {
        *error = "the node's pictures are not at an http:// or https:// address";
        return false;
    }
    if (address->tls && trust.caFile.empty()) {
        *error = "the node serves its pictures over HTTPS, and the controller's credentials name no CA (ca = ...) "
                 "to check it by";
        return false;
    }
    if (address->tls && trust.node.empty()) {
        *error = "the node serves its pictures over HTTPS, and no node's name is known to check it by";
        return false;
    }
    address->trust = trust;
    std::string rest = picturesUrl.substr(address->tls ? secure.size() : plain.size());
    while (!rest.empty() && rest.back() == '/') rest.pop_back();
    std::size_t colon;
    // A bracketed IPv6 host has colons of its own, so the port's colon is the one right after ']'.
    // For "[::1]:8470", close is 4, the host is the 3 characters from index 1, "::1", and colon is
    // 5, which leaves "8470" as the port.
    if (!rest.empty() && rest[0] == '[') {
        std::size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
            *error = "the node's pictures address has no port";
            return false;
        }
        address->host = rest.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = rest.rfind(':');
        if (colon == std::string::npos || colon == 0) {
            *error = "the node's pictures address has no port";
            return false;
        }
        address->host = rest.substr(0, colon);
    }
    address->port = rest.substr(colon + 1);
    bool digits = !address->port.empty() && address->port.size() <= 5;
    for (char c : address->port) digits = digits && c >= '0' && c <= '9';
    bool hostOk = !address->host.empty();
    // ':' is added for IPv6; '/' and '%' are taken away, so an address with a path after the port
    // or an IPv6 zone is refused.
    for (char c : address->host) hostOk = hostOk && (TargetChar(c) || c == ':') && c != '/' && c != '%';
    if (!digits || !hostOk) {
        *error = "the node's pictures address is not HOST:PORT";
        return false;
    }
    // At least one character must follow the leading slash, and 200 is the longest target taken.
    // An empty url fails on its size before url[0] is looked at.
    bool targetOk = url.size() > 1 && url[0] == '/' && url.size() <= 200;
    for (char c : url) targetOk = targetOk && TargetChar(c);
    if (!targetOk || url.find("..") != std::string::npos) {
        *error = "the node's picture address is not a plain path";
        return false;
    }
    address->target = url;
    return true;
}

Fetched FetchToFile(const PictureAddress& address, const std::string& token, const std::string& file,
                    std::uint64_t maxBytes, std::int64_t timeoutMs) {
    Fetched fetched;
    // One absolute moment for every step, not a fresh allowance for each: with 10000 ms, a lookup
    // that takes 3 s leaves 7 s for connecting, the handshake and the transfer.
    const Steady::time_point deadline = Steady::now() + std::chrono::milliseconds(timeoutMs);
    net::io_context io;
    tcp::resolver resolver(io);
    tcp::resolver::results_type endpoints;
    beast::error_code error = Step(
        io, deadline,
        [&](auto handler) {
            resolver.async_resolve(address.host, address.port,
                                   [&endpoints, handler](beast::error_code e, tcp::resolver::results_type found) {
                                       endpoints = found;
                                       handler(e);
                                   });
        },
        [&] { resolver.cancel(); });
    if (error) {
        fetched.error = "cannot find " + address.host + ": " + Words(error);
        return fetched;
    }
    beast::tcp_stream stream(io);
    stream.expires_at(deadline);
    auto close = [&stream] { stream.socket().close(); };
    // Tries the resolved endpoints in turn until one accepts, so a name with both IPv6 and IPv4
    // addresses works when only one of them answers.
    error = Step(io, deadline, [&](auto handler) { stream.async_connect(endpoints, handler); }, close);
    if (error) {
        fetched.error = "cannot connect to " + address.host + ":" + address.port + ": " + Words(error);
        return fetched;
    }
    if (!address.tls) return Exchange(io, deadline, stream, address, token, file, maxBytes);

    // The rig's CA alone, the node's rig name on its certificate: the
    // address it answers at proves nothing, and a public CA nothing either.
    net::ssl::context context(net::ssl::context::tls_client);
    context.set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                        net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 | net::ssl::context::no_tlsv1_1 |
                        net::ssl::context::no_compression);
    // No system certificate paths are loaded into this context, so this file is the whole of what
    // a node's certificate can be checked against.
    context.load_verify_file(address.trust.caFile, error);
    if (error) {
        fetched.error = "cannot read the rig's CA " + address.trust.caFile + ": " + error.message();
        return fetched;
    }
    context.set_verify_mode(net::ssl::verify_peer | net::ssl::verify_fail_if_no_peer_cert);
    context.set_verify_callback(net::ssl::host_name_verification(address.trust.node));
    beast::ssl_stream<beast::tcp_stream> secure(std::move(stream), context);
    if (SSL_set_tlsext_host_name(secure.native_handle(), address.trust.node.c_str()) != 1) {
        fetched.error = "cannot ask for " + address.trust.node + " by name (SNI)";
        return fetched;
    }
    // `stream` has been moved into `secure`, so the earlier `close` no longer reaches the live
    // socket; this one does.
    auto closeSecure = [&secure] { beast::get_lowest_layer(secure).socket().close(); };
    error = Step(
        io, deadline, [&](auto handler) { secure.async_handshake(net::ssl::stream_base::client, handler); },
        closeSecure);
    if (error) {
        // Tells a certificate that failed its check from a handshake that broke for another
        // reason, such as the time limit, where the verify result is still X509_V_OK and the
        // transport error is the useful one.
        long verified = SSL_get_verify_result(secure.native_handle());
        std::string why = verified != X509_V_OK ? X509_verify_cert_error_string(verified) : Words(error);
        fetched.error = "the node at " + address.host + ":" + address.port + " did not prove to be " +
                        address.trust.node + " by the rig's CA (" + why + ")";
        return fetched;
    }
    // Reached only after a completed handshake, so the token in the request is not sent to a peer
    // that failed the check.
    return Exchange(io, deadline, secure, address, token, file, maxBytes);
}

}  // namespace quenby::rig::controller

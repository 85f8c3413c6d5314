/*
 * Sends blocking HTTP/1.1 requests, plain or over TLS, using Boost.Beast. Get, Post and Delete
 * each fill an Ask; Run picks the stream type and Exchange opens a new connection, sends the
 * request and returns an answer or an HttpError. Network operations are asynchronous ones that
 * Step runs to their end one at a time, because tcp_stream's time-outs work with those alone. stop
 * may come from another thread and shares `stopped` and `closer` with Exchange under the mutex;
 * the other settings are read without it, so they must be made before a request starts.
 */
#include "tests/support/http_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#ifdef QUENBY_TLS
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#endif

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>

namespace quenby::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using ErrorCode = boost::system::error_code;

namespace {

bool SameName(const std::string& a, const std::string& b) {
    // The sizes are compared first because std::equal reads as many characters of b as a has. The
    // characters are unsigned since std::tolower is undefined for negative values other than EOF.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

}  // namespace

// Gives the first match when a header is repeated. A missing header and an empty one both give "";
// has_header tells them apart.
std::string HttpAnswer::get_header_value(const std::string& name) const {
    for (const auto& header : headers) {
        if (SameName(header.first, name)) return header.second;
    }
    return "";
}

bool HttpAnswer::has_header(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& header) { return SameName(header.first, name); });
}

std::string ToString(HttpError error) {
    switch (error) {
        case HttpError::Success: return "success";
        case HttpError::Connection: return "could not connect";
        case HttpError::ServerVerification: return "the server's certificate was not trusted";
        case HttpError::Write: return "the request could not be sent";
        case HttpError::Read: return "no whole answer came";
        case HttpError::Canceled: return "canceled";
    }
    return "unknown";
}

struct HttpClient::Impl {
    std::string host;
    int port = 0;
    std::chrono::milliseconds readTimeout{300000};
    std::chrono::milliseconds connectTimeout{300000};
    bool tls = false;
    std::string caPath;
    bool verify = false;
    std::string serverName;

    net::io_context io;
    // Guards `closer` and `stopped`, the two members that stop touches from outside.
    std::mutex mutex;
    std::function<void()> closer;
    bool stopped = false;

    struct Ask {
        http::verb method;
        std::string path;
        Headers headers;
        std::string body, contentType;
        ContentProvider provider;
        ContentReceiver receiver;
    };

    // Runs one asynchronous step to its end.
    template <typename Start>
    ErrorCode Step(Start start) {
        // Stands as the result if io runs out of work without calling the handler, so that such a
        // step counts as failed.
        ErrorCode result = net::error::operation_aborted;
        // Once run() has used up its work, the io_context counts as stopped, and without this the
        // next run() would return at once.
        io.restart();
        // Handlers get different extra arguments, such as a byte count; the pack accepts and drops
        // them so that one handler fits all steps.
        start([&result](const ErrorCode& error, auto&&...) { result = error; });
        io.run();
        return result;
    }

    template <typename Stream>
    HttpResult Exchange(Stream& stream, const Ask& ask) {
        // The tcp_stream itself, or the one beneath the TLS layer: the socket and the time-outs
        // live there.
        auto& lowest = beast::get_lowest_layer(stream);
        {
            // Checking `stopped` and setting `closer` under one lock leaves no gap: stop comes
            // either before, and the request is canceled here, or after, and finds a socket to
            // close.
            std::lock_guard<std::mutex> lock(mutex);
            if (stopped) return HttpError::Canceled;
            closer = [&lowest] { lowest.socket().close(); };
        }
        // Clears `closer` on every way out, since it refers to a stream that is gone once Run
        // returns.
        struct Forget {
            Impl& impl;
            ~Forget() {
                std::lock_guard<std::mutex> lock(impl.mutex);
                impl.closer = nullptr;
            }
        } forget{*this};
        ErrorCode failed;
        // Takes a numeric address and looks up no names: "localhost" ends as
        // HttpError::Connection.
        tcp::endpoint at(net::ip::make_address(host, failed), static_cast<unsigned short>(port));
        if (failed) return HttpError::Connection;
        lowest.expires_after(connectTimeout);
        if (Step([&](auto done) { lowest.async_connect(at, done); })) return HttpError::Connection;
#ifdef QUENBY_TLS
        // Decided at compile time, because a plain tcp_stream has no async_handshake and the call
        // would not compile for it.
        if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
            lowest.expires_after(connectTimeout);
            if (Step([&](auto done) { stream.async_handshake(net::ssl::stream_base::client, done); })) {
                // With verification on, any handshake failure is reported this way, a time-out
                // included.
                return verify ? HttpError::ServerVerification : HttpError::Connection;
            }
        }
#endif
        bool hostGiven = false;
        for (const auto& header : ask.headers) hostGiven = hostGiven || SameName(header.first, "Host");
        auto fill = [&](auto& request) {
            request.method(ask.method);
            request.target(ask.path);
            request.version(11);
            // A Host header from the caller takes the default's place; setting both would send
            // two, as the headers below are inserted, not replaced.
            if (!hostGiven) request.set(http::field::host, host + ":" + std::to_string(port));
            request.set(http::field::connection, "close");
            // insert keeps repeated headers apart, while set replaces: a contentType argument wins
            // over a Content-Type among the headers.
            for (const auto& header : ask.headers) request.insert(header.first, header.second);
            if (!ask.contentType.empty()) request.set(http::field::content_type, ask.contentType);
        };
        // The provider's total length is not known beforehand, so the body goes out in chunks. The
        // empty_body request sends the head alone, and each sink.write adds one chunk.
        if (ask.provider) {
            http::request<http::empty_body> request;
            fill(request);
            request.chunked(true);
            http::request_serializer<http::empty_body> serializer(request);
            lowest.expires_after(readTimeout);
            if (Step([&](auto done) { http::async_write_header(stream, serializer, done); })) return HttpError::Write;
            bool ended = false, broken = false;
            std::size_t offset = 0;
            DataSink sink;
            sink.write = [&](const char* data, std::size_t length) {
                lowest.expires_after(readTimeout);
                // Step returns after the chunk is sent or has failed, so `data` need not outlive
                // the call. After a failure the `||` skips further writes, and the false return
                // tells the provider.
                broken = broken || Step([&](auto done) {
                             net::async_write(stream, http::make_chunk(net::buffer(data, length)), done);
                         });
                offset += length;
                return !broken;
            };
            sink.done = [&] { ended = true; };
            // The offset is the number of bytes passed to write so far: after chunks of 100 and 50
            // the provider is asked for 150. The work is done in the condition.
            while (!ended && !broken && ask.provider(offset, sink)) {
            }
            if (!broken) {
                lowest.expires_after(readTimeout);
                // The zero-size chunk marks the end of the body; without it the server would go on
                // waiting for more.
                Step([&](auto done) { net::async_write(stream, http::make_chunk_last(), done); });
            }
            // A server that refused the body part-way has answered: read it.
        } else {
            http::request<http::string_body> request;
            fill(request);
            // A POST without a body still gets its Content-Length of 0, while a GET or DELETE
            // without one gets no length header.
            if (!ask.body.empty() || ask.method == http::verb::post) {
                request.body() = ask.body;
                request.prepare_payload();
            }
            lowest.expires_after(readTimeout);
            // A server may answer and close before the request is all sent
            // (a head too large): what it said is still read.
            Step([&](auto done) { http::async_write(stream, request, done); });
        }
        beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        // Beast's default limits would reject large answers: the body may have any size here, the
        // head up to 1 << 20 = 1048576 bytes.
        parser.body_limit(boost::none);
        parser.header_limit(1 << 20);
        lowest.expires_after(readTimeout);
        if (Step([&](auto done) { http::async_read_header(stream, buffer, parser, done); })) return HttpError::Read;
        HttpAnswer answer;
        answer.status = static_cast<int>(parser.get().result_int());
        for (const auto& field : parser.get()) {
            answer.headers.emplace(std::string(field.name_string()), std::string(field.value()));
        }
        while (!parser.is_done()) {
            // The time-out starts afresh for each piece, so a long answer that keeps coming may
            // take longer than readTimeout in total.
            lowest.expires_after(readTimeout);
            ErrorCode error = Step([&](auto done) { http::async_read_some(stream, buffer, parser, done); });
            // need_buffer asks for another round and does not mean that the connection failed.
            if (error && error != http::error::need_buffer) return HttpError::Read;
            std::string& body = parser.get().body();
            if (ask.receiver && !body.empty()) {
                bool more = ask.receiver(body.data(), body.size());
                // Cleared after delivery, so the receiver gets each piece once and a long answer
                // does not pile up in memory.
                body.clear();
                if (!more) return HttpError::Canceled;
            }
        }
        answer.body = std::move(parser.get().body());
        // Hands over what is still in the body after the loop. The answer is complete by now, so
        // the receiver's return value no longer matters.
        if (ask.receiver && !answer.body.empty()) ask.receiver(answer.body.data(), answer.body.size());
        return answer;
    }

    HttpResult Run(const Ask& ask) {
        if (!tls) {
            beast::tcp_stream stream(io);
            return Exchange(stream, ask);
        }
#ifdef QUENBY_TLS
        // The verification settings must be in place before the stream is made, since a TLS
        // session copies them from its context at creation.
        net::ssl::context context(net::ssl::context::tls_client);
        if (verify) {
            ErrorCode failed;
            context.load_verify_file(caPath, failed);
            // A CA file that cannot be loaded ends the request before any connection is made.
            if (failed) return HttpError::ServerVerification;
            context.set_verify_mode(net::ssl::verify_peer);
            // The certificate is checked against serverName when one is set, so a server reached
            // by a numeric address can present a certificate for a name.
            context.set_verify_callback(net::ssl::host_name_verification(serverName.empty() ? host : serverName));
        } else {
            context.set_verify_mode(net::ssl::verify_none);
        }
        beast::ssl_stream<beast::tcp_stream> stream(io, context);
        // The name travels in the client's first handshake message, so it has to be set before
        // Exchange starts the handshake.
        if (!serverName.empty() && SSL_set_tlsext_host_name(stream.native_handle(), serverName.c_str()) != 1)
            return HttpError::Connection;
        return Exchange(stream, ask);
#else
        // Built without QUENBY_TLS, a TlsClient fails each request this way.
        return HttpError::Connection;
#endif
    }
};

HttpClient::HttpClient(const std::string& host, int port) : impl_(std::make_unique<Impl>()) {
    impl_->host = host;
    impl_->port = port;
}
// Defined here because destroying or moving the unique_ptr needs the complete Impl. A client that
// was moved from has no Impl and must not be used for requests.
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

void HttpClient::set_read_timeout(int seconds, int microseconds) {
    // Microseconds are cut down to whole milliseconds: (1, 500999) gives 1500, and (0, 999) gives
    // 0.
    impl_->readTimeout = std::chrono::milliseconds(seconds * 1000 + microseconds / 1000);
}
void HttpClient::set_connection_timeout(int seconds, int microseconds) {
    impl_->connectTimeout = std::chrono::milliseconds(seconds * 1000 + microseconds / 1000);
}

HttpResult HttpClient::Get(const std::string& path, const Headers& headers) {
    return impl_->Run(Impl::Ask{http::verb::get, path, headers, "", "", nullptr, nullptr});
}
HttpResult HttpClient::Get(const std::string& path, ContentReceiver receiver) {
    // The receiver is given the body whatever the status, so an error page reaches it too.
    return impl_->Run(Impl::Ask{http::verb::get, path, {}, "", "", nullptr, std::move(receiver)});
}
HttpResult HttpClient::Post(const std::string& path, const Headers& headers, const std::string& body,
                            const std::string& contentType) {
    return impl_->Run(Impl::Ask{http::verb::post, path, headers, body, contentType, nullptr, nullptr});
}
HttpResult HttpClient::Post(const std::string& path, const Headers& headers, ContentProvider provider,
                            const std::string& contentType) {
    return impl_->Run(Impl::Ask{http::verb::post, path, headers, "", contentType, std::move(provider), nullptr});
}
HttpResult HttpClient::Delete(const std::string& path, const Headers& headers) {
    return impl_->Run(Impl::Ask{http::verb::delete_, path, headers, "", "", nullptr, nullptr});
}

void HttpClient::stop() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Not reset anywhere, so later requests are refused in Exchange with Canceled.
    impl_->stopped = true;
    // Posted rather than called, because a socket may not be used from two threads at once: the
    // thread inside Step closes it. The request then fails with the error of the step it was in,
    // such as Read while waiting for an answer.
    if (impl_->closer) net::post(impl_->io, impl_->closer);
}

TlsClient::TlsClient(const std::string& host, int port) : HttpClient(host, port) { impl_->tls = true; }
// The file is loaded anew for each request, and only while verification is on.
void TlsClient::set_ca_cert_path(const std::string& path) { impl_->caPath = path; }
void TlsClient::enable_server_certificate_verification(bool on) { impl_->verify = on; }
void TlsClient::set_server_name(const std::string& name) { impl_->serverName = name; }

}  // namespace quenby::testing

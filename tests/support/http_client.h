#pragma once
// A plain HTTP/1.1 client for the tests, in the clear or over TLS: one
// connection a request, each read and write within its own time, and a
// stop that another thread may call to end a request under way (an event
// stream). Built on Beast like the server, in a file of its own.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace quenby::testing {

using Headers = std::multimap<std::string, std::string>;

struct HttpAnswer {
    int status = 0;
    Headers headers;
    std::string body;

    // The first value of `name` (any case); empty when absent.
    std::string get_header_value(const std::string& name) const;
    bool has_header(const std::string& name) const;
};

enum class HttpError { Success, Connection, ServerVerification, Write, Read, Canceled };
std::string ToString(HttpError error);

class HttpResult {
public:
    HttpResult(HttpError error) : error_(error) {}
    HttpResult(HttpAnswer answer) : answer_(std::move(answer)) {}
    explicit operator bool() const { return answer_.has_value(); }
    const HttpAnswer* operator->() const { return &*answer_; }
    const HttpAnswer& operator*() const { return *answer_; }
    HttpError error() const { return error_; }

private:
    std::optional<HttpAnswer> answer_;
    HttpError error_ = HttpError::Success;
};

// Gets a streamed body piece by piece; false ends the request.
using ContentReceiver = std::function<bool(const char* data, std::size_t length)>;
// Gives a chunked body piece by piece: write() each piece, done() at the end.
struct DataSink {
    std::function<bool(const char* data, std::size_t length)> write;
    std::function<void()> done;
};
using ContentProvider = std::function<bool(std::size_t offset, DataSink& sink)>;

class HttpClient {
public:
    HttpClient(const std::string& host, int port);
    virtual ~HttpClient();
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;

    void set_read_timeout(int seconds, int microseconds = 0);
    void set_connection_timeout(int seconds, int microseconds = 0);

    HttpResult Get(const std::string& path, const Headers& headers = {});
    HttpResult Get(const std::string& path, ContentReceiver receiver);
    HttpResult Post(const std::string& path, const Headers& headers, const std::string& body,
                    const std::string& contentType);
    HttpResult Post(const std::string& path, const Headers& headers, ContentProvider provider,
                    const std::string& contentType);
    HttpResult Delete(const std::string& path, const Headers& headers = {});
    // From any thread: ends the request under way, and any later one.
    void stop();

    struct Impl;

protected:
    std::unique_ptr<Impl> impl_;
};

// Over TLS; the tests' builds without TLS have none.
class TlsClient : public HttpClient {
public:
    TlsClient(const std::string& host, int port);
    void set_ca_cert_path(const std::string& path);
    void enable_server_certificate_verification(bool on);
    // The name the server's certificate must hold, and the one asked for
    // by SNI, when it is not the host connected to (a rig's node, named
    // by its rig name at whatever address it answers).
    void set_server_name(const std::string& name);
};

}  // namespace quenby::testing

// quenby-web's HTTP/1.1 engine: connections, requests and answers, and
// nothing of the API. A few event loops, a thread each, serve every
// connection, each connection on one loop for its whole life, so an idle
// connection costs a socket and a little memory, never a thread; what a
// request may make the server hold, and for how long, is bounded here.
//
// Handlers are called on the loops' threads, several at once, and must
// not block them: work for the camera goes to the worker, and its answer
// comes back through the Reply, from whichever thread has it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quenby::http {

// A request's line and headers in all (431 past it), one header line or
// the address (400 and 414 past it) and its body (413 past it).
inline constexpr std::size_t kMaxRequestHead = 64 * 1024;
inline constexpr std::size_t kMaxHeaderLine = 8 * 1024;
inline constexpr std::size_t kMaxBody = 16 * 1024;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method;  // as sent; HEAD is answered as GET without the body
    std::string target;  // as sent
    std::string path;    // the target without its query
    HeaderList headers;
    std::string body;

    // The first value of header `name` (any case), or null.
    const std::string* Find(const std::string& name) const;
    std::string Header(const std::string& name) const;
};

// An answer that goes on until one side ends it: the engine sends what
// Take gives whenever it is woken, and a keep-alive text when nothing
// came for a while.
class ResponseStream {
public:
    virtual ~ResponseStream() = default;
    // Once, on its connection's thread, after the head is sent; `wake` may then
    // be called from any thread when there is more to take.
    virtual void Start(std::function<void()> wake) = 0;
    // What is ready now (maybe nothing); `*end` when the stream is over.
    virtual std::string Take(bool* end) = 0;
    // Once, when the connection ends, whoever ended it.
    virtual void Stop() = 0;
    virtual int KeepAliveMs() const = 0;
    virtual std::string KeepAlive() const = 0;
};

struct HttpResponse {
    int status = 200;
    HeaderList headers;
    std::string body;
    std::shared_ptr<ResponseStream> stream;  // the body, sent chunked, instead of `body`
    bool close = false;                      // end the connection after this answer

    void Set(const std::string& name, const std::string& value);
    bool Has(const std::string& name) const;
};

// How a handler answers: once, from any thread. A Reply dropped without an
// answer answers 500 itself, so that no client waits for nothing.
class Reply {
public:
    struct State;
    explicit Reply(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void operator()(HttpResponse response) const;

private:
    std::shared_ptr<State> state_;
};

struct EngineSettings {
    std::string address = "127.0.0.1";  // IPv6 with or without brackets
    int port = 8080;                     // 0: any free port
    std::string tlsCert, tlsKey;         // both or neither
    std::size_t maxConnections = 4096;   // open at once; past it the longest idle one is closed
    std::size_t maxPerClient = 1024;     // from one address
    int idleSeconds = 5;                 // silent between requests, or a write that does not move
    int requestSeconds = 10;             // from a request's first byte to its last
    std::size_t threads = 0;             // event loops; 0: one a core, at most 16
};

class HttpEngine {
public:
    using Handler = std::function<void(HttpRequest, Reply)>;
    // The engine's own answers (a bad or oversized request, a stop): the
    // server's JSON shape and headers around the engine's status and words.
    using Refusal = std::function<HttpResponse(int status, const std::string& code, const std::string& message)>;

    HttpEngine(EngineSettings settings, Handler handler, Refusal refusal);
    ~HttpEngine();
    HttpEngine(const HttpEngine&) = delete;
    HttpEngine& operator=(const HttpEngine&) = delete;

    // Binds and listens; false with `error` (the port is taken, and by
    // whom when that is cheap to tell; the certificate). Connections wait
    // in the backlog until Serve starts the loops.
    bool Listen(std::string* error);
    void Serve();
    int Port() const;
    // Stops accepting and closes connections that wait for a request or
    // are part-way through one; requests already handed to a handler keep
    // their connection until answered.
    void BeginStop();
    // After BeginStop: waits (bounded) for those answers to go out, then
    // closes everything and ends the loops.
    void Finish();

    std::size_t Connections() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Whether TLS was built in (QUENBY_TLS: Linux, with OpenSSL).
bool TlsBuiltIn();

}  // namespace quenby::http

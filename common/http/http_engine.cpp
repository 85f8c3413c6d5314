// Everything of Boost.Beast and Boost.Asio the server uses lives in this one
// file: they are heavy to compile, and nothing else needs to see them.
#include "common/http/http_engine.h"

#include "common/http/descriptor_limit.h"
#include "common/http/listen_options.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#ifdef QUENBY_TLS
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <unordered_map>

namespace quenby::http {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;
using ErrorCode = boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// Room past the head limit, so that a head too large is told by the
// parser (431), not by a full buffer.
constexpr std::size_t kBufferLimit = kMaxRequestHead + 8 * 1024;
constexpr std::size_t kFirstRead = 4096;
// How long a closed connection still reads what its client sends, so that
// closing with bytes unread does not reset it before the client has read
// its answer.
constexpr auto kLinger = std::chrono::seconds(1);
// How long a stop waits for answers under way before it closes them.
constexpr auto kStopGrace = std::chrono::seconds(3);
constexpr int kListenBacklog = 1024;
// Loops past this add locking more than they add speed.
constexpr std::size_t kMostLoops = 16;
constexpr int kSendBuffer = 128 * 1024;

bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

bool AllDigits(beast::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

std::string Hex(std::size_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), digits[value % 16]);
        value /= 16;
    } while (value != 0);
    return text;
}

}  // namespace

const std::string* HttpRequest::Find(const std::string& name) const {
    for (const auto& header : headers) {
        if (SameName(header.first, name)) return &header.second;
    }
    return nullptr;
}

std::string HttpRequest::Header(const std::string& name) const {
    const std::string* value = Find(name);
    return value ? *value : std::string();
}

void HttpResponse::Set(const std::string& name, const std::string& value) {
    for (auto& header : headers) {
        if (SameName(header.first, name)) {
            header.second = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

bool HttpResponse::Has(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& header) { return SameName(header.first, name); });
}

bool TlsBuiltIn() {
#ifdef QUENBY_TLS
    return true;
#else
    return false;
#endif
}

class Connection;

// One event loop and its thread, and the connections that live on it: a
// connection's handlers all run here, one after another, so that nothing
// of one connection needs a lock.
struct Shard {
    // The idle connections of this loop, the longest idle first: changed by
    // its own thread, and by the accepting thread when it makes room.
    std::mutex mutex;
    std::list<Connection*> idle;

    net::io_context loop{1};
    // Answers may come from the worker while no socket waits on anything
    // (a stop, with every connection handed over): the loop must not end.
    net::executor_work_guard<net::io_context::executor_type> work = net::make_work_guard(loop);
    std::thread thread;
};

// One connection, whatever carries its bytes.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(Shard& home, std::string client) : home_(home), client_(std::move(client)) {}
    virtual ~Connection() {
        // The accepting thread may be looking at the idle list right now.
        std::lock_guard<std::mutex> lock(home_.mutex);
        if (idle) home_.idle.erase(idleAt);
    }
    virtual void Start() = 0;
    // These run on the home loop's thread.
    virtual void Answer(HttpResponse response) = 0;
    virtual void Drain() = 0;  // the server stops
    virtual void Close() = 0;  // at once

    const std::string& Client() const { return client_; }
    Shard& Home() const { return home_; }

    // The engine's bookkeeping, under the home's lock: its place among the
    // idle connections, since when, and whether it was chosen to make room.
    bool idle = false;
    bool evicted = false;
    Clock::time_point idleSince;
    std::list<Connection*>::iterator idleAt;

private:
    Shard& home_;
    std::string client_;
};

struct HttpEngine::Impl {
    EngineSettings settings;
    Handler handler;
    Refusal refusal;
    std::size_t maxConnections = 0;
#ifdef QUENBY_TLS
    // Before the loops: connections they still hold when they go use it.
    std::unique_ptr<net::ssl::context> tls;
#endif
    // The first loop also accepts; each new connection goes to the next
    // loop in turn and stays there.
    std::vector<std::unique_ptr<Shard>> shards;
    std::size_t nextShard = 0;  // the accepting thread's
    tcp::acceptor acceptor;
    net::steady_timer retry;
    bool serving = false;
    int port = 0;
    std::atomic<bool> draining{false};
    std::atomic<bool> paused{false};  // the newcomer below waits for room
    // Full, with every connection busy: the one newcomer taken waits here
    // (and those after it in the backlog) until a connection goes idle and
    // makes room, or goes. The accepting thread's.
    std::optional<tcp::socket> waiting;

    // Every connection, changed from the accepting thread and every loop; Finish
    // waits on it for the last one to go.
    std::mutex mutex;
    std::condition_variable emptied;
    std::unordered_map<Connection*, std::weak_ptr<Connection>> live;
    std::unordered_map<std::string, std::size_t> perClient;
    std::atomic<std::size_t> count{0};

    explicit Impl(std::size_t loops) : shards(MakeShards(loops)), acceptor(Main()), retry(Main()) {}

    static std::vector<std::unique_ptr<Shard>> MakeShards(std::size_t loops) {
        std::vector<std::unique_ptr<Shard>> made;
        for (std::size_t i = 0; i < loops; ++i) made.push_back(std::make_unique<Shard>());
        return made;
    }
    net::io_context& Main() { return shards.front()->loop; }

    void Accept();
    void Accepted(const ErrorCode& error, tcp::socket socket);
    void Start(tcp::socket socket, const std::string& client);
    bool AnyIdle();
    // From any thread, when room may have come: accepting goes on if it waits.
    void Resume();
    bool CloseIdle(const std::string& client);
    void Register(const std::shared_ptr<Connection>& connection);
    // Takes `connection` out of the count at once; it closes on its own loop.
    void Evict(const std::shared_ptr<Connection>& connection);

    void MarkIdle(Connection* connection) {
        Shard& home = connection->Home();
        {
            std::lock_guard<std::mutex> lock(home.mutex);
            // One chosen to make room is counted out already: it only closes.
            if (connection->idle || connection->evicted) return;
            connection->idleAt = home.idle.insert(home.idle.end(), connection);
            connection->idle = true;
            connection->idleSince = Clock::now();
        }
        if (paused) Resume();
    }
    // False when the connection was chosen to make room while it waited:
    // it is to close, not to start a request.
    static bool MarkBusy(Connection* connection) {
        Shard& home = connection->Home();
        std::lock_guard<std::mutex> lock(home.mutex);
        if (connection->idle) {
            home.idle.erase(connection->idleAt);
            connection->idle = false;
        }
        return !connection->evicted;
    }
    void Forget(Connection* connection) {
        MarkBusy(connection);
        Uncount(connection);
    }
    void Uncount(Connection* connection) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (live.erase(connection) == 0) return;
            auto client = perClient.find(connection->Client());
            if (client != perClient.end() && --client->second == 0) perClient.erase(client);
            count = live.size();
            if (live.empty()) emptied.notify_all();
        }
        if (paused) Resume();
    }
    // The connections living on `home`.
    std::vector<std::shared_ptr<Connection>> Snapshot(const Shard& home) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::shared_ptr<Connection>> all;
        for (auto& entry : live) {
            if (&entry.first->Home() != &home) continue;
            if (auto connection = entry.second.lock()) all.push_back(std::move(connection));
        }
        return all;
    }
    // Runs `job(shard)` on every loop and waits until each has run it.
    void OnEveryLoop(const std::function<void(Shard&)>& job) {
        std::mutex doneMutex;
        std::condition_variable done;
        std::size_t left = shards.size();
        for (auto& shard : shards) {
            Shard* at = shard.get();
            net::post(at->loop, [&, at] {
                job(*at);
                std::lock_guard<std::mutex> lock(doneMutex);
                if (--left == 0) done.notify_all();
            });
        }
        std::unique_lock<std::mutex> lock(doneMutex);
        done.wait(lock, [&] { return left == 0; });
    }
};

struct Reply::State {
    HttpEngine::Impl* engine;
    std::shared_ptr<Connection> connection;
    std::atomic<bool> answered{false};

    State(HttpEngine::Impl* e, std::shared_ptr<Connection> c) : engine(e), connection(std::move(c)) {}
    ~State() {
        if (answered || !connection) return;
        HttpResponse failed = engine->refusal(500, "INTERNAL_ERROR", "the server could not answer this request");
        Send(std::move(failed));
    }
    // A handler that answers at once answers on the connection's own
    // thread: the answer goes out without another turn of the loop.
    void Send(HttpResponse response) {
        std::shared_ptr<Connection> to = std::move(connection);
        net::io_context& home = to->Home().loop;
        net::dispatch(home, [to, response = std::move(response)]() mutable { to->Answer(std::move(response)); });
    }
};

void Reply::operator()(HttpResponse response) const {
    if (state_->answered.exchange(true)) return;
    state_->Send(std::move(response));
}

namespace {

template <typename Stream>
constexpr bool kIsTls = !std::is_same_v<Stream, beast::tcp_stream>;

// A connection over `Stream`: plain TCP, or TLS over it. It reads one
// request under one deadline, hands it over, writes the answer, and then
// waits for the next; an event stream stays, with a read kept outstanding
// so that a client that goes is noticed at once.
template <typename Stream>
class Session final : public Connection {
public:
    template <typename... Args>
    Session(HttpEngine::Impl& engine, Shard& home, std::string client, Args&&... args)
        : Connection(home, std::move(client)), engine_(engine), stream_(std::forward<Args>(args)...),
          keepAliveTimer_(home.loop), requestTimer_(home.loop) {}

    void Start() override {
#ifdef QUENBY_TLS
        if constexpr (kIsTls<Stream>) {
            engine_.MarkIdle(this);
            Lowest().expires_after(Idle());
            return stream_.async_handshake(net::ssl::stream_base::server,
                                           [self = Self()](const ErrorCode& error) { self->Handshaken(error); });
        }
#endif
        WaitForRequest();
    }

    void Answer(HttpResponse response) override {
        if (closed_ || phase_ != Phase::Handling) return;
        Send(std::move(response));
    }

    void Drain() override {
        if (phase_ == Phase::Waiting || phase_ == Phase::Reading) Close();
    }

    void Close() override {
        if (closed_) return;
        closed_ = true;
        keepAliveTimer_.cancel();
        requestTimer_.cancel();
        if (body_) {
            std::shared_ptr<ResponseStream> body = std::move(body_);
            body->Stop();
        }
        ErrorCode ignored;
        Lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
        Lowest().close();
        engine_.Forget(this);
    }

private:
    enum class Phase { Waiting, Reading, Handling, Writing, Streaming, Closing };

    std::shared_ptr<Session> Self() { return std::static_pointer_cast<Session>(shared_from_this()); }
    beast::tcp_stream& Lowest() { return beast::get_lowest_layer(stream_); }
    std::chrono::seconds Idle() const { return std::chrono::seconds(engine_.settings.idleSeconds); }

    void Handshaken(const ErrorCode& error) {
        if (closed_) return;
        // Anything but TLS (plain HTTP to this port included) ends here.
        if (error) return Close();
        WaitForRequest();
    }

    void WaitForRequest() {
        if (closed_) return;
        if (engine_.draining) return Close();
        phase_ = Phase::Waiting;
        response_.reset();
        serializer_.reset();
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(kMaxRequestHead));
        parser_->body_limit(kMaxBody);
        if (buffer_.size() > 0) return BeginRequest();  // sent on the heels of the last one
        if (fresh_) {
            // A new connection whose request is here already is never idle,
            // not even for the moment its first read takes: a newcomer
            // accepted meanwhile on another loop must not take its place.
            fresh_ = false;
            ErrorCode unknown;
            if (Lowest().socket().available(unknown) > 0 && !unknown) return BeginRequest();
        }
        engine_.MarkIdle(this);
        Lowest().expires_after(Idle());
        stream_.async_read_some(buffer_.prepare(kFirstRead),
                                [self = Self()](const ErrorCode& error, std::size_t n) { self->FirstBytes(error, n); });
    }

    void FirstBytes(const ErrorCode& error, std::size_t n) {
        if (closed_) return;
        if (error) return Close();  // idle too long, or gone
        buffer_.commit(n);
        BeginRequest();
    }

    // From its first byte, a request has one deadline for all of it. The
    // stream's own timeout would close the socket; this one stops the read
    // and leaves the socket to say 408.
    void BeginRequest() {
        if (!engine_.MarkBusy(this)) return Close();
        phase_ = Phase::Reading;
        timedOut_ = false;
        requestTimer_.expires_after(std::chrono::seconds(engine_.settings.requestSeconds));
        std::weak_ptr<Session> weak = Self();
        requestTimer_.async_wait([weak](const ErrorCode& error) {
            auto self = weak.lock();
            if (error || !self || self->closed_ || self->phase_ != Phase::Reading) return;
            self->timedOut_ = true;
            ErrorCode ignored;
            self->Lowest().socket().cancel(ignored);
        });
        Lowest().expires_never();
        beast::http::async_read_header(stream_, buffer_, *parser_,
                                [self = Self()](const ErrorCode& error, std::size_t) { self->HeadRead(error); });
    }

    void HeadRead(const ErrorCode& error) {
        if (closed_) return;
        if (error) return Failed(error);
        auto& head = parser_->get();
        if (head.target().size() > kMaxHeaderLine) {
            return Refuse(414, "TOO_LARGE", "the address is longer than " + std::to_string(kMaxHeaderLine) + " bytes");
        }
        std::size_t lengths = 0;
        for (const auto& field : head) {
            if (field.name_string().size() + 2 + field.value().size() > kMaxHeaderLine) {
                return Refuse(400, "BAD_REQUEST",
                              "a header line is longer than " + std::to_string(kMaxHeaderLine) + " bytes");
            }
            if (field.name() == beast::http::field::content_length) {
                // The parser takes "5, 5" and a repeated equal length; a
                // length said twice is a request read two ways, so neither.
                if (++lengths > 1 || !AllDigits(field.value())) {
                    return Refuse(400, "BAD_REQUEST", "the request's Content-Length is not one number");
                }
            }
        }
        if (parser_->content_length() && *parser_->content_length() > kMaxBody) return BodyTooLarge();
        chunked_ = parser_->chunked();
        if (parser_->is_done()) return Dispatch();
        auto expect = head.find(beast::http::field::expect);
        if (expect != head.end() && beast::iequals(expect->value(), "100-continue")) {
            // The head passed: the client may send what it held back.
            static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            Lowest().expires_after(Idle());
            return net::async_write(stream_, net::buffer(kContinue), [self = Self()](const ErrorCode& e, std::size_t) {
                if (self->closed_) return;
                if (e) return self->Close();
                self->ReadBody();
            });
        }
        ReadBody();
    }

    void ReadBody() {
        Lowest().expires_never();
        beast::http::async_read(stream_, buffer_, *parser_, [self = Self()](const ErrorCode& error, std::size_t) {
            if (self->closed_) return;
            if (error) return self->Failed(error);
            self->Dispatch();
        });
    }

    void BodyTooLarge() { Refuse(413, "TOO_LARGE", "the body is larger than " + std::to_string(kMaxBody) + " bytes"); }

    // A request that could not be read whole: answered when there is
    // something to tell, closed when the client went.
    void Failed(const ErrorCode& error) {
        if (timedOut_) {
            return Refuse(408, "TIMEOUT",
                          "the request did not come whole within " + std::to_string(engine_.settings.requestSeconds) +
                              " s");
        }
        if (error == beast::http::error::header_limit) {
            return Refuse(431, "TOO_LARGE",
                          "the request line and headers are larger than " + std::to_string(kMaxRequestHead) + " bytes");
        }
        if (error == beast::http::error::body_limit) return BodyTooLarge();
        if (error == beast::http::error::buffer_overflow) {
            if (parser_->is_header_done()) return BodyTooLarge();
            return Refuse(431, "TOO_LARGE",
                          "the request line and headers are larger than " + std::to_string(kMaxRequestHead) + " bytes");
        }
        if (error.category() == make_error_code(beast::http::error::end_of_stream).category() &&
            error != beast::http::error::end_of_stream &&
            error != beast::http::error::partial_message) {
            return Refuse(400, "BAD_REQUEST", "the request could not be understood");
        }
        Close();  // the client closed, reset, or broke its TLS
    }

    void Refuse(int status, const std::string& code, const std::string& message) {
        requestTimer_.cancel();
        HttpResponse refusal = engine_.refusal(status, code, message);
        refusal.close = true;
        head_ = false;
        Send(std::move(refusal));
    }

    void Dispatch() {
        phase_ = Phase::Handling;
        requestTimer_.cancel();
        auto& message = parser_->get();
        HttpRequest request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        request.path = request.target.substr(0, request.target.find('?'));
        for (const auto& field : message) {
            request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        }
        request.body = std::move(message.body());
        head_ = message.method() == beast::http::verb::head;
        // A chunked body ends its connection with its answer: the framing
        // is the client's, and one connection less is cheap.
        keepAlive_ = message.keep_alive() && !chunked_;
        Reply reply(std::make_shared<Reply::State>(&engine_, shared_from_this()));
        try {
            engine_.handler(std::move(request), reply);
        } catch (...) {
            reply(engine_.refusal(500, "INTERNAL_ERROR", "the server could not answer this request"));
        }
    }

    void Send(HttpResponse answer) {
        phase_ = Phase::Writing;
        if (answer.stream && head_) {
            answer.stream->Stop();
            answer.stream.reset();
            answer.close = true;
        }
        bool keep = keepAlive_ && !answer.close && !engine_.draining && !answer.stream;
        lingerAfter_ = !keep;
        response_ = std::make_unique<beast::http::response<beast::http::string_body>>(static_cast<beast::http::status>(answer.status), 11);
        for (auto& header : answer.headers) response_->insert(header.first, header.second);
        if (answer.stream) {
            response_->chunked(true);
            body_ = std::move(answer.stream);
        } else {
            response_->body() = std::move(answer.body);
            response_->prepare_payload();
        }
        response_->keep_alive(keep);
        keepAfter_ = keep;
        serializer_.emplace(*response_);
        if (head_ || body_) {
            Lowest().expires_after(Idle());
            return beast::http::async_write_header(stream_, *serializer_,
                                            [self = Self()](const ErrorCode& error, std::size_t) { self->Wrote(error); });
        }
        WriteSome();
    }

    // Piece by piece: a large answer only has to move within the idle
    // limit, not to go whole within it.
    void WriteSome() {
        Lowest().expires_after(Idle());
        beast::http::async_write_some(stream_, *serializer_, [self = Self()](const ErrorCode& error, std::size_t) {
            if (self->closed_) return;
            if (error) return self->Close();
            if (!self->serializer_->is_done()) return self->WriteSome();
            self->Wrote(error);
        });
    }

    void Wrote(const ErrorCode& error) {
        if (closed_) return;
        if (error) return Close();
        if (body_) return BeginStreaming();
        if (keepAfter_) return WaitForRequest();
        Linger();
    }

    // Ends the sending side and reads what the client still sends for a
    // moment; then closes.
    void Linger() {
        phase_ = Phase::Closing;
        ErrorCode ignored;
        Lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
        Lowest().expires_after(engine_.draining ? std::chrono::milliseconds(200) : kLinger);
        DrainInput();
    }
    void DrainInput() {
        Lowest().async_read_some(net::buffer(discard_), [self = Self()](const ErrorCode& error, std::size_t) {
            if (self->closed_) return;
            if (error) return self->Close();
            self->DrainInput();
        });
    }

    // ---- an event stream
    void BeginStreaming() {
        phase_ = Phase::Streaming;
        Lowest().expires_never();
        WatchPeer();
        std::weak_ptr<Session> weak = Self();
        net::io_context& loop = Home().loop;
        body_->Start([weak, &loop] {
            net::post(loop, [weak] {
                if (auto self = weak.lock()) self->Pump();
            });
        });
        ArmKeepAlive();
        Pump();
    }

    // The client sends nothing on a stream: a read that ends is its going.
    void WatchPeer() {
        stream_.async_read_some(net::buffer(discard_), [self = Self()](const ErrorCode& error, std::size_t) {
            if (self->closed_) return;
            if (error) return self->Close();
            self->WatchPeer();
        });
    }

    void ArmKeepAlive() {
        keepAliveTimer_.expires_after(std::chrono::milliseconds(body_->KeepAliveMs()));
        std::weak_ptr<Session> weak = Self();
        keepAliveTimer_.async_wait([weak](const ErrorCode& error) {
            if (error) return;
            if (auto self = weak.lock()) {
                self->keepAliveDue_ = true;
                self->Pump();
            }
        });
    }

    void Pump() {
        if (closed_ || !body_) return;
        if (writingChunk_) {
            pumpAgain_ = true;
            return;
        }
        bool end = false;
        std::string text = body_->Take(&end);
        if (end) {
            ending_ = true;
            out_ = (text.empty() ? std::string() : Hex(text.size()) + "\r\n" + text + "\r\n") + "0\r\n\r\n";
        } else {
            if (text.empty() && keepAliveDue_) text = body_->KeepAlive();
            if (text.empty()) return;
            out_ = Hex(text.size()) + "\r\n" + text + "\r\n";
        }
        keepAliveDue_ = false;
        writingChunk_ = true;
        Lowest().expires_after(Idle());
        net::async_write(stream_, net::buffer(out_), [self = Self()](const ErrorCode& error, std::size_t) {
            self->writingChunk_ = false;
            if (self->closed_) return;
            if (error || self->ending_) return self->Close();
            self->ArmKeepAlive();
            if (self->pumpAgain_) {
                self->pumpAgain_ = false;
                self->Pump();
            }
        });
    }

    HttpEngine::Impl& engine_;
    Stream stream_;
    net::steady_timer keepAliveTimer_;
    net::steady_timer requestTimer_;
    beast::flat_buffer buffer_{kBufferLimit};
    std::optional<beast::http::request_parser<beast::http::string_body>> parser_;
    std::unique_ptr<beast::http::response<beast::http::string_body>> response_;
    std::optional<beast::http::response_serializer<beast::http::string_body>> serializer_;
    std::shared_ptr<ResponseStream> body_;
    std::string out_;
    std::array<char, 1024> discard_{};
    Phase phase_ = Phase::Waiting;
    bool closed_ = false;
    bool fresh_ = true;
    bool timedOut_ = false;
    bool head_ = false;
    bool chunked_ = false;
    bool keepAlive_ = false;
    bool keepAfter_ = false;
    bool lingerAfter_ = false;
    bool writingChunk_ = false;
    bool pumpAgain_ = false;
    bool keepAliveDue_ = false;
    bool ending_ = false;
};

// Whether the program on `at` answers /api/status as quenby-web does: a
// second server started on a port in use says who has it.
bool AnotherQuenbyWeb(tcp::endpoint at) {
    if (at.address().is_unspecified()) {
        at.address(at.address().is_v4() ? net::ip::address(net::ip::address_v4::loopback())
                                        : net::ip::address(net::ip::address_v6::loopback()));
    }
    net::io_context io;
    beast::tcp_stream stream(io);
    beast::http::request<beast::http::empty_body> request(beast::http::verb::get, "/api/status", 11);
    std::string host = at.address().to_string();
    if (at.address().is_v6()) host = "[" + host + "]";
    request.set(beast::http::field::host, host + ":" + std::to_string(at.port()));
    request.keep_alive(false);
    beast::flat_buffer buffer;
    beast::http::response<beast::http::string_body> response;
    bool answered = false;
    stream.expires_after(std::chrono::seconds(1));
    stream.async_connect(at, [&](const ErrorCode& error) {
        if (error) return;
        beast::http::async_write(stream, request, [&](const ErrorCode& written, std::size_t) {
            if (written) return;
            beast::http::async_read(stream, buffer, response, [&](const ErrorCode& read, std::size_t) {
                answered = !read;
            });
        });
    });
    io.run();
    const std::string& body = response.body();
    return answered && body.rfind("{\"result\":", 0) == 0 && body.find("\"code\":\"") != std::string::npos;
}

}  // namespace

void HttpEngine::Impl::Register(const std::shared_ptr<Connection>& connection) {
    std::lock_guard<std::mutex> lock(mutex);
    live.emplace(connection.get(), connection);
    ++perClient[connection->Client()];
    count = live.size();
}

void HttpEngine::Impl::Evict(const std::shared_ptr<Connection>& connection) {
    Uncount(connection.get());
    net::post(connection->Home().loop, [connection] { connection->Close(); });
}

// The longest-idle connection (of `client`, when given) is closed to make
// room for a new one; false when none is idle. Each loop keeps its own
// idle list in order; the oldest of their candidates goes.
bool HttpEngine::Impl::CloseIdle(const std::string& client) {
    // A choice can lose to the connection's own wake-up; a few tries, and
    // then the newcomer is the one refused.
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::shared_ptr<Connection> oldest;
        Clock::time_point since;
        Shard* from = nullptr;
        for (auto& shard : shards) {
            std::lock_guard<std::mutex> lock(shard->mutex);
            for (Connection* connection : shard->idle) {
                if (!client.empty() && connection->Client() != client) continue;
                if (!oldest || connection->idleSince < since) {
                    // Alive while it is listed: it leaves the list before it goes.
                    if (auto held = connection->weak_from_this().lock()) {
                        oldest = std::move(held);
                        since = connection->idleSince;
                        from = shard.get();
                    }
                }
                break;
            }
        }
        if (!oldest) return false;
        {
            std::lock_guard<std::mutex> lock(from->mutex);
            if (!oldest->idle || oldest->idleSince != since) continue;  // it woke meanwhile
            from->idle.erase(oldest->idleAt);
            oldest->idle = false;
            oldest->evicted = true;
        }
        Evict(oldest);
        return true;
    }
    return false;
}

// Full, with every connection busy, a newcomer is taken all the same and
// held (see `waiting`) rather than left to the acceptor's readiness, which
// not every system reports for a listening socket alike.
void HttpEngine::Impl::Accept() {
    Shard& home = *shards[nextShard];
    acceptor.async_accept(home.loop, [this](const ErrorCode& error, tcp::socket socket) {
        Accepted(error, std::move(socket));
    });
}

bool HttpEngine::Impl::AnyIdle() {
    for (auto& shard : shards) {
        std::lock_guard<std::mutex> lock(shard->mutex);
        if (!shard->idle.empty()) return true;
    }
    return false;
}

void HttpEngine::Impl::Resume() {
    if (!paused.exchange(false)) return;
    net::post(Main(), [this] {
        if (!acceptor.is_open() || !waiting) return;
        if (count < maxConnections || CloseIdle("")) {
            tcp::socket socket = std::move(*waiting);
            waiting.reset();
            ErrorCode ignored;
            std::string client = socket.remote_endpoint(ignored).address().to_string();
            Start(std::move(socket), client);
            return Accept();
        }
        paused = true;
        if (count < maxConnections || AnyIdle()) Resume();
    });
}

void HttpEngine::Impl::Accepted(const ErrorCode& error, tcp::socket socket) {
    if (error == net::error::operation_aborted || !acceptor.is_open()) return;
    if (error) {
        // Out of descriptors or buffers: an idle connection makes room, and
        // the next accept waits a moment rather than spin on the error.
        CloseIdle("");
        retry.expires_after(std::chrono::milliseconds(50));
        retry.async_wait([this](const ErrorCode& waited) {
            if (!waited) Accept();
        });
        return;
    }
    ErrorCode ignored;
    tcp::endpoint peer = socket.remote_endpoint(ignored);
    std::string client = peer.address().to_string();
    socket.set_option(tcp::no_delay(true), ignored);
    // A send buffer the kernel grew to megabytes tells "writable" only once
    // half of it is free: a client reading steadily but slowly would look
    // stuck for longer than the idle limit.
    socket.set_option(net::socket_base::send_buffer_size(kSendBuffer), ignored);
    bool room = count < maxConnections || CloseIdle("");
    std::size_t fromClient = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = perClient.find(client);
        if (found != perClient.end()) fromClient = found->second;
    }
    if (fromClient >= settings.maxPerClient) {
        if (!room || !CloseIdle(client)) {
            socket.close(ignored);  // its address has all it may, every one busy: the newcomer goes
            return Accept();
        }
    } else if (!room) {
        waiting = std::move(socket);
        paused = true;
        // A connection that went idle or away meanwhile did not see the pause.
        if (count < maxConnections || AnyIdle()) Resume();
        return;
    }
    Start(std::move(socket), client);
    Accept();
}

void HttpEngine::Impl::Start(tcp::socket socket, const std::string& client) {
    Shard& home = *shards[nextShard];
    nextShard = (nextShard + 1) % shards.size();
    std::shared_ptr<Connection> connection;
#ifdef QUENBY_TLS
    if (tls) {
        connection = std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(*this, home, client,
                                                                                    std::move(socket), *tls);
    }
#endif
    if (!connection) {
        connection = std::make_shared<Session<beast::tcp_stream>>(*this, home, client, std::move(socket));
    }
    // Counted before it starts, so that the next accept sees it.
    Register(connection);
    net::post(home.loop, [connection] { connection->Start(); });
}

namespace {

std::size_t LoopCount(std::size_t asked) {
    if (asked > 0) return asked;
    std::size_t cores = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores, 1, kMostLoops);
}

}  // namespace

HttpEngine::HttpEngine(EngineSettings settings, Handler handler, Refusal refusal)
    : impl_(std::make_unique<Impl>(LoopCount(settings.threads))) {
    impl_->settings = std::move(settings);
    impl_->handler = std::move(handler);
    impl_->refusal = std::move(refusal);
}

HttpEngine::~HttpEngine() {
    BeginStop();
    Finish();
}

bool HttpEngine::Listen(std::string* error) {
    Impl& s = *impl_;
    const EngineSettings& settings = s.settings;
    std::string address = settings.address;
    if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
        address = address.substr(1, address.size() - 2);
    }
    std::string where = settings.address + ":" + std::to_string(settings.port);
    if (!settings.tlsCert.empty() || !settings.tlsKey.empty()) {
#ifdef QUENBY_TLS
        try {
            auto context = std::make_unique<net::ssl::context>(net::ssl::context::tls_server);
            context->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                                 net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                                 net::ssl::context::no_tlsv1_1 | net::ssl::context::no_compression |
                                 net::ssl::context::single_dh_use);
            context->use_certificate_chain_file(settings.tlsCert);
            context->use_private_key_file(settings.tlsKey, net::ssl::context::pem);
            if (SSL_CTX_check_private_key(context->native_handle()) != 1) throw std::runtime_error("key");
            s.tls = std::move(context);
        } catch (const std::exception&) {
            *error = "cannot use the TLS certificate and key";
            return false;
        }
#else
        *error = "this build has no TLS";
        return false;
#endif
    }
    ErrorCode failed;
    tcp::endpoint endpoint;
    net::ip::address ip = net::ip::make_address(address, failed);
    if (!failed) {
        endpoint = tcp::endpoint(ip, static_cast<unsigned short>(settings.port));
    } else {
        tcp::resolver resolver(s.Main());
        auto found = resolver.resolve(address, std::to_string(settings.port), tcp::resolver::passive, failed);
        if (failed || found.empty()) {
            *error = "cannot listen on " + where + ": no such address";
            return false;
        }
        endpoint = found.begin()->endpoint();
    }
    // Every connection holds a descriptor; keep a few for the rest.
    std::size_t descriptors = RaiseDescriptorLimit();
    s.maxConnections = settings.maxConnections;
    if (descriptors > 128) s.maxConnections = std::min(s.maxConnections, descriptors - 64);
    s.acceptor.open(endpoint.protocol(), failed);
    if (!failed && !HoldPortAlone(static_cast<long long>(s.acceptor.native_handle()))) {
        failed = net::error::invalid_argument;
    }
    if (!failed) s.acceptor.bind(endpoint, failed);
    if (failed == net::error::address_in_use) {
        *error = "cannot listen on " + where + ": the port is in use" +
                 (AnotherQuenbyWeb(endpoint) ? " by another quenby-web" : "");
        return false;
    }
    if (!failed) s.acceptor.listen(kListenBacklog, failed);
    if (failed) {
        *error = "cannot listen on " + where + ": " + failed.message();
        return false;
    }
    s.port = s.acceptor.local_endpoint().port();
    return true;
}

void HttpEngine::Serve() {
    Impl& s = *impl_;
    if (s.serving || !s.acceptor.is_open()) return;
    s.serving = true;
    s.Accept();
    for (auto& shard : s.shards) {
        Shard* at = shard.get();
        at->thread = std::thread([at] { at->loop.run(); });
    }
}

int HttpEngine::Port() const { return impl_->port; }

std::size_t HttpEngine::Connections() const { return impl_->count; }

void HttpEngine::BeginStop() {
    Impl& s = *impl_;
    if (!s.serving || s.draining.exchange(true)) return;
    // Nothing is accepted from here on; then each loop lets go of what it
    // has not handed over. Nothing new is read once this returns: a request
    // not yet handed over is not started.
    Shard& main = *s.shards.front();
    s.OnEveryLoop([&](Shard& shard) {
        if (&shard != &main) return;
        ErrorCode ignored;
        s.acceptor.close(ignored);
        s.retry.cancel();
        s.waiting.reset();  // taken but never started: it is closed unanswered
    });
    s.OnEveryLoop([&s](Shard& shard) {
        for (auto& connection : s.Snapshot(shard)) connection->Drain();
    });
}

void HttpEngine::Finish() {
    Impl& s = *impl_;
    if (!s.serving) return;
    s.serving = false;
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        s.emptied.wait_for(lock, kStopGrace, [&] { return s.live.empty(); });
    }
    s.OnEveryLoop([&s](Shard& shard) {
        for (auto& connection : s.Snapshot(shard)) connection->Close();
        shard.work.reset();
        shard.loop.stop();
    });
    for (auto& shard : s.shards) shard->thread.join();
}

}  // namespace quenby::http

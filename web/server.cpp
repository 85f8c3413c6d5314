#include "web/server.h"

#include "common/json_writer.h"
#include "common/operations.h"
#include "base/clock.h"
#include "web/bounded_server.h"
#include "web/events.h"
#include "web/lapse_control.h"
#include "web/listen_backlog.h"
#include "web/page_assets.h"
#include "web/pictures.h"
#include "web/results.h"
#include "web/worker.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

namespace quenby::web {
namespace {

// Fields in the order they are set, as quenby --json writes them.
using Json = nlohmann::ordered_json;

constexpr std::size_t kMaxBody = 16 * 1024;
// Library calls that may wait behind the one under way; more are answered busy.
constexpr std::size_t kMaxQueuedCalls = 32;
// How often an idle event stream gets a comment, so that proxies and dead
// peers show themselves.
constexpr int kKeepAliveMs = 15000;
constexpr std::int64_t kLargestPicture = 64 * 1024 * 1024;

std::string Text(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json Head(RemoteResult result) {
    return Json{{"result", result}, {"code", ResultName(result)}};
}

// A call the worker did not take: as busy as the camera itself, in the
// library's own code.
Json QueueFull() {
    Json json = Head(REMOTE_BUSY);
    json["message"] = "too many requests are waiting for the camera";
    return json;
}

// A text the host reported, as quenby --json writes it: JSON strings are
// Unicode, so a name that is not UTF-8 also comes as "<name>_bytes", its
// exact bytes in hex.
void HostText(Json& json, const std::string& name, const std::string& bytes) {
    json[name] = bytes;
    if (!common::IsValidUtf8(bytes)) json[name + "_bytes"] = common::HexBytes(bytes);
}

// Answers that did not come from the library: no result number, a code of
// the server's own.
void Refuse(httplib::Response& res, int status, const std::string& code, const std::string& message) {
    res.status = status;
    res.set_content(Text(Json{{"result", nullptr}, {"code", code}, {"message", message}}), "application/json");
}

void Answer(httplib::Response& res, int status, const Json& json) {
    res.status = status;
    res.set_content(Text(json), "application/json");
}

// Connections are served by at most `threads` threads; past `waiting`
// queued ones the listener stops accepting until one is free, so that a
// flood waits in the kernel's backlog instead of in memory.
class ConnectionPool final : public httplib::TaskQueue {
public:
    ConnectionPool(std::size_t threads, std::size_t waiting) : maxThreads_(threads), maxWaiting_(waiting) {}
    ~ConnectionPool() override { shutdown(); }

    void enqueue(std::function<void()> fn) override {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [this] { return closing_ || jobs_.size() < maxWaiting_; });
        jobs_.push_back(std::move(fn));
        // Idle threads count until they wake: a burst must not be left to
        // fewer threads than it has connections.
        if (jobs_.size() > idle_ && threads_.size() < maxThreads_) threads_.emplace_back([this] { Loop(); });
        wake_.notify_one();
    }
    void shutdown() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        room_.notify_all();
        wake_.notify_all();
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            threads.swap(threads_);
        }
        for (std::thread& thread : threads) thread.join();
    }
    // The listener must not wait for room once the server stops.
    void Close() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        room_.notify_all();
    }

private:
    void Loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ++idle_;
                wake_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
                --idle_;
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            room_.notify_one();
            job();  // serves the connection and closes it
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, room_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t maxThreads_, maxWaiting_;
    std::size_t idle_ = 0;
    bool closing_ = false;
};

bool IsAsset(const std::string& path) { return FindAsset(path) != nullptr; }

}  // namespace

struct Server::State {
    ServerSettings settings;
    GuardSettings guard;
    common::RemoteCamera& camera;
    Worker worker{kMaxQueuedCalls};
    EventHub hub;
    PictureList pictures;
    std::unique_ptr<httplib::Server> http;
    std::atomic<ConnectionPool*> pool{nullptr};  // owned by `http`
    std::unique_ptr<LapseControl> lapse;
    std::thread listener;
    std::thread watcher;
    int port = 0;

    std::mutex stateMutex;
    std::condition_variable stateChanged;
    RemoteResult lastPing = REMOTE_NOT_RUNNING;
    bool pinged = false;
    bool stopping = false;
    std::atomic<bool> pingQueued{false};
    std::atomic<long long> listening{-1};  // the listening socket

    State(ServerSettings s, common::RemoteCamera& c)
        : settings(std::move(s)), camera(c), hub(settings.maxStreams) {}

    Json StatusJson() {
        RemoteResult ping;
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            ping = lastPing;
        }
        Json json = Head(ping);
        json["state"] = StateName(ping);
        json["lapse"] = LapseJson(lapse->Progress());
        json["pictures"] = pictures.All().size();
        return json;
    }

    static Json LapseJson(const LapseProgress& progress) {
        Json json{{"running", progress.running}, {"frame", progress.frame}, {"line", progress.lastLine}};
        json["exit_status"] = progress.exitStatus >= 0 ? Json(progress.exitStatus) : Json(nullptr);
        return json;
    }

    static Json PictureJson(const Picture& picture) {
        Json json{{"id", picture.id}};
        HostText(json, "path", picture.path);
        json["time"] = picture.time;
        json["url"] = "/api/pictures/" + std::to_string(picture.id);
        return json;
    }

    // The host's state, looked at through the worker like any other call;
    // a look already waiting is not doubled.
    void Look() {
        if (pingQueued.exchange(true)) return;
        bool queued = worker.Submit([this] {
            RemoteResult result = camera.Ping();
            pingQueued = false;
            bool changed;
            {
                std::lock_guard<std::mutex> lock(stateMutex);
                changed = !pinged || StateName(result) != StateName(lastPing);
                lastPing = result;
                pinged = true;
            }
            if (changed) {
                Json json = Head(result);
                json["state"] = StateName(result);
                hub.Publish("state", Text(json));
            }
        });
        if (!queued) pingQueued = false;
    }

    // Waits for one look, so that nobody is told a state nobody has seen:
    // the host is looked at before the first request is answered.
    void FirstLook() {
        RemoteResult result = REMOTE_NOT_RUNNING;
        if (!worker.Run([this] { return camera.Ping(); }, &result)) return;
        std::lock_guard<std::mutex> lock(stateMutex);
        lastPing = result;
        pinged = true;
    }

    void Watch() {
        std::unique_lock<std::mutex> lock(stateMutex);
        while (!stopping) {
            lock.unlock();
            Look();
            lock.lock();
            stateChanged.wait_for(lock, std::chrono::milliseconds(settings.pingIntervalMs), [this] { return stopping; });
        }
    }

    void Routes();
    void Shoot(const httplib::Request& req, httplib::Response& res);
    void Settings(const httplib::Request& req, httplib::Response& res);
    void OutputDir(httplib::Response& res);
    void PictureFile(const httplib::Request& req, httplib::Response& res);
    void StartLapse(const httplib::Request& req, httplib::Response& res);
    void Events(httplib::Response& res);
};

namespace {

// The body of a POST as a JSON object; false (with the answer made) when
// it is none.
bool BodyObject(const httplib::Request& req, httplib::Response& res, Json* body, bool emptyAllowed) {
    // httplib holds a body sent with a length to the limit, a chunked one
    // only to the limit with its framing.
    if (req.body.size() > kMaxBody) {
        Refuse(res, 413, "TOO_LARGE", "the body is larger than " + std::to_string(kMaxBody) + " bytes");
        return false;
    }
    if (req.body.empty() && emptyAllowed) {
        *body = Json::object();
        return true;
    }
    std::string type = req.get_header_value("Content-Type");
    if (type.rfind("application/json", 0) != 0) {
        Refuse(res, 415, "UNSUPPORTED_MEDIA_TYPE", "the body must be JSON (Content-Type: application/json)");
        return false;
    }
    *body = Json::parse(req.body, nullptr, false);
    if (body->is_discarded()) {
        Refuse(res, 400, "BAD_JSON", "the body is not valid JSON");
        return false;
    }
    if (!body->is_object()) {
        Refuse(res, 400, "BAD_JSON", "the body must be a JSON object");
        return false;
    }
    return true;
}

bool OnlyKeys(const Json& body, std::initializer_list<const char*> keys, httplib::Response& res) {
    for (auto it = body.begin(); it != body.end(); ++it) {
        bool known = false;
        for (const char* key : keys) known = known || it.key() == key;
        if (!known) {
            Refuse(res, 400, "BAD_REQUEST", "unknown field '" + it.key() + "'");
            return false;
        }
    }
    return true;
}

bool Step(const Json& body, const char* key, std::optional<std::int32_t>* step, httplib::Response& res) {
    if (!body.contains(key)) return true;
    const Json& value = body[key];
    if (!value.is_number_integer() || value.get<std::int64_t>() < 0 ||
        value.get<std::int64_t>() > std::numeric_limits<std::int32_t>::max()) {
        Refuse(res, 400, "BAD_REQUEST", std::string("'") + key + "' must be a whole number from 0 to 2147483647");
        return false;
    }
    *step = static_cast<std::int32_t>(value.get<std::int64_t>());
    return true;
}

bool HostString(const Json& body, const char* key, std::optional<std::string>* text, httplib::Response& res) {
    if (!body.contains(key)) return true;
    if (!body[key].is_string()) {
        Refuse(res, 400, "BAD_REQUEST", std::string("'") + key + "' must be a string");
        return false;
    }
    std::string value = body[key].get<std::string>();
    // The library takes C strings: a NUL would cut the text short unseen.
    if (value.find('\0') != std::string::npos) {
        Refuse(res, 400, "BAD_REQUEST", std::string("'") + key + "' may not contain a NUL character");
        return false;
    }
    *text = value;
    return true;
}

}  // namespace

void Server::State::Shoot(const httplib::Request& req, httplib::Response& res) {
    Json body;
    if (!BodyObject(req, res, &body, true) || !OnlyKeys(body, {"timeout"}, res)) return;
    std::int32_t timeout = common::kReleaseTimeoutSeconds;
    if (body.contains("timeout")) {
        const Json& value = body["timeout"];
        if (!value.is_number_integer() || value.get<std::int64_t>() < 1 || value.get<std::int64_t>() > 60) {
            return Refuse(res, 400, "BAD_REQUEST", "'timeout' must be whole seconds from 1 to 60");
        }
        timeout = static_cast<std::int32_t>(value.get<std::int64_t>());
    }
    struct Filed {
        common::Shot shot;
        std::optional<Picture> picture;
    };
    Filed filed;
    filed.shot.result = REMOTE_BUSY;
    // The release and the filing of its picture are one job: no other
    // request's call comes between them, so each answer names its own picture.
    bool ran = worker.Run(
        [this, timeout] {
            Filed done;
            base::SystemClock clock;
            done.shot = common::TakePicture(camera, timeout, clock);
            if (done.shot.result == REMOTE_OK && !done.shot.CardOnly()) {
                done.picture = pictures.Add(done.shot.path, base::CalendarSeconds());
            }
            return done;
        },
        &filed);
    if (!ran) return Answer(res, 409, QueueFull());
    const common::Shot& shot = filed.shot;
    Json json = Head(shot.result);
    if (shot.result != REMOTE_OK) {
        json["message"] = "cannot shoot: " + common::ShotFailure(shot);
        return Answer(res, HttpStatus(shot.result, shot.call), json);
    }
    HostText(json, "path", shot.path);
    if (filed.picture) {
        json["picture"] = PictureJson(*filed.picture);
        hub.Publish("picture", Text(PictureJson(*filed.picture)));
    } else {
        json["picture"] = nullptr;
        json["message"] = "the host saved the picture on the camera's card only and reported no file";
    }
    Answer(res, 200, json);
}

void Server::State::Settings(const httplib::Request& req, httplib::Response& res) {
    Json body;
    if (!BodyObject(req, res, &body, false) ||
        !OnlyKeys(body, {"shutter", "aperture", "comment", "output_dir"}, res)) {
        return;
    }
    common::SettingsRequest request;
    if (!Step(body, "shutter", &request.shutter, res) || !Step(body, "aperture", &request.aperture, res) ||
        !HostString(body, "comment", &request.comment, res) ||
        !HostString(body, "output_dir", &request.outputDir, res)) {
        return;
    }
    if (request.Empty()) {
        return Refuse(res, 400, "BAD_REQUEST", "give at least one of shutter, aperture, comment, output_dir");
    }
    auto answer = [&](const common::SettingsOutcome& outcome) {
        Json json = Head(outcome.result);
        json["applied"] = outcome.applied;
        if (outcome.result == REMOTE_OK) {
            json["failed"] = nullptr;
            hub.Publish("settings", Text(json));
            return Answer(res, 200, json);
        }
        json["failed"] = outcome.failed;
        json["message"] = outcome.refusal;
        Answer(res, HttpStatus(outcome.result, outcome.call), json);
    };
    // Lengths the library would refuse are refused before anything is
    // applied, so that a too-long text leaves every setting as it was.
    common::SettingsOutcome tooLong = common::CheckSettingLengths(request);
    if (tooLong.result != REMOTE_OK) return answer(tooLong);
    common::SettingsOutcome outcome;
    // The order and the stop at the first refusal of `quenby set`.
    bool ran = worker.Run([&] { return common::ApplySettings(camera, request); }, &outcome);
    if (!ran) return Answer(res, 409, QueueFull());
    answer(outcome);
}

void Server::State::OutputDir(httplib::Response& res) {
    common::OutputDirectory reply;
    reply.result = REMOTE_BUSY;
    bool ran = worker.Run([this] { return common::GetOutputDirectory(camera); }, &reply);
    if (!ran) return Answer(res, 409, QueueFull());
    Json json = Head(reply.result);
    if (reply.result == REMOTE_OK) {
        HostText(json, "directory", reply.directory);
    } else {
        json["message"] = "cannot get the output directory: " + Describe(reply.result, Call::GetOutputPath);
    }
    Answer(res, HttpStatus(reply.result, Call::GetOutputPath), json);
}

void Server::State::PictureFile(const httplib::Request& req, httplib::Response& res) {
    // The route admits digits only; the number picks an entry of our own
    // list, and only that entry's path is opened.
    std::string digits = req.matches[1];
    std::int64_t id = digits.size() > 12 ? -1 : std::stoll(digits);
    std::optional<Picture> picture = id > 0 ? pictures.Find(id) : std::nullopt;
    if (!picture) return Refuse(res, 404, "NOT_FOUND", "no picture has that id");
    std::ifstream in(picture->path, std::ios::binary);
    if (!in) return Refuse(res, 410, "GONE", "the picture is no longer where the host saved it");
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    if (size < 0 || size > kLargestPicture) return Refuse(res, 410, "GONE", "the picture cannot be read");
    in.seekg(0);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (!in.read(&bytes[0], size)) return Refuse(res, 410, "GONE", "the picture cannot be read");
    res.status = 200;
    res.set_header("Cache-Control", "private, max-age=3600");
    res.set_content(std::move(bytes), "image/jpeg");
}

void Server::State::StartLapse(const httplib::Request& req, httplib::Response& res) {
    Json body;
    if (!BodyObject(req, res, &body, false) || !OnlyKeys(body, {"every", "frames", "until", "name"}, res)) return;
    LapseRequest request;
    if (!body.contains("every") || !body["every"].is_number() || body["every"].get<double>() <= 0 ||
        body["every"].get<double>() > 86400) {
        return Refuse(res, 400, "BAD_REQUEST", "'every' must be seconds from 0.1 to 86400");
    }
    request.everySeconds = body["every"].get<double>();
    if (body.contains("frames")) {
        if (!body["frames"].is_number_integer() || body["frames"].get<std::int64_t>() < 1 ||
            body["frames"].get<std::int64_t>() > 1000000000) {
            return Refuse(res, 400, "BAD_REQUEST", "'frames' must be a whole number from 1 to 1000000000");
        }
        request.frames = body["frames"].get<std::int64_t>();
    }
    std::optional<std::string> until, name;
    if (!HostString(body, "until", &until, res) || !HostString(body, "name", &name, res)) return;
    if (until) request.until = *until;
    if (name) request.pattern = *name;
    std::string error;
    bool conflict = false;
    if (!lapse->Start(request, &error, &conflict)) {
        return Refuse(res, conflict ? 409 : 400, conflict ? "LAPSE_RUNNING" : "BAD_REQUEST", error);
    }
    Json json = Head(REMOTE_OK);
    json["lapse"] = LapseJson(lapse->Progress());
    Answer(res, 200, json);
}

void Server::State::Events(httplib::Response& res) {
    std::shared_ptr<EventHub::Subscriber> subscriber = hub.Subscribe();
    if (!subscriber) return Refuse(res, 503, "TOO_MANY_STREAMS", "too many event streams are open");
    std::string first = "retry: 1000\n\nevent: state\ndata: " + Text(StatusJson()) + "\n\n";
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [subscriber, first](std::size_t offset, httplib::DataSink& sink) {
            if (offset == 0) return sink.write(first.data(), first.size());
            bool closed = false;
            std::string message = EventHub::Next(*subscriber, kKeepAliveMs, &closed);
            if (closed) return false;
            if (message.empty()) message = ": keep-alive\n\n";
            return sink.write(message.data(), message.size());
        },
        [this, subscriber](bool) { hub.Unsubscribe(subscriber); });
}

void Server::State::Routes() {
    httplib::Server& s = *http;
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        RequestHeaders headers;
        headers.method = req.method;
        headers.host = req.get_header_value("Host");
        headers.hasOrigin = req.has_header("Origin");
        headers.origin = req.get_header_value("Origin");
        headers.hasToken = req.has_header("X-Quenby-Token");
        headers.token = req.get_header_value("X-Quenby-Token");
        GuardSettings check = guard;
        // The page itself holds no secret: it must load before it can read
        // the token from its own address.
        if (req.method == "GET" && IsAsset(req.path)) check.token.clear();
        switch (Check(check, headers)) {
            case Verdict::Allowed: break;
            case Verdict::BadHost:
                Refuse(res, 421, "BAD_HOST", "the Host header does not name this server");
                return httplib::Server::HandlerResponse::Handled;
            case Verdict::NoToken:
                Refuse(res, 401, "NO_TOKEN", "this server needs its token in the X-Quenby-Token header");
                return httplib::Server::HandlerResponse::Handled;
            case Verdict::WrongToken:
                Refuse(res, 401, "WRONG_TOKEN", "the token is not this server's");
                return httplib::Server::HandlerResponse::Handled;
            case Verdict::BadOrigin:
                Refuse(res, 403, "BAD_ORIGIN", "a change must come with this server's own Origin");
                return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    s.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("X-Frame-Options", "DENY");
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("Content-Security-Policy",
                       "default-src 'self'; img-src 'self' blob:; connect-src 'self'; frame-ancestors 'none'");
        if (!res.has_header("Cache-Control")) res.set_header("Cache-Control", "no-store");
    });
    httplib::Server::HandlerWithResponse errors = [](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        // httplib answers these from a head it could not read whole, or
        // before reading the body: the connection ends with the answer
        // (bounded_server.cpp), and the answer says so.
        if (res.status == 400 || res.status == 414 || res.status == 416) res.set_header("Connection", "close");
        switch (res.status) {
            case 404: Refuse(res, 404, "NOT_FOUND", "no such resource"); break;
            case 405: Refuse(res, 405, "METHOD_NOT_ALLOWED", "that method is not allowed here"); break;
            case 413: Refuse(res, 413, "TOO_LARGE", "the body is larger than 16384 bytes"); break;
            case 414: Refuse(res, 414, "TOO_LARGE", "the address is too long"); break;
            default: Refuse(res, res.status, "BAD_REQUEST", "the request could not be understood"); break;
        }
        return httplib::Server::HandlerResponse::Handled;
    };
    s.set_error_handler(errors);
    s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        Refuse(res, 500, "INTERNAL_ERROR", "the server could not answer this request");
    });

    for (const char* path : {"/", "/app.js", "/style.css"}) {
        s.Get(path, [](const httplib::Request& req, httplib::Response& res) {
            const Asset* asset = FindAsset(req.path);
            res.set_content(asset->bytes, asset->size, asset->type);
        });
    }
    s.Get("/api/status", [this](const httplib::Request&, httplib::Response& res) {
        Answer(res, 200, StatusJson());
    });
    s.Post("/api/shoot", [this](const httplib::Request& req, httplib::Response& res) { Shoot(req, res); });
    s.Post("/api/settings", [this](const httplib::Request& req, httplib::Response& res) { Settings(req, res); });
    s.Get("/api/output-dir", [this](const httplib::Request&, httplib::Response& res) { OutputDir(res); });
    s.Get("/api/pictures", [this](const httplib::Request&, httplib::Response& res) {
        Json list = Json::array();
        for (const Picture& picture : pictures.All()) list.push_back(PictureJson(picture));
        Json json = Head(REMOTE_OK);
        json["pictures"] = list;
        Answer(res, 200, json);
    });
    s.Get(R"(/api/pictures/(\d+))",
          [this](const httplib::Request& req, httplib::Response& res) { PictureFile(req, res); });
    s.Post("/api/lapse", [this](const httplib::Request& req, httplib::Response& res) { StartLapse(req, res); });
    s.Delete("/api/lapse", [this](const httplib::Request&, httplib::Response& res) {
        if (!lapse->Stop()) return Refuse(res, 409, "NO_LAPSE", "no time-lapse is running");
        Json json = Head(REMOTE_OK);
        json["lapse"] = LapseJson(lapse->Progress());
        Answer(res, 200, json);
    });
    s.Get("/api/events", [this](const httplib::Request&, httplib::Response& res) { Events(res); });
}

Server::Server(ServerSettings settings, common::RemoteCamera& camera)
    : state_(std::make_unique<State>(std::move(settings), camera)) {}

Server::~Server() { Stop(); }

bool TlsAvailable() {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
    return true;
#else
    return false;
#endif
}

bool Server::Start(std::string* error) {
    State& s = *state_;
    const ServerSettings& settings = s.settings;
    if (!IsLoopback(settings.address) && settings.token.empty()) {
        *error = "listening on " + settings.address + " needs a token";
        return false;
    }
    if (settings.maxStreams + 8 > settings.maxConnections) {
        *error = "the event streams must leave connections for the other requests";
        return false;
    }
    bool tls = !settings.tlsCert.empty() || !settings.tlsKey.empty();
    if (tls) {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
        auto secure = std::make_unique<BoundedTlsServer>(settings.tlsCert.c_str(), settings.tlsKey.c_str());
        if (!secure->is_valid()) {
            *error = "cannot use the TLS certificate and key";
            return false;
        }
        s.http = std::move(secure);
#else
        *error = "this build has no TLS";
        return false;
#endif
    } else {
        s.http = std::make_unique<BoundedServer>();
    }
    std::size_t maxConnections = settings.maxConnections;
    s.http->new_task_queue = [&s, maxConnections] {
        auto* pool = new ConnectionPool(maxConnections, 64);
        s.pool = pool;
        return pool;
    };
    s.http->set_payload_max_length(kMaxBody);
    s.http->set_read_timeout(settings.idleSeconds, 0);
    s.http->set_write_timeout(settings.idleSeconds, 0);
    s.http->set_keep_alive_timeout(settings.idleSeconds);
    s.http->set_keep_alive_max_count(1000);
    s.http->set_tcp_nodelay(true);
    s.lapse = std::make_unique<LapseControl>(
        s.worker, s.camera, settings.lapseDirectory, [&s](const LapseProgress& progress, const std::string& line) {
            Json json = State::LapseJson(progress);
            if (!line.empty()) json["line"] = line;
            s.hub.Publish("lapse", Text(json));
        });
    s.Routes();

    // The listening socket, to raise its backlog once it listens; the
    // library's own options (address reuse) are kept.
    s.http->set_socket_options([&s](socket_t sock) {
        httplib::default_socket_options(sock);
        s.listening = static_cast<long long>(sock);
    });
    std::string address = settings.address;
    if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
        address = address.substr(1, address.size() - 2);
    }
    if (settings.port == 0) {
        s.port = s.http->bind_to_any_port(address);
    } else {
        s.port = s.http->bind_to_port(address, settings.port) ? settings.port : -1;
    }
    if (s.port <= 0) {
        *error = "cannot listen on " + settings.address + ":" + std::to_string(settings.port);
        return false;
    }
    if (!RaiseListenBacklog(s.listening.load(), kListenBacklog)) {
        *error = "cannot listen on " + settings.address + ":" + std::to_string(s.port);
        return false;
    }
    s.guard.port = s.port;
    s.guard.tls = tls;
    s.guard.token = settings.token;
    s.guard.hostNames = settings.hostNames;
    s.FirstLook();
    s.watcher = std::thread([&s] { s.Watch(); });
    s.listener = std::thread([&s] { s.http->listen_after_bind(); });
    return true;
}

int Server::Port() const { return state_->port; }

std::size_t Server::Streams() const { return state_->hub.Count(); }

void Server::Stop() {
    State& s = *state_;
    {
        std::lock_guard<std::mutex> lock(s.stateMutex);
        if (s.stopping) return;
        s.stopping = true;
    }
    s.stateChanged.notify_all();
    if (s.watcher.joinable()) s.watcher.join();
    if (s.lapse) {
        s.lapse->Stop();
    }
    s.hub.CloseAll();
    if (s.http) {
        if (ConnectionPool* pool = s.pool.load()) pool->Close();
        s.http->stop();
    }
    if (s.listener.joinable()) s.listener.join();
    if (s.lapse) s.lapse->Join();
    s.worker.Stop();
}

}  // namespace quenby::web

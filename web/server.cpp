#include "web/server.h"

#include "common/json_writer.h"
#include "common/operations.h"
#include "base/clock.h"
#include "common/http/byte_range.h"
#include "web/cached_text.h"
#include "web/events.h"
#include "common/http/http_engine.h"
#include "web/lapse_control.h"
#include "common/http/media_type.h"
#include "web/page_assets.h"
#include "web/pictures.h"
#include "web/results.h"
#include "web/thumbnail.h"
#include "web/thumbnail_cache.h"
#include "web/worker.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

namespace quenby::web {
namespace {

// Fields in the order they are set, as quenby --json writes them.
using Json = nlohmann::ordered_json;

// Library calls that may wait behind the one under way; more are answered busy.
constexpr std::size_t kMaxQueuedCalls = 32;
// How often an idle event stream gets a comment, so that proxies and dead
// peers show themselves.
constexpr int kKeepAliveMs = 15000;
constexpr std::int64_t kLargestPicture = 64 * 1024 * 1024;
// Thumbnails that may wait to be made behind the one under way: a page asks
// for its strip's 24 at once.
constexpr std::size_t kMaxQueuedThumbnails = 64;
constexpr std::size_t kLongestPictureId = 40;

// By default dump throws on text that is not UTF-8. With replace, bad bytes become replacement
// characters, so a strange file name cannot make an answer fail.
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
    // Text replaces the bad bytes of this field when it is written, so the hex field is what keeps
    // the name exact.
    json[name] = bytes;
    if (!common::IsValidUtf8(bytes)) json[name + "_bytes"] = common::HexBytes(bytes);
}

// Answers that did not come from the library: no result number, a code of
// the server's own.
void Refuse(http::HttpResponse& res, int status, const std::string& code, const std::string& message) {
    res.status = status;
    res.body = Text(Json{{"result", nullptr}, {"code", code}, {"message", message}});
    res.Set("Content-Type", "application/json");
}

http::HttpResponse Refused(int status, const std::string& code, const std::string& message) {
    http::HttpResponse res;
    Refuse(res, status, code, message);
    return res;
}

void Answer(http::HttpResponse& res, int status, const Json& json) {
    res.status = status;
    res.body = Text(json);
    res.Set("Content-Type", "application/json");
}

http::HttpResponse Answered(int status, const Json& json) {
    http::HttpResponse res;
    Answer(res, status, json);
    return res;
}

// A request the stop came before: nothing was done for it.
http::HttpResponse Stopping() {
    return Refused(503, "STOPPING", "the server is stopping; nothing was done for this request");
}

void Send(const http::Reply& reply, http::HttpResponse res) { http::SendWithPageHeaders(reply, std::move(res)); }

bool IsPictureId(const std::string& id) {
    return !id.empty() && id.size() <= kLongestPictureId &&
           std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

// The id of a /api/pictures/{id}/thumb path; empty for any other path.
std::string ThumbnailOf(const std::string& path) {
    static const std::string kPrefix = "/api/pictures/", kSuffix = "/thumb";
    if (path.size() <= kPrefix.size() + kSuffix.size() || path.rfind(kPrefix, 0) != 0 ||
        path.compare(path.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
        return "";
    }
    std::string id = path.substr(kPrefix.size(), path.size() - kPrefix.size() - kSuffix.size());
    return IsPictureId(id) ? id : "";
}

// What tells one state of a picture's file from another: ids never repeat,
// and the length and time written tell a file the host rewrote.
std::string FileTag(const Picture& picture, std::uint64_t length) {
    std::error_code failed;
    auto written = std::filesystem::last_write_time(picture.path, failed);
    return picture.id + "-" + std::to_string(length) + "-" +
           std::to_string(failed ? 0 : written.time_since_epoch().count());
}

// The whole file, when it is there and not past the largest picture served.
std::optional<std::string> ReadPicture(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    if (size < 0 || size > kLargestPicture) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.seekg(0);
    if (size > 0 && !in.read(&bytes[0], static_cast<std::streamsize>(size))) return std::nullopt;
    return bytes;
}

// A thumbnail made, or why none could be: the page shows the picture
// itself instead.
http::HttpResponse ThumbnailAnswer(const Thumbnail& thumbnail, const std::string& etag) {
    http::HttpResponse res;
    switch (thumbnail.result) {
        case ThumbnailResult::Made:
            res.Set("Content-Type", "image/jpeg");
            res.body = thumbnail.jpeg;
            break;
        case ThumbnailResult::NotJpeg:
            res = Refused(422, "NO_THUMBNAIL", "the picture is not a JPEG that can be decoded");
            break;
        case ThumbnailResult::TooLarge:
            res = Refused(422, "NO_THUMBNAIL", "the picture has more than " +
                                                   std::to_string(kThumbnailMaxPixels / 1000000) +
                                                   " million pixels, too many to make a thumbnail of");
            break;
        case ThumbnailResult::Failed:
            res = Refused(422, "NO_THUMBNAIL", "no thumbnail could be made of the picture");
            break;
    }
    res.Set("ETag", etag);
    res.Set("Cache-Control", "private, max-age=3600");
    return res;
}

// The body of a POST as a JSON object; false (with the answer made) when
// it is none.
bool BodyObject(const http::HttpRequest& req, http::HttpResponse& res, Json* body, bool emptyAllowed) {
    // The engine holds no more than this; the check stays with the words.
    if (req.body.size() > http::kMaxBody) {
        Refuse(res, 413, "TOO_LARGE", "the body is larger than " + std::to_string(http::kMaxBody) + " bytes");
        return false;
    }
    if (req.body.empty() && emptyAllowed) {
        *body = Json::object();
        return true;
    }
    if (!http::IsJsonMediaType(req.Header("Content-Type"))) {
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

bool OnlyKeys(const Json& body, std::initializer_list<const char*> keys, http::HttpResponse& res) {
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

bool Step(const Json& body, const char* key, std::optional<std::int32_t>* step, http::HttpResponse& res) {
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

bool HostString(const Json& body, const char* key, std::optional<std::string>* text, http::HttpResponse& res) {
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

// /api/events: the hub's messages for one subscriber, after a first one
// that tells the state.
class EventStream final : public http::ResponseStream {
public:
    EventStream(EventHub& hub, std::shared_ptr<EventHub::Subscriber> subscriber, std::string first)
        : hub_(hub), subscriber_(std::move(subscriber)), first_(std::move(first)) {}
    ~EventStream() override { hub_.Unsubscribe(subscriber_); }

    void Start(std::function<void()> wake) override { EventHub::Wake(*subscriber_, std::move(wake)); }
    std::string Take(bool* end) override {
        std::string text = EventHub::Take(*subscriber_, end);
        if (!first_.empty()) text = std::exchange(first_, std::string()) + text;
        return text;
    }
    void Stop() override { hub_.Unsubscribe(subscriber_); }
    int KeepAliveMs() const override { return kKeepAliveMs; }
    std::string KeepAlive() const override { return ": keep-alive\n\n"; }

private:
    EventHub& hub_;
    std::shared_ptr<EventHub::Subscriber> subscriber_;
    std::string first_;
};

}  // namespace

struct Server::State {
    ServerSettings settings;
    http::GuardSettings guard;
    common::RemoteCamera& camera;
    Worker worker{kMaxQueuedCalls};
    // Thumbnails are made on a thread of their own: neither the loop nor
    // the camera's worker waits for a picture to be decoded.
    Worker thumbnailMaker{kMaxQueuedThumbnails};
    ThumbnailCache thumbnails;
    EventHub hub;
    PictureList pictures{NewPicturePrefix()};
    std::unique_ptr<LapseControl> lapse;
    std::unique_ptr<http::HttpEngine> engine;
    std::thread watcher;
    int port = 0;

    std::mutex stateMutex;
    std::condition_variable stateChanged;
    RemoteResult lastPing = REMOTE_NOT_RUNNING;
    bool pinged = false;
    bool stopping = false;
    std::atomic<bool> pingQueued{false};

    // Asked for far more often than it changes: whatever goes into it tells
    // the cache when it changed.
    CachedText status{[this] { return Text(StatusJson()); }};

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
        json["pictures"] = pictures.Count();
        return json;
    }

    static Json LapseJson(const LapseProgress& progress) {
        Json json{{"running", progress.running}, {"frame", progress.frame}};
        json["frames"] = progress.frames > 0 ? Json(progress.frames) : Json(nullptr);
        json["line"] = progress.lastLine;
        json["exit_status"] = progress.exitStatus >= 0 ? Json(progress.exitStatus) : Json(nullptr);
        return json;
    }

    static Json PictureJson(const Picture& picture) {
        Json json{{"id", picture.id}};
        HostText(json, "path", picture.path);
        json["time"] = picture.time;
        json["url"] = "/api/pictures/" + picture.id;
        return json;
    }

    // The host's state, looked at through the worker like any other call;
    // a look already waiting is not doubled.
    void Look() {
        if (pingQueued.exchange(true)) return;
        bool queued = worker.Submit([this] {
            RemoteResult result = camera.Ping();
            pingQueued = false;
            bool changed, differs;
            {
                std::lock_guard<std::mutex> lock(stateMutex);
                changed = !pinged || StateName(result) != StateName(lastPing);
                differs = !pinged || result != lastPing;
                lastPing = result;
                pinged = true;
            }
            if (differs) status.Changed();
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
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            lastPing = result;
            pinged = true;
        }
        status.Changed();
    }

    // A picture of this server's, from a shoot or a lapse's frame.
    Picture AddPicture(const std::string& path) {
        Picture picture = pictures.Add(path, base::CalendarSeconds());
        status.Changed();
        hub.Publish("picture", Text(PictureJson(picture)));
        return picture;
    }

    void Watch() {
        std::unique_lock<std::mutex> lock(stateMutex);
        while (!stopping) {
            // Look runs without the lock, which its job needs on the worker's thread.
            lock.unlock();
            Look();
            lock.lock();
            // The predicate is tested before sleeping too, so a Stop that came during Look ends
            // the wait at once instead of after a whole interval.
            stateChanged.wait_for(lock, std::chrono::milliseconds(settings.pingIntervalMs), [this] { return stopping; });
        }
    }

    // `job` makes the answer on the worker; a job the worker will not take,
    // or that a stop refuses before it starts, is answered at once.
    template <typename Job>
    void OnWorker(const http::Reply& reply, Job job) {
        Worker::Offered offered = worker.Offer([reply, job]() mutable { Send(reply, job()); },
                                               [reply] { Send(reply, Stopping()); });
        if (offered == Worker::Offered::Full) Send(reply, Answered(409, QueueFull()));
        if (offered == Worker::Offered::Stopping) Send(reply, Stopping());
    }

    void Handle(const http::HttpRequest& req, const http::Reply& reply);
    void Shoot(const http::HttpRequest& req, const http::Reply& reply);
    void Settings(const http::HttpRequest& req, const http::Reply& reply);
    void OutputDir(const http::Reply& reply);
    http::HttpResponse PictureFile(const http::HttpRequest& req, const std::string& id);
    void PictureThumbnail(const http::HttpRequest& req, const http::Reply& reply, const std::string& id);
    http::HttpResponse StartLapse(const http::HttpRequest& req);
    http::HttpResponse Events(bool head);
};

void Server::State::Shoot(const http::HttpRequest& req, const http::Reply& reply) {
    http::HttpResponse res;
    Json body;
    if (!BodyObject(req, res, &body, true) || !OnlyKeys(body, {"timeout"}, res)) return Send(reply, res);
    std::int32_t timeout = common::kReleaseTimeoutSeconds;
    if (body.contains("timeout")) {
        const Json& value = body["timeout"];
        if (!value.is_number_integer() || value.get<std::int64_t>() < 1 || value.get<std::int64_t>() > 60) {
            return Send(reply, Refused(400, "BAD_REQUEST", "'timeout' must be whole seconds from 1 to 60"));
        }
        timeout = static_cast<std::int32_t>(value.get<std::int64_t>());
    }
    // The release and the filing of its picture are one job: no other
    // request's call comes between them, so each answer names its own picture.
    OnWorker(reply, [this, timeout] {
        base::SystemClock clock;
        common::Shot shot = common::TakePicture(camera, timeout, clock);
        Json json = Head(shot.result);
        if (shot.result != REMOTE_OK) {
            json["message"] = "cannot shoot: " + common::ShotFailure(shot);
            return Answered(HttpStatus(shot.result, shot.call), json);
        }
        HostText(json, "path", shot.path);
        if (!shot.CardOnly()) {
            json["picture"] = PictureJson(AddPicture(shot.path));
        } else {
            json["picture"] = nullptr;
            json["message"] = "the host saved the picture on the camera's card only and reported no file";
        }
        return Answered(200, json);
    });
}

void Server::State::Settings(const http::HttpRequest& req, const http::Reply& reply) {
    http::HttpResponse res;
    Json body;
    if (!BodyObject(req, res, &body, false) ||
        !OnlyKeys(body, {"shutter", "aperture", "comment", "output_dir"}, res)) {
        return Send(reply, res);
    }
    common::SettingsRequest request;
    if (!Step(body, "shutter", &request.shutter, res) || !Step(body, "aperture", &request.aperture, res) ||
        !HostString(body, "comment", &request.comment, res) ||
        !HostString(body, "output_dir", &request.outputDir, res)) {
        return Send(reply, res);
    }
    if (request.Empty()) {
        return Send(reply, Refused(400, "BAD_REQUEST", "give at least one of shutter, aperture, comment, output_dir"));
    }
    auto answer = [this](const common::SettingsOutcome& outcome) {
        Json json = Head(outcome.result);
        json["applied"] = outcome.applied;
        if (outcome.result == REMOTE_OK) {
            json["failed"] = nullptr;
            hub.Publish("settings", Text(json));
            return Answered(200, json);
        }
        json["failed"] = outcome.failed;
        json["message"] = outcome.refusal;
        return Answered(HttpStatus(outcome.result, outcome.call), json);
    };
    // Lengths the library would refuse are refused before anything is
    // applied, so that a too-long text leaves every setting as it was.
    common::SettingsOutcome tooLong = common::CheckSettingLengths(request);
    if (tooLong.result != REMOTE_OK) return Send(reply, answer(tooLong));
    // The order and the stop at the first refusal of `quenby set`.
    OnWorker(reply, [this, request, answer] { return answer(common::ApplySettings(camera, request)); });
}

void Server::State::OutputDir(const http::Reply& reply) {
    OnWorker(reply, [this] {
        common::OutputDirectory got = common::GetOutputDirectory(camera);
        Json json = Head(got.result);
        if (got.result == REMOTE_OK) {
            HostText(json, "directory", got.directory);
        } else {
            json["message"] = "cannot get the output directory: " + Describe(got.result, Call::GetOutputPath);
        }
        return Answered(HttpStatus(got.result, Call::GetOutputPath), json);
    });
}

// The id picks an entry of our own list, and only that entry's path is
// opened. Ids never repeat, so a cache may keep what it got; the ETag
// also tells a file the host rewrote.
http::HttpResponse Server::State::PictureFile(const http::HttpRequest& req, const std::string& id) {
    std::optional<Picture> picture = IsPictureId(id) ? pictures.Find(id) : std::nullopt;
    if (!picture) return Refused(404, "NOT_FOUND", "no picture has that id");
    std::ifstream in(picture->path, std::ios::binary);
    if (!in) return Refused(410, "GONE", "the picture is no longer where the host saved it");
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    if (size < 0 || size > kLargestPicture) return Refused(410, "GONE", "the picture cannot be read");
    const auto length = static_cast<std::uint64_t>(size);
    const std::string etag = "\"" + FileTag(*picture, length) + "\"";
    http::HttpResponse res;
    res.Set("ETag", etag);
    res.Set("Cache-Control", "private, max-age=3600");
    res.Set("Accept-Ranges", "bytes");
    if (req.Header("If-None-Match") == etag) {
        res.status = 304;
        return res;
    }
    http::ByteRange range;
    const std::string* asked = req.Find("Range");
    const std::string* ifRange = req.Find("If-Range");
    if (asked && (!ifRange || *ifRange == etag)) range = http::ReadRange(*asked, length);
    if (range.kind == http::ByteRange::Unsatisfiable) {
        http::HttpResponse refused = Refused(416, "RANGE_NOT_SATISFIABLE",
                                       "the picture has " + std::to_string(length) + " bytes");
        refused.Set("Content-Range", http::ContentRange(range, length));
        refused.Set("ETag", etag);
        return refused;
    }
    std::uint64_t first = range.kind == http::ByteRange::Part ? range.first : 0;
    std::uint64_t count = range.kind == http::ByteRange::Part ? range.last - range.first + 1 : length;
    std::string bytes(static_cast<std::size_t>(count), '\0');
    in.seekg(static_cast<std::streamoff>(first));
    if (count > 0 && !in.read(&bytes[0], static_cast<std::streamsize>(count))) {
        return Refused(410, "GONE", "the picture cannot be read");
    }
    res.status = range.kind == http::ByteRange::Part ? 206 : 200;
    if (range.kind == http::ByteRange::Part) res.Set("Content-Range", http::ContentRange(range, length));
    res.Set("Content-Type", "image/jpeg");
    res.body = std::move(bytes);
    return res;
}

// Made once for each state of the picture's file and kept; a thumbnail
// not made yet is made off the loop, one at a time.
void Server::State::PictureThumbnail(const http::HttpRequest& req, const http::Reply& reply, const std::string& id) {
    std::optional<Picture> picture = pictures.Find(id);
    if (!picture) return Send(reply, Refused(404, "NOT_FOUND", "no picture has that id"));
    std::error_code failed;
    const std::uintmax_t length = std::filesystem::file_size(picture->path, failed);
    if (failed) return Send(reply, Refused(410, "GONE", "the picture is no longer where the host saved it"));
    const std::string tag = FileTag(*picture, length) + "-thumb" + std::to_string(kThumbnailSide);
    const std::string etag = "\"" + tag + "\"";
    if (req.Header("If-None-Match") == etag) {
        http::HttpResponse res;
        res.status = 304;
        res.Set("ETag", etag);
        res.Set("Cache-Control", "private, max-age=3600");
        return Send(reply, std::move(res));
    }
    if (std::shared_ptr<const Thumbnail> kept = thumbnails.Find(tag)) return Send(reply, ThumbnailAnswer(*kept, etag));
    const std::string path = picture->path;
    Worker::Offered offered = thumbnailMaker.Offer(
        [this, reply, tag, etag, path] {
            // Asked for twice before it was made: the second finds the first's.
            std::shared_ptr<const Thumbnail> made = thumbnails.Find(tag);
            if (!made) {
                std::optional<std::string> bytes = ReadPicture(path);
                if (!bytes) return Send(reply, Refused(410, "GONE", "the picture cannot be read"));
                made = std::make_shared<const Thumbnail>(MakeThumbnail(*bytes));
                thumbnails.Put(tag, made);
            }
            Send(reply, ThumbnailAnswer(*made, etag));
        },
        [reply] { Send(reply, Stopping()); });
    if (offered == Worker::Offered::Full) {
        Send(reply, Refused(503, "THUMBNAILS_BUSY", "too many thumbnails are waiting to be made; ask again"));
    }
    if (offered == Worker::Offered::Stopping) Send(reply, Stopping());
}

http::HttpResponse Server::State::StartLapse(const http::HttpRequest& req) {
    http::HttpResponse res;
    Json body;
    if (!BodyObject(req, res, &body, false) || !OnlyKeys(body, {"every", "frames", "until", "name"}, res)) return res;
    LapseRequest request;
    if (!body.contains("every") || !body["every"].is_number() || body["every"].get<double>() <= 0 ||
        body["every"].get<double>() > 86400) {
        return Refused(400, "BAD_REQUEST", "'every' must be seconds from 0.1 to 86400");
    }
    request.everySeconds = body["every"].get<double>();
    if (body.contains("frames")) {
        if (!body["frames"].is_number_integer() || body["frames"].get<std::int64_t>() < 1 ||
            body["frames"].get<std::int64_t>() > 1000000000) {
            return Refused(400, "BAD_REQUEST", "'frames' must be a whole number from 1 to 1000000000");
        }
        request.frames = body["frames"].get<std::int64_t>();
    }
    std::optional<std::string> until, name;
    if (!HostString(body, "until", &until, res) || !HostString(body, "name", &name, res)) return res;
    if (until) request.until = *until;
    if (name) request.pattern = *name;
    std::string error;
    bool conflict = false;
    if (!lapse->Start(request, &error, &conflict)) {
        return Refused(conflict ? 409 : 400, conflict ? "LAPSE_RUNNING" : "BAD_REQUEST", error);
    }
    status.Changed();
    Json json = Head(REMOTE_OK);
    json["lapse"] = LapseJson(lapse->Progress());
    return Answered(200, json);
}

http::HttpResponse Server::State::Events(bool head) {
    http::HttpResponse res;
    res.Set("Content-Type", "text/event-stream");
    res.Set("Cache-Control", "no-store");
    if (head) return res;
    std::shared_ptr<EventHub::Subscriber> subscriber = hub.Subscribe();
    if (!subscriber) return Refused(503, "TOO_MANY_STREAMS", "too many event streams are open");
    std::string first = "retry: 1000\n\nevent: state\ndata: " + *status.Get() + "\n\n";
    res.stream = std::make_shared<EventStream>(hub, std::move(subscriber), std::move(first));
    return res;
}

void Server::State::Handle(const http::HttpRequest& req, const http::Reply& reply) {
    http::RequestHeaders headers;
    headers.method = req.method;
    headers.host = req.Header("Host");
    headers.hasOrigin = req.Find("Origin") != nullptr;
    headers.origin = req.Header("Origin");
    headers.hasToken = req.Find("X-Quenby-Token") != nullptr;
    headers.token = req.Header("X-Quenby-Token");
    const bool read = req.method == "GET" || req.method == "HEAD";
    const Asset* asset = FindAsset(req.path);
    http::GuardSettings check = guard;
    // The page itself holds no secret: it must load before it can read
    // the token from its own address.
    if (read && asset != nullptr) check.token.clear();
    switch (http::Check(check, headers)) {
        case http::Verdict::Allowed: break;
        case http::Verdict::BadHost:
            return Send(reply, Refused(421, "BAD_HOST", "the Host header does not name this server"));
        case http::Verdict::NoToken:
            return Send(reply, Refused(401, "NO_TOKEN", "this server needs its token in the X-Quenby-Token header"));
        case http::Verdict::WrongToken: return Send(reply, Refused(401, "WRONG_TOKEN", "the token is not this server's"));
        case http::Verdict::BadOrigin:
            return Send(reply, Refused(403, "BAD_ORIGIN", "a change must come with this server's own Origin"));
    }

    const std::string& path = req.path;
    const std::string& method = req.method;
    auto allow = [&](const char* methods) {
        http::HttpResponse refused = Refused(405, "METHOD_NOT_ALLOWED", "that method is not allowed here");
        refused.Set("Allow", methods);
        Send(reply, std::move(refused));
    };
    static const std::string kPictures = "/api/pictures/";
    if (asset != nullptr) {
        if (!read) return allow("GET, HEAD");
        http::HttpResponse res;
        res.body.assign(asset->bytes, asset->size);
        res.Set("Content-Type", asset->type);
        return Send(reply, std::move(res));
    }
    if (path == "/api/status") {
        if (!read) return allow("GET, HEAD");
        http::HttpResponse res;
        res.body = *status.Get();
        res.Set("Content-Type", "application/json");
        return Send(reply, std::move(res));
    }
    if (path == "/api/shoot") {
        if (method != "POST") return allow("POST");
        return Shoot(req, reply);
    }
    if (path == "/api/settings") {
        if (method != "POST") return allow("POST");
        return Settings(req, reply);
    }
    if (path == "/api/output-dir") {
        if (!read) return allow("GET, HEAD");
        return OutputDir(reply);
    }
    if (path == "/api/pictures") {
        if (!read) return allow("GET, HEAD");
        Json list = Json::array();
        for (const Picture& picture : pictures.All()) list.push_back(PictureJson(picture));
        Json json = Head(REMOTE_OK);
        json["pictures"] = list;
        return Send(reply, Answered(200, json));
    }
    if (path.rfind(kPictures, 0) == 0 && IsPictureId(path.substr(kPictures.size()))) {
        if (!read) return allow("GET, HEAD");
        return Send(reply, PictureFile(req, path.substr(kPictures.size())));
    }
    if (std::string id = ThumbnailOf(path); !id.empty()) {
        if (!read) return allow("GET, HEAD");
        return PictureThumbnail(req, reply, id);
    }
    if (path == "/api/lapse") {
        if (method == "POST") return Send(reply, StartLapse(req));
        if (method != "DELETE") return allow("POST, DELETE");
        if (!lapse->Stop()) return Send(reply, Refused(409, "NO_LAPSE", "no time-lapse is running"));
        Json json = Head(REMOTE_OK);
        json["lapse"] = LapseJson(lapse->Progress());
        return Send(reply, Answered(200, json));
    }
    if (path == "/api/events") {
        if (!read) return allow("GET, HEAD");
        return Send(reply, Events(method == "HEAD"));
    }
    Send(reply, Refused(404, "NOT_FOUND", "no such resource"));
}

Server::Server(ServerSettings settings, common::RemoteCamera& camera)
    : state_(std::make_unique<State>(std::move(settings), camera)) {}

// Needed even after a failed Start. After an earlier Stop it returns at once.
Server::~Server() { Stop(); }

bool TlsAvailable() { return http::TlsBuiltIn(); }

bool Server::Start(std::string* error) {
    State& s = *state_;
    const ServerSettings& settings = s.settings;
    if (!http::IsLoopback(settings.address) && settings.token.empty()) {
        *error = "listening on " + settings.address + " needs a token";
        return false;
    }
    if (settings.maxStreams + 8 > settings.maxConnections) {
        *error = "the event streams must leave connections for the other requests";
        return false;
    }
    bool tls = !settings.tlsCert.empty() || !settings.tlsKey.empty();
    s.lapse = std::make_unique<LapseControl>(
        s.worker, s.camera, settings.lapseDirectory, [&s](const LapseProgress& progress, const std::string& line) {
            s.status.Changed();
            Json json = State::LapseJson(progress);
            if (!line.empty()) json["line"] = line;
            s.hub.Publish("lapse", Text(json));
            // A frame filed is a picture of this server's like a shot's,
            // served by an id of its own, so that the page shows it at once.
            if (!progress.filed.empty()) s.AddPicture(progress.filed);
        });
    http::EngineSettings engine;
    engine.address = settings.address;
    engine.port = settings.port;
    engine.tlsCert = settings.tlsCert;
    engine.tlsKey = settings.tlsKey;
    engine.maxConnections = settings.maxConnections;
    engine.maxPerClient = settings.maxPerClient;
    engine.idleSeconds = settings.idleSeconds;
    engine.requestSeconds = 2 * settings.idleSeconds;
    engine.threads = settings.threads;
    s.engine = std::make_unique<http::HttpEngine>(
        engine, [&s](http::HttpRequest req, http::Reply reply) { s.Handle(req, reply); },
        [](int status, const std::string& code, const std::string& message) {
            return http::WithPageHeaders(Refused(status, code, message));
        });
    if (!s.engine->Listen(error)) return false;
    // Requests are read only once the guard knows the port.
    s.port = s.engine->Port();
    s.guard.port = s.port;
    s.guard.tls = tls;
    s.guard.token = settings.token;
    s.guard.hostNames = settings.hostNames;
    s.FirstLook();
    s.engine->Serve();
    s.watcher = std::thread([&s] { s.Watch(); });
    return true;
}

int Server::Port() const { return state_->port; }

std::size_t Server::Streams() const { return state_->hub.Count(); }

std::size_t Server::Connections() const { return state_->engine ? state_->engine->Connections() : 0; }

std::size_t Server::ThumbnailsKept() const { return state_->thumbnails.Count(); }

// Every request the camera carried out gets its answer; those not started
// get 503, and no call is made whose answer would then be dropped.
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
    if (s.engine) s.engine->BeginStop();
    s.worker.Stop();
    s.thumbnailMaker.Stop();
    if (s.lapse) s.lapse->Join();
    if (s.engine) s.engine->Finish();
}

}  // namespace quenby::web

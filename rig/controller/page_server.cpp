/*
 * Serves the rig's page over HTTP while one thread of its own talks to the rig. Request handlers
 * never touch the link or the roster: they read ready-made JSON and picture paths under a mutex,
 * or leave one shot request, with its reply handle, for the rig thread. That thread takes the
 * request, fires, publishes the results and answers; between shots it drains messages and renews
 * the node list. RunServe chooses the token, starts the server, prints its addresses and blocks
 * until told to stop.
 */
#include "rig/controller/page_server.h"

#include "common/http/guard.h"
#include "common/http/http_engine.h"
#include "common/http/interface_addresses.h"
#include "common/http/media_type.h"
#include "rig/controller/page_assets.h"
#include "rig/protocol.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace quenby::rig::controller {
namespace {

using Json = nlohmann::ordered_json;

// How long the rig's thread waits for a message before it looks for a
// shot asked for: the longest a Shoot waits to begin.
constexpr std::int64_t kPollMs = 50;
// How often the node list is made again when no message comes; a message renews it at once.
constexpr std::int64_t kRenderEveryMs = 500;
// The same upper bound that --at has on the command line, 3600000 ms.
constexpr std::int64_t kLongestLeadMs = 3600 * 1000;
// A picture is read into memory whole to be sent, so ReadPicture gives nothing for a file above 64
// MiB.
constexpr std::streamoff kLargestPicture = 64 * 1024 * 1024;
// The page cannot listen (EX_UNAVAILABLE), as quenby-web and quenby-node say it.
constexpr int kCannotServeStatus = 69;

http::HttpResponse Refused(int status, const std::string& code, const std::string& message) {
    http::HttpResponse res;
    res.status = status;
    res.body = Json{{"code", code}, {"message", message}}.dump() + "\n";
    res.Set("Content-Type", "application/json");
    return res;
}

http::HttpResponse JsonAnswer(std::string text) {
    http::HttpResponse res;
    res.body = std::move(text);
    res.Set("Content-Type", "application/json");
    return res;
}

void Send(const http::Reply& reply, http::HttpResponse res) { http::SendWithPageHeaders(reply, std::move(res)); }

// /api/shots/SHOT/NODE.jpg as its two names; false for any other path,
// and for names that are not a shot's id and a node's name (so "..", a
// slash or an escape never reaches the list, let alone a file).
bool PicturePath(const std::string& path, std::string* shot, std::string* node) {
    static const std::string kPrefix = "/api/shots/", kSuffix = ".jpg";
    // The length test keeps prefix and suffix from overlapping, so the subtraction that cuts out
    // `rest` cannot wrap below zero.
    if (path.rfind(kPrefix, 0) != 0 || path.size() < kPrefix.size() + kSuffix.size() ||
        path.compare(path.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
        return false;
    }
    // "/api/shots/S1/cam.jpg" has 21 characters; without the 11 in front and the 4 behind,
    // "S1/cam" remains and splits into shot "S1" and node "cam". The split is at the first slash,
    // so a further one ends up in the node's name and fails its check.
    std::string rest = path.substr(kPrefix.size(), path.size() - kPrefix.size() - kSuffix.size());
    std::size_t slash = rest.find('/');
    if (slash == std::string::npos) return false;
    *shot = rest.substr(0, slash);
    *node = rest.substr(slash + 1);
    return ValidCommandId(*shot) && ValidNodeName(*node);
}

std::optional<std::string> ReadPicture(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // The size is taken from the end of the file first, so the limit is applied before any memory
    // is set aside. An empty file gives an empty string, which is not the same as no picture.
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    if (size < 0 || size > kLargestPicture) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.seekg(0);
    if (size > 0 && !in.read(&bytes[0], static_cast<std::streamsize>(size))) return std::nullopt;
    return bytes;
}

// A POST /api/shoot body as a shot's options; an answer when it is none.
std::optional<http::HttpResponse> ReadShootBody(const http::HttpRequest& req, RigOptions* options) {
    if (!http::IsJsonMediaType(req.Header("Content-Type"))) {
        return Refused(415, "UNSUPPORTED_MEDIA_TYPE", "the body must be JSON (Content-Type: application/json)");
    }
    // An empty body counts as `{}`, a shot with the server's own settings, though the content type
    // must still be JSON. With exceptions turned off, a text that does not parse comes back as a
    // discarded value, tested next.
    Json body = req.body.empty() ? Json::object() : Json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return Refused(400, "BAD_JSON", "the body must be a JSON object");
    // Unknown fields are refused, so a misspelt `nodes` cannot turn into a shot on the default
    // nodes.
    for (auto it = body.begin(); it != body.end(); ++it) {
        if (it.key() != "at_ms_lead" && it.key() != "nodes") {
            return Refused(400, "BAD_REQUEST", "unknown field '" + it.key() + "'");
        }
    }
    if (body.contains("at_ms_lead")) {
        const Json& lead = body["at_ms_lead"];
        // The type is tested before the value is read, so 200.0 and "200" are refused. An unsigned
        // number too large for 64 signed bits turns negative in the conversion and falls to the
        // test below zero: 18446744073709551615 reads as -1.
        if (!lead.is_number_integer() || lead.get<std::int64_t>() < 0 || lead.get<std::int64_t>() > kLongestLeadMs) {
            return Refused(400, "BAD_REQUEST", "'at_ms_lead' must be whole milliseconds from 0 to 3600000");
        }
        options->atPlusMs = lead.get<std::int64_t>();
    }
    if (body.contains("nodes")) {
        const Json& nodes = body["nodes"];
        // An empty list is refused because an empty NodeList in the options stands for the nodes
        // online: `[]` would fire them all.
        if (!nodes.is_array() || nodes.empty()) {
            return Refused(400, "BAD_REQUEST", "'nodes' must be a list of node names");
        }
        std::vector<std::string> names;
        for (const Json& name : nodes) {
            if (!name.is_string() || !ValidNodeName(name.get<std::string>())) {
                return Refused(400, "BAD_REQUEST", "a node's name is 1 to 32 of A-Z a-z 0-9 _ -");
            }
            if (std::find(names.begin(), names.end(), name.get<std::string>()) == names.end()) {
                names.push_back(name.get<std::string>());
            }
        }
        options->nodes = names;
    }
    return std::nullopt;
}

}  // namespace

// What the handlers and the rig thread share. `mutex` guards the members declared after it;
// `settings` does not change after construction, and `port` and `guard` are set before the engine
// serves. `rig` is used on the rig thread.
struct PageServer::State {
    PageSettings settings;
    Rig& rig;
    http::GuardSettings guard;
    std::unique_ptr<http::HttpEngine> engine;
    std::thread rigThread;
    int port = 0;

    // The reply handle travels with the request, so the client's answer can be sent by the rig
    // thread when the shot has ended.
    struct Asked {
        RigOptions options;
        http::Reply reply;
    };

    std::mutex mutex;
    bool stopping = false;
    bool busy = false;  // a shot asked for or under way
    // Room for a single request. It is emptied when the rig thread picks the shot up, while `busy`
    // stays true until the shot has ended.
    std::optional<Asked> asked;
    std::string nodesJson = NodesJsonText(Roster(), 0);  // the rig thread's roster as last copied
    std::string lastShot;                              // empty before the first shot
    // The pictures each shot brought home, by shot and node; the only
    // files this server reads besides none.
    std::map<std::string, std::map<std::string, std::string>> pictures;
    // Shot ids, oldest first. The map sorts by id and cannot tell which shot to drop.
    std::deque<std::string> shotOrder;

    State(PageSettings s, Rig& r) : settings(std::move(s)), rig(r) {}

    void Handle(const http::HttpRequest& req, const http::Reply& reply);
    void AskShot(const http::HttpRequest& req, const http::Reply& reply);
    http::HttpResponse Picture(const std::string& shot, const std::string& node);
    void RunRig();
    void Shoot(Roster& roster, Asked shot);
};

// The guard's verdict comes before any routing, so a request it refuses learns nothing about which
// paths exist. The page's own files are matched next, then the API paths, and what is left is 404.
// A known path with the wrong method gets 405 with an Allow header.
void PageServer::State::Handle(const http::HttpRequest& req, const http::Reply& reply) {
    http::RequestHeaders headers;
    headers.method = req.method;
    headers.host = req.Header("Host");
    headers.hasOrigin = req.Find("Origin") != nullptr;
    headers.origin = req.Header("Origin");
    headers.hasToken = req.Find("X-Quenby-Token") != nullptr;
    headers.token = req.Header("X-Quenby-Token");
    const bool read = req.method == "GET" || req.method == "HEAD";
    const page::Asset* asset = page::FindAsset(req.path);
    // A copy, so that dropping the token below applies to this request and not to the server.
    http::GuardSettings check = guard;
    // The page holds no secret: it must load before it can read the token
    // from its own address.
    if (read && asset != nullptr) check.token.clear();
    switch (http::Check(check, headers)) {
        case http::Verdict::Allowed: break;
        case http::Verdict::BadHost:
            return Send(reply, Refused(421, "BAD_HOST", "the Host header does not name this server"));
        case http::Verdict::NoToken:
            return Send(reply, Refused(401, "NO_TOKEN", "this server needs its token in the X-Quenby-Token header"));
        case http::Verdict::WrongToken:
            return Send(reply, Refused(401, "WRONG_TOKEN", "the token is not this server's"));
        case http::Verdict::BadOrigin:
            return Send(reply, Refused(403, "BAD_ORIGIN", "a change must come with this server's own Origin"));
    }
    auto allow = [&](const char* methods) {
        http::HttpResponse refused = Refused(405, "METHOD_NOT_ALLOWED", "that method is not allowed here");
        refused.Set("Allow", methods);
        Send(reply, std::move(refused));
    };
    const std::string& path = req.path;
    if (asset != nullptr) {
        if (!read) return allow("GET, HEAD");
        http::HttpResponse res;
        res.body.assign(asset->bytes, asset->size);
        res.Set("Content-Type", asset->type);
        return Send(reply, std::move(res));
    }
    if (path == "/api/nodes") {
        if (!read) return allow("GET, HEAD");
        std::lock_guard<std::mutex> lock(mutex);
        return Send(reply, JsonAnswer(nodesJson));
    }
    if (path == "/api/shoot") {
        if (req.method != "POST") return allow("POST");
        return AskShot(req, reply);
    }
    if (path == "/api/shots/last") {
        if (!read) return allow("GET, HEAD");
        std::lock_guard<std::mutex> lock(mutex);
        if (lastShot.empty()) return Send(reply, Refused(404, "NO_SHOT", "no shot was taken through this page yet"));
        return Send(reply, JsonAnswer(lastShot));
    }
    std::string shot;
    std::string node;
    if (PicturePath(path, &shot, &node)) {
        if (!read) return allow("GET, HEAD");
        return Send(reply, Picture(shot, node));
    }
    Send(reply, Refused(404, "NOT_FOUND", "no such resource"));
}

// Sends the answer itself when it refuses. Otherwise it returns without one, and the client waits
// until Shoot or the end of RunRig uses the stored reply.
void PageServer::State::AskShot(const http::HttpRequest& req, const http::Reply& reply) {
    // The server's settings are the starting point and the body overrides them in a copy, so one
    // request's nodes or lead do not carry over to the next.
    RigOptions options = settings.shot;
    options.verb = Verb::Shoot;
    options.now = false;
    if (std::optional<http::HttpResponse> refused = ReadShootBody(req, &options)) return Send(reply, *refused);
    {
        // Testing `stopping` and `busy` and storing the request happen under one lock. Two clients
        // asking at once therefore get one shot and one 409, and nothing can be stored after Stop
        // has set its flag.
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping) return Send(reply, Refused(503, "STOPPING", "the server is stopping; no shot was fired"));
        if (busy) return Send(reply, Refused(409, "BUSY", "a shot is under way; ask again when it has ended"));
        busy = true;
        asked = Asked{options, reply};
    }
}

http::HttpResponse PageServer::State::Picture(const std::string& shot, const std::string& node) {
    // The path is copied out under the lock and the file read after it is released, so a slow disk
    // holds up neither the rig thread nor other requests.
    std::string file;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = pictures.find(shot);
        if (found != pictures.end()) {
            auto picture = found->second.find(node);
            if (picture != found->second.end()) file = picture->second;
        }
    }
    if (file.empty()) return Refused(404, "NOT_FOUND", "this page brought home no such picture");
    std::optional<std::string> bytes = ReadPicture(file);
    if (!bytes) return Refused(404, "GONE", "the picture is no longer where it was gathered");
    http::HttpResponse res;
    res.body = std::move(*bytes);
    res.Set("Content-Type", "image/jpeg");
    // A shot's picture never changes once gathered.
    res.Set("Cache-Control", "private, max-age=86400");
    return res;
}

void PageServer::State::Shoot(Roster& roster, Asked shot) {
    // The time is set when the rig thread takes the shot, not when the request came in, so the
    // wait before that does not eat into the lead: taken at 1000000 with a lead of 200, it fires
    // at 1000200.
    std::optional<std::int64_t> atMs = rig.time.WallMs() + shot.options.atPlusMs;
    // Qualified because the member of the same name hides the free function. It runs on the rig
    // thread, so the node list is not renewed until it returns.
    ShotReport report = controller::Shoot(rig, roster, shot.options, atMs);
    http::HttpResponse res;
    {
        std::lock_guard<std::mutex> lock(mutex);
        nodesJson = NodesJsonText(roster, rig.time.MonotonicMs());
        // Cleared before the reply goes out, so a client that asks again as soon as it has its
        // answer is not told BUSY on account of its own shot.
        busy = false;
        if (report.targets.empty()) {
            res = Refused(409, "NO_NODE", "no node to fire: none is online");
        } else if (!report.sent) {
            res = Refused(502, "NOT_SENT", "the command could not be sent to the broker");
        } else {
            // The entry is made even when no picture came home, so each id in `shotOrder` has its
            // place in the map. `gathered` in the report runs parallel to `targets`.
            std::map<std::string, std::string>& gathered = pictures[report.command.id];
            for (std::size_t i = 0; i < report.targets.size(); ++i) {
                const std::optional<Gathered>& picture = report.gathered[i];
                if (picture && picture->ok) gathered[report.targets[i].node] = picture->path;
            }
            shotOrder.push_back(report.command.id);
            // With shotsKept at 2, a third shot drops the first one's entry, and its pictures are
            // then answered with 404. The files on disk are not touched here.
            while (shotOrder.size() > settings.shotsKept) {
                pictures.erase(shotOrder.front());
                shotOrder.pop_front();
            }
            // Reached only for a shot that was sent, so one that found no node or failed to send
            // leaves the previous last shot on show.
            lastShot = ShotJsonText(report, true);
            res = JsonAnswer(lastShot);
        }
    }
    // Outside the lock, so sending does not hold up the handlers.
    Send(shot.reply, std::move(res));
}

void PageServer::State::RunRig() {
    Roster roster;
    std::int64_t nextRender = 0;
    while (true) {
        std::optional<Asked> shot;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Looked at on each round: an idle server notices a stop after about kPollMs, while a
            // shot under way is finished and answered first.
            if (stopping) break;
            shot.swap(asked);
        }
        if (shot) {
            Shoot(roster, std::move(*shot));
            // Goes back to look at `stopping` before it takes messages.
            continue;
        }
        std::optional<Message> message = rig.link.Next(kPollMs);
        // Made again without news too, now and then: a node that falls
        // silent says nothing.
        std::int64_t now = rig.time.MonotonicMs();
        // After a list made at 1000, rounds without a message do nothing until 1500.
        if (!message && now < nextRender) continue;
        nextRender = now + kRenderEveryMs;
        if (message) TakeMessage(*message, roster, nullptr, rig.time);
        // Whatever else has come, before the copy is made once for all.
        while (std::optional<Message> more = rig.link.Next(0)) TakeMessage(*more, roster, nullptr, rig.time);
        // The text is built before the lock is taken, which is then held just for the move.
        std::string json = NodesJsonText(roster, rig.time.MonotonicMs());
        std::lock_guard<std::mutex> lock(mutex);
        nodesJson = std::move(json);
    }
    std::optional<Asked> unanswered;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A request stored just before the stop may still be waiting here. No new one can follow,
        // since AskShot refuses once `stopping` is set, so this one look leaves no client without
        // an answer.
        unanswered.swap(asked);
    }
    if (unanswered) Send(unanswered->reply, Refused(503, "STOPPING", "the server is stopping; no shot was fired"));
}

PageServer::PageServer(PageSettings settings, Rig& rig)
    : state_(std::make_unique<State>(std::move(settings), rig)) {}

PageServer::~PageServer() { Stop(); }

bool PageServer::Start(std::string* error) {
    State& s = *state_;
    // Checked here as well as in RunServe, so that no caller can open the server to other machines
    // without a token.
    if (!http::IsLoopback(s.settings.address) && s.settings.token.empty()) {
        *error = "listening on " + s.settings.address + " needs a token";
        return false;
    }
    http::EngineSettings engine;
    engine.address = s.settings.address;
    engine.port = s.settings.port;
    engine.maxConnections = 256;
    engine.maxPerClient = 64;
    s.engine = std::make_unique<http::HttpEngine>(
        engine, [&s](http::HttpRequest req, http::Reply reply) { s.Handle(req, reply); },
        [](int status, const std::string& code, const std::string& message) {
            return http::WithPageHeaders(Refused(status, code, message));
        });
    if (!s.engine->Listen(error)) {
        // Dropped so that a later Stop finds no engine to end.
        s.engine.reset();
        return false;
    }
    // Requests are read only once the guard knows the port.
    s.port = s.engine->Port();
    s.guard.port = s.port;
    s.guard.token = s.settings.token;
    // From here on the link and the roster belong to this thread until Stop has joined it.
    s.rigThread = std::thread([&s] { s.RunRig(); });
    s.engine->Serve();
    return true;
}

int PageServer::Port() const { return state_->port; }

void PageServer::Stop() {
    State& s = *state_;
    {
        // The flag makes a second call return at once, as when the destructor follows RunServe's
        // own Stop. The lock is released before the join, because the rig thread needs it to see
        // the flag and to finish.
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.stopping) return;
        s.stopping = true;
    }
    if (s.engine) s.engine->BeginStop();
    // Joined before the engine's Finish, since the rig thread may still have a shot's answer or a
    // 503 to send.
    if (s.rigThread.joinable()) s.rigThread.join();
    if (s.engine) s.engine->Finish();
}

common::Outcome RunServe(Rig& rig, const RigOptions& options, common::StopSignal& stop) {
    common::Outcome outcome;
    PageSettings settings;
    settings.address = options.listenAddress;
    settings.port = options.listenPort;
    settings.shot = options;
    if (settings.shot.gatherDir.empty()) settings.shot.gatherDir = "shots";
    // A token file is used on any address. Without one, a token is made for an address other than
    // loopback, and a loopback address is served without a token. An empty token from either
    // source ends the command before anything listens.
    if (!options.tokenFile.empty()) {
        std::string error;
        settings.token = http::ReadToken(options.tokenFile, &error);
        if (settings.token.empty()) {
            outcome.status = common::kUsageStatus;
            outcome.err = "quenby-rig: " + error + "\n";
            return outcome;
        }
    } else if (!http::IsLoopback(settings.address)) {
        settings.token = http::NewToken();
        if (settings.token.empty()) {
            outcome.status = kCannotServeStatus;
            outcome.err = "quenby-rig: the system gave no randomness for a token; use --token-file\n";
            return outcome;
        }
    }
    // The settings are copied in, not moved, as the lines below still read the token and the
    // folder.
    PageServer server(settings, rig);
    std::string error;
    if (!server.Start(&error)) {
        outcome.status = kCannotServeStatus;
        outcome.err = "quenby-rig: " + error + "\n";
        return outcome;
    }
    std::string address = settings.address;
    std::vector<std::string> hosts;
    bool ipv6 = address == "::" || address == "[::]";
    // A wildcard address cannot be opened in a browser, so the machine's interface addresses are
    // printed instead, or loopback when none is found.
    if (ipv6 || address == "0.0.0.0") {
        for (const std::string& found : http::InterfaceAddresses(true, ipv6)) {
            hosts.push_back(found.find(':') != std::string::npos ? "[" + found + "]" : found);
        }
        if (hosts.empty()) hosts.push_back(ipv6 ? "[::1]" : "127.0.0.1");
    } else {
        // A URL needs brackets around an IPv6 address to keep its colons apart from the port's:
        // "::1" becomes "[::1]". An address given with brackets is left alone.
        if (address.find(':') != std::string::npos && address.front() != '[') address = "[" + address + "]";
        hosts.push_back(address);
    }
    // A token made here is printed, as the user has no other way to learn it; one from a file is
    // not. It goes after `#` because browsers do not send that part of an address to the server.
    bool showToken = options.tokenFile.empty() && !settings.token.empty();
    for (const std::string& host : hosts) {
        std::printf("quenby-rig: serving http://%s:%d/%s\n", host.c_str(), server.Port(),
                    showToken ? ("#token=" + settings.token).c_str() : "");
    }
    if (!options.tokenFile.empty()) {
        std::printf("quenby-rig: the token is the one in %s (open the address with #token=TOKEN after it)\n",
                    options.tokenFile.c_str());
    }
    std::printf("quenby-rig: pictures go to %s; Ctrl+C stops\n", settings.shot.gatherDir.c_str());
    // Flushed before the wait, or output sent to a pipe or file could stay in the buffer for as
    // long as the server runs.
    std::fflush(stdout);
    stop.Wait();
    server.Stop();
    std::printf("quenby-rig: stopped\n");
    std::fflush(stdout);
    return outcome;
}

}  // namespace quenby::rig::controller

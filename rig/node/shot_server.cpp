/*
 * Answers requests for filed pictures on the project's HTTP engine. Start gives the engine a
 * handler that calls AnswerShot, which checks the token, takes the id out of the path, asks the
 * find function for the file and reads it whole into the response; refusals go back as JSON built
 * by Refused. The handler reaches settings_ and find_ through this, so the engine has to be
 * stopped before the object goes, which the destructor sees to.
 */
#include "rig/node/shot_server.h"

#include "rig/protocol.h"

#include <cstdint>
#include <filesystem>
#include <fstream>

namespace quenby::rig::node {

namespace {

constexpr const char* kPrefix = "/shots/";
constexpr const char* kSuffix = ".jpg";
// Larger than any picture a camera makes: a file past it is not served whole.
constexpr std::uint64_t kLargestPicture = 512ull * 1024 * 1024;

std::string JsonText(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            // JSON allows no raw control character in a string, so a newline or a tab becomes a
            // space.
            out += ' ';
        } else {
            out += c;
        }
    }
    return out + "\"";
}

http::HttpResponse Refused(int status, const std::string& code, const std::string& message) {
    http::HttpResponse response;
    response.status = status;
    response.Set("Content-Type", "application/json");
    response.Set("Cache-Control", "no-store");
    response.body = "{\"code\": " + JsonText(code) + ", \"message\": " + JsonText(message) + "}\n";
    return response;
}

// The id in "/shots/ID.jpg", or empty.
std::string ShotId(const std::string& path) {
    const std::string prefix = kPrefix, suffix = kSuffix;
    // The size is tested first, as the subtraction for the suffix would wrap round on a short
    // path. "/shots/.jpg", 11 characters, has both ends but no id, hence <= and not <.
    if (path.size() <= prefix.size() + suffix.size() || path.compare(0, prefix.size(), prefix) != 0 ||
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
        return {};
    std::string id = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    return ValidCommandId(id) ? id : std::string();
}

}  // namespace

bool SameSecret(const std::string& a, const std::string& b) {
    // Every byte of the longer one is looked at, whatever matched.
    std::size_t length = a.size() > b.size() ? a.size() : b.size();
    // Unequal lengths count as a difference from the start: the shorter one is read as if padded
    // with zero bytes, and "ab" would otherwise equal "ab" followed by a zero byte.
    unsigned char differ = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < length; ++i) {
        unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        differ |= static_cast<unsigned char>(x ^ y);
    }
    // Two empty secrets are not equal, so a server with no token set refuses every request instead
    // of taking an empty header.
    return differ == 0 && !a.empty();
}

http::HttpResponse AnswerShot(const http::HttpRequest& request, const std::string& token, const FindShot& find) {
    // The token first: without it, not even whether a shot exists is told.
    const std::string* given = request.Find("X-Quenby-Token");
    if (given == nullptr || !SameSecret(*given, token)) {
        http::HttpResponse refused = Refused(401, "UNAUTHORIZED", "X-Quenby-Token is missing or wrong");
        refused.Set("WWW-Authenticate", "X-Quenby-Token");
        return refused;
    }
    std::string id = ShotId(request.path);
    if (id.empty()) return Refused(404, "NOT_FOUND", "only /shots/ID.jpg is served");
    if (request.method != "GET" && request.method != "HEAD") {
        http::HttpResponse refused = Refused(405, "METHOD_NOT_ALLOWED", "only GET and HEAD are allowed here");
        refused.Set("Allow", "GET, HEAD");
        return refused;
    }
    std::optional<std::string> path = find(id);
    if (!path) return Refused(404, "NOT_FOUND", "this node has filed no shot with that id");
    std::ifstream in(*path, std::ios::binary);
    // 404 is for an id that was not filed, 410 for one that was but whose file cannot be opened or
    // read now.
    if (!in) return Refused(410, "GONE", "the shot is no longer where the node filed it");
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    if (size < 0 || static_cast<std::uint64_t>(size) > kLargestPicture)
        return Refused(410, "GONE", "the shot cannot be read");
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.seekg(0);
    // A file that shrank after it was measured makes this read come up short and is refused, not
    // sent with zeros at its end. An empty file skips the read.
    if (size > 0 && !in.read(&bytes[0], static_cast<std::streamsize>(size)))
        return Refused(410, "GONE", "the shot cannot be read");
    std::error_code failed;
    auto written = std::filesystem::last_write_time(*path, failed);
    // The tag holds id, size and write time, so a file changed in place normally gets a new one.
    // Shot "a1" of 2048 bytes gets "a1-2048-" and the clock's tick count, which is 0 when the time
    // cannot be read.
    const std::string etag = "\"" + id + "-" + std::to_string(size) + "-" +
                             std::to_string(failed ? 0 : written.time_since_epoch().count()) + "\"";
    http::HttpResponse response;
    response.Set("ETag", etag);
    response.Set("Cache-Control", "private, max-age=3600");
    if (request.Header("If-None-Match") == etag) {
        response.status = 304;
        return response;
    }
    response.Set("Content-Type", "image/jpeg");
    response.body = std::move(bytes);
    return response;
}

ShotServer::ShotServer(ShotServerSettings settings, FindShot find)
    : settings_(std::move(settings)), find_(std::move(find)) {}

ShotServer::~ShotServer() { Stop(); }

bool ShotServer::Start(std::string* error) {
    http::EngineSettings engine;
    engine.address = settings_.address;
    engine.port = settings_.port;
    engine.tlsCert = settings_.tlsCert;
    engine.tlsKey = settings_.tlsKey;
    // A rig is a few controllers' connections, not a public site's.
    engine.maxConnections = 256;
    engine.maxPerClient = 64;
    engine.idleSeconds = 10;
    engine.requestSeconds = 20;
    engine_ = std::make_unique<http::HttpEngine>(
        engine,
        [this](http::HttpRequest request, http::Reply reply) { reply(AnswerShot(request, settings_.token, find_)); },
        [](int status, const std::string& code, const std::string& message) { return Refused(status, code, message); });
    if (!engine_->Listen(error)) {
        // Dropped so that after a failed start Port gives 0 and Stop has nothing to do.
        engine_.reset();
        return false;
    }
    engine_->Serve();
    return true;
}

int ShotServer::Port() const { return engine_ ? engine_->Port() : 0; }

// Does nothing when the server was not started or is stopped already, so the destructor may follow
// a call of Stop. The engine is released only after Finish has returned.
void ShotServer::Stop() {
    if (!engine_) return;
    engine_->BeginStop();
    engine_->Finish();
    engine_.reset();
}

}  // namespace quenby::rig::node

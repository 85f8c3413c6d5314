// The server against the host simulator, through a real HTTP client: what
// each call does to the camera, what bad input gets, and that one worker
// makes every library call.
#include "host/jpeg_picture.h"
#include "lib/host_protocol.h"
#include "tests/support/files.h"
#include "tests/support/test_world.h"
#include "tests/support/http_client.h"
#include "tests/support/raw_connection.h"
#include "common/http/http_engine.h"
#include "common/library_camera.h"
#include "web/server.h"
#include "web/thumbnail.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#endif

namespace quenby::testing {
namespace {

using Json = nlohmann::json;
using common::LibraryCamera;
using web::Server;
using web::ServerSettings;

// Waits (bounded, generously) for `done`; for things that happen on other
// threads, not for speed.
bool Eventually(const std::function<bool()>& done, int seconds = 20) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// Commands other than the state look (a ping) that the host received.
std::vector<int> Changes(const host::HostSimulator& host) {
    std::vector<int> changes;
    for (int command : Commands(host)) {
        if (command != CMD_PING) changes.push_back(command);
    }
    return changes;
}

class WebServerTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        host::ReleaseScript quick;
        quick.delayMs = 20;
        host_->SetRelease(quick);
    }
    void TearDown() override {
        if (server_) server_->Stop();
        server_.reset();
        HostTest::TearDown();
    }

    void Serve(ServerSettings settings = {}) {
        settings.port = 0;
        settings.pingIntervalMs = 100;
        if (settings.lapseDirectory == ".") settings.lapseDirectory = lapseDir_.str();
        server_ = std::make_unique<Server>(settings, camera_);
        std::string error;
        ASSERT_TRUE(server_->Start(&error)) << error;
        origin_ = "http://127.0.0.1:" + std::to_string(server_->Port());
    }

    HttpClient Client() {
        HttpClient client("127.0.0.1", server_->Port());
        client.set_read_timeout(90, 0);
        return client;
    }

    Headers Changing(Headers more = {}) {
        more.emplace("Origin", origin_);
        return more;
    }

    HttpResult Post(const std::string& path, const std::string& body, Headers headers = {}) {
        return Client().Post(path.c_str(), Changing(std::move(headers)), body, "application/json");
    }

    static Json Body(const HttpResult& result) { return Json::parse(result->body, nullptr, false); }

    LibraryCamera camera_{common::CallsButZoom()};
    ScratchDir lapseDir_;
    std::unique_ptr<Server> server_;
    std::string origin_;
};

TEST_F(WebServerTest, ShootAnswersWithItsPictureAndServesItById) {
    Serve();
    auto shot = Post("/api/shoot", "{}");
    ASSERT_TRUE(shot);
    ASSERT_EQ(shot->status, 200) << shot->body;
    Json json = Body(shot);
    EXPECT_EQ(json["result"], 0);
    EXPECT_EQ(json["code"], "REMOTE_OK");
    std::string path = json["path"];
    EXPECT_EQ(std::filesystem::path(path).parent_path(), pictures_.path());
    EXPECT_TRUE(IsJpeg(path));
    EXPECT_EQ(json["picture"]["path"], path);

    auto file = Client().Get(json["picture"]["url"].get<std::string>().c_str());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200);
    EXPECT_EQ(file->get_header_value("Content-Type"), "image/jpeg");
    EXPECT_EQ(file->body, ReadFile(path));

    auto list = Client().Get("/api/pictures");
    ASSERT_TRUE(list);
    Json pictures = Body(list)["pictures"];
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0]["id"], json["picture"]["id"]);
    EXPECT_EQ(Changes(*host_), (std::vector<int>{CMD_RELEASE}));
}

// However many clients shoot at once, each answer names the picture its
// own release saved, and no two answers share one.
TEST_F(WebServerTest, ConcurrentShootsEachGetTheirOwnPicture) {
    Serve();
    constexpr int kClients = 8;
    std::vector<Json> answers(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([this, i, &answers] {
            auto shot = Post("/api/shoot", "");
            if (shot) answers[i] = Body(shot);
        });
    }
    for (std::thread& client : clients) client.join();
    std::set<std::string> paths;
    std::set<std::string> ids;
    for (const Json& answer : answers) {
        ASSERT_EQ(answer.value("code", ""), "REMOTE_OK") << answer.dump();
        std::string path = answer["path"];
        paths.insert(path);
        ids.insert(answer["picture"]["id"].get<std::string>());
        auto file = Client().Get(answer["picture"]["url"].get<std::string>().c_str());
        ASSERT_TRUE(file);
        EXPECT_EQ(file->body, ReadFile(path)) << path;
    }
    EXPECT_EQ(paths.size(), static_cast<std::size_t>(kClients));
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kClients));
    EXPECT_EQ(host_->PicturesSaved(), kClients);
}

// While a release is under way, shoots wait their turn; past what may
// wait, they are answered busy at once, and every one that waited is
// answered with its own picture in the end.
TEST_F(WebServerTest, ShootsPastTheQueueAreAnsweredBusy) {
    host::ReleaseScript manual;
    manual.manual = true;
    host_->SetRelease(manual);
    Serve();
    constexpr int kClients = 48;
    std::vector<Json> answers(kClients);
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([this, i, &answers, &answered] {
            auto shot = Post("/api/shoot", "{}");
            answers[i] = shot ? Body(shot) : Json{{"code", "no answer: " + ToString(shot.error())}};
            ++answered;
        });
    }
    // Some are turned away while the first release still waits.
    ASSERT_TRUE(Eventually([&] { return answered.load() > 0; }));
    EXPECT_EQ(host_->PicturesSaved(), 0);
    while (answered.load() < kClients) {
        host_->CompleteRelease();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (std::thread& client : clients) client.join();
    std::set<std::string> paths;
    int busy = 0;
    for (const Json& answer : answers) {
        if (answer.value("code", "") == "REMOTE_BUSY") {
            ++busy;
            EXPECT_EQ(answer["result"], REMOTE_BUSY);
            continue;
        }
        EXPECT_EQ(answer.value("code", ""), "REMOTE_OK") << answer.dump();
        if (answer.contains("path")) paths.insert(answer["path"].get<std::string>());
    }
    EXPECT_GT(busy, 0);
    EXPECT_EQ(paths.size(), static_cast<std::size_t>(kClients - busy));
    EXPECT_EQ(host_->PicturesSaved(), kClients - busy);
}

TEST_F(WebServerTest, SettingsGoInTheOrderOfQuenbySet) {
    Serve();
    Json body{{"output_dir", lapseDir_.str()}, {"comment", "hello"}, {"aperture", 3}, {"shutter", 5}};
    auto set = Post("/api/settings", body.dump());
    ASSERT_TRUE(set);
    ASSERT_EQ(set->status, 200) << set->body;
    Json json = Body(set);
    EXPECT_EQ(json["applied"], Json::array({"shutter", "aperture", "comment", "output-dir"}));
    EXPECT_TRUE(json["failed"].is_null());
    EXPECT_EQ(Changes(*host_),
              (std::vector<int>{CMD_SET_SHUTTER, CMD_SET_APERTURE, CMD_SET_COMMENT, CMD_SET_OUTPUT_PATH}));
    std::vector<host::ReceivedCommand> received = host_->Received();
    bool sawComment = false;
    for (const auto& command : received) {
        if (command.command == CMD_SET_COMMENT) sawComment = command.text == "hello";
    }
    EXPECT_TRUE(sawComment);
}

TEST_F(WebServerTest, SettingsStopAtTheFirstRefusal) {
    host_->SetReply(CMD_SET_APERTURE, HOST_READY);
    Serve();
    auto set = Post("/api/settings", R"({"shutter":1,"aperture":2,"comment":"not sent"})");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->status, 422) << set->body;
    Json json = Body(set);
    EXPECT_EQ(json["code"], "REMOTE_FAILED");
    EXPECT_EQ(json["result"], REMOTE_FAILED);
    EXPECT_EQ(json["applied"], Json::array({"shutter"}));
    EXPECT_EQ(json["failed"], "aperture");
    EXPECT_EQ(json["message"], "cannot set the aperture: the host refused it");
    EXPECT_EQ(Changes(*host_), (std::vector<int>{CMD_SET_SHUTTER, CMD_SET_APERTURE}));
}

// A refusal reads as it does in quenby set: one that names its setting
// stands alone.
TEST_F(WebServerTest, RefusalsReadAsInQuenby) {
    Serve();
    struct Case {
        std::string body, failed, message;
    };
    const Case cases[] = {
        {Json{{"comment", std::string(256, 'c')}}.dump(), "comment", "the comment is longer than 255 bytes"},
        {Json{{"output_dir", std::string(300, 'd')}}.dump(), "output-dir",
         "the output directory is longer than 260 bytes (300)"},
    };
    for (const Case& c : cases) {
        auto set = Post("/api/settings", c.body);
        ASSERT_TRUE(set);
        EXPECT_EQ(Body(set)["failed"], c.failed);
        EXPECT_EQ(Body(set)["message"], c.message);
    }
    host_->SetReply(CMD_SET_OUTPUT_PATH, HOST_READY);
    auto refused = Post("/api/settings", Json{{"output_dir", "/somewhere"}}.dump());
    ASSERT_TRUE(refused);
    EXPECT_EQ(Body(refused)["message"], "the host refused the output directory");
}

TEST_F(WebServerTest, OutputDirIsTheHosts) {
    Serve();
    auto got = Client().Get("/api/output-dir");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(Body(got)["directory"], pictures_.str());
}

// Names the host reports are bytes; JSON strings are Unicode. As in
// quenby --json, a name that is not UTF-8 comes with its exact bytes, and
// the picture is still served by id.
TEST_F(WebServerTest, NamesThatAreNotUtf8KeepTheirBytes) {
    const std::string folder = pictures_.str() + "/caf\xE9";
#ifdef _WIN32
    // The host's names are in the ANSI code page; std::filesystem would
    // read these bytes as UTF-8 and make another folder.
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
#else
    ASSERT_TRUE(std::filesystem::create_directory(folder));
#endif
    ASSERT_EQ(::SetOutputPath(folder.c_str()), REMOTE_OK);
    Serve();
    std::string hex;
    for (unsigned char c : folder) {
        static const char kDigits[] = "0123456789abcdef";
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    auto dir = Client().Get("/api/output-dir");
    ASSERT_TRUE(dir);
    ASSERT_EQ(dir->status, 200) << dir->body;
    EXPECT_EQ(Body(dir)["directory"], pictures_.str() + "/caf\xEF\xBF\xBD");
    EXPECT_EQ(Body(dir)["directory_bytes"], hex);

    auto shot = Post("/api/shoot", "{}");
    ASSERT_TRUE(shot);
    ASSERT_EQ(shot->status, 200) << shot->body;
    Json json = Body(shot);
    const std::string bytes = json["path_bytes"];
    EXPECT_EQ(bytes.substr(0, hex.size()), hex);
    EXPECT_EQ(json["picture"]["path_bytes"], bytes);
    auto file = Client().Get(json["picture"]["url"].get<std::string>().c_str());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200);
    EXPECT_FALSE(file->body.empty());

    // Fields come in quenby's order: the result first.
    EXPECT_EQ(shot->body.rfind("{\"result\":0,\"code\":\"REMOTE_OK\",", 0), 0u) << shot->body;
}

// Every kind of bad request: a clear 4xx, a JSON body naming what was
// wrong, and nothing sent to the camera.
TEST_F(WebServerTest, BadInputGetsAClear4xxAndLeavesTheCameraAlone) {
    Serve();
    const std::string port = std::to_string(server_->Port());
    struct Case {
        const char* what;
        std::string method, path, body, type;
        Headers headers;  // besides Origin, for changes
        int status;
        std::string code;
    };
    const std::string longComment(256, 'c');
    std::string wideComment;
    for (int i = 0; i < 128; ++i) wideComment += "\xC3\xA9";  // 128 characters, 256 bytes
    const std::string longDir(261, 'd');
    const std::vector<Case> cases = {
        {"bad JSON", "POST", "/api/settings", "{", "application/json", {}, 400, "BAD_JSON"},
        {"not an object", "POST", "/api/settings", "[1]", "application/json", {}, 400, "BAD_JSON"},
        {"not JSON at all", "POST", "/api/settings", "shutter=1", "application/x-www-form-urlencoded", {}, 415,
         "UNSUPPORTED_MEDIA_TYPE"},
        {"no setting", "POST", "/api/settings", "{}", "application/json", {}, 400, "BAD_REQUEST"},
        {"unknown setting", "POST", "/api/settings", R"({"iso":100})", "application/json", {}, 400, "BAD_REQUEST"},
        {"negative step", "POST", "/api/settings", R"({"shutter":-1})", "application/json", {}, 400, "BAD_REQUEST"},
        {"step as text", "POST", "/api/settings", R"({"shutter":"3"})", "application/json", {}, 400, "BAD_REQUEST"},
        {"step too large", "POST", "/api/settings", R"({"aperture":2147483648})", "application/json", {}, 400,
         "BAD_REQUEST"},
        {"fractional step", "POST", "/api/settings", R"({"aperture":1.5})", "application/json", {}, 400,
         "BAD_REQUEST"},
        {"comment too long", "POST", "/api/settings", Json{{"shutter", 1}, {"comment", longComment}}.dump(),
         "application/json", {}, 422, "REMOTE_COMMENT_TOO_LONG"},
        {"comment too long in bytes", "POST", "/api/settings", Json{{"comment", wideComment}}.dump(),
         "application/json", {}, 422, "REMOTE_COMMENT_TOO_LONG"},
        {"comment with NUL", "POST", "/api/settings", R"({"comment":"a\u0000b"})", "application/json", {}, 400,
         "BAD_REQUEST"},
        {"directory too long", "POST", "/api/settings", Json{{"output_dir", longDir}}.dump(), "application/json",
         {}, 422, "REMOTE_PATH_REFUSED"},
        {"body too large", "POST", "/api/settings", std::string(20000, ' '), "application/json", {}, 413,
         "TOO_LARGE"},
        {"shoot timeout 0", "POST", "/api/shoot", R"({"timeout":0})", "application/json", {}, 400, "BAD_REQUEST"},
        {"shoot timeout 61", "POST", "/api/shoot", R"({"timeout":61})", "application/json", {}, 400,
         "BAD_REQUEST"},
        {"shoot as a form", "POST", "/api/shoot", "a=b", "text/plain", {}, 415, "UNSUPPORTED_MEDIA_TYPE"},
        {"no Origin", "POST", "/api/shoot", "{}", "application/json", {{"Origin", ""}}, 403, "BAD_ORIGIN"},
        {"other Origin", "POST", "/api/shoot", "{}", "application/json", {{"Origin", "http://evil.example"}}, 403,
         "BAD_ORIGIN"},
        {"rebound Host", "POST", "/api/shoot", "{}", "application/json",
         {{"Host", "evil.example:" + port}, {"Origin", "http://evil.example:" + port}}, 421, "BAD_HOST"},
        {"rebound Host, read", "GET", "/api/output-dir", "", "", {{"Host", "evil.example:" + port}}, 421,
         "BAD_HOST"},
        {"rebound Host, page", "GET", "/", "", "", {{"Host", "evil.example:" + port}}, 421, "BAD_HOST"},
        {"unknown picture", "GET", "/api/pictures/999", "", "", {}, 404, "NOT_FOUND"},
        {"picture 0", "GET", "/api/pictures/0", "", "", {}, 404, "NOT_FOUND"},
        {"huge picture id", "GET", "/api/pictures/99999999999999999999999", "", "", {}, 404, "NOT_FOUND"},
        {"negative picture id", "GET", "/api/pictures/-1", "", "", {}, 404, "NOT_FOUND"},
        {"traversal", "GET", "/api/pictures/../../../etc/passwd", "", "", {}, 404, "NOT_FOUND"},
        {"encoded traversal", "GET", "/api/pictures/%2e%2e%2f%2e%2e%2fetc%2fpasswd", "", "", {}, 404, "NOT_FOUND"},
        {"id and more", "GET", "/api/pictures/1/../../x", "", "", {}, 404, "NOT_FOUND"},
        {"absolute path as id", "GET", "/api/pictures//etc/passwd", "", "", {}, 404, "NOT_FOUND"},
        {"unknown path", "GET", "/etc/passwd", "", "", {}, 404, "NOT_FOUND"},
        {"lapse without every", "POST", "/api/lapse", R"({"frames":2})", "application/json", {}, 400,
         "BAD_REQUEST"},
        {"lapse every 0", "POST", "/api/lapse", R"({"every":0,"frames":2})", "application/json", {}, 400,
         "BAD_REQUEST"},
        {"lapse absolute name", "POST", "/api/lapse", R"({"every":1,"frames":2,"name":"/tmp/%n.jpg"})",
         "application/json", {}, 400, "BAD_REQUEST"},
        {"lapse name above", "POST", "/api/lapse", R"({"every":1,"frames":2,"name":"a/../../%n.jpg"})",
         "application/json", {}, 400, "BAD_REQUEST"},
        {"lapse bad until", "POST", "/api/lapse", R"({"every":1,"until":"25:99"})", "application/json", {}, 400,
         "BAD_REQUEST"},
        {"lapse frames and until", "POST", "/api/lapse", R"({"every":1,"frames":2,"until":"12:00"})",
         "application/json", {}, 400, "BAD_REQUEST"},
        {"lapse every below 0.1 s", "POST", "/api/lapse", R"({"every":0.05,"frames":2})", "application/json", {},
         400, "BAD_REQUEST"},
        {"lapse unknown name field", "POST", "/api/lapse", R"({"every":1,"frames":2,"name":"%Q.jpg"})",
         "application/json", {}, 400, "BAD_REQUEST"},
        {"no lapse to stop", "DELETE", "/api/lapse", "", "", {}, 409, "NO_LAPSE"},
    };
    for (const Case& c : cases) {
        Headers headers = c.headers;
        if (c.method != "GET" && headers.find("Origin") == headers.end()) headers.emplace("Origin", origin_);
        for (auto it = headers.begin(); it != headers.end();) {
            it = it->first == "Origin" && it->second.empty() ? headers.erase(it) : std::next(it);
        }
        HttpClient client = Client();
        HttpResult result = c.method == "GET"    ? client.Get(c.path.c_str(), headers)
                                 : c.method == "POST" ? client.Post(c.path.c_str(), headers, c.body, c.type.c_str())
                                                      : client.Delete(c.path.c_str(), headers);
        ASSERT_TRUE(result) << c.what;
        EXPECT_EQ(result->status, c.status) << c.what << ": " << result->body;
        Json json = Body(result);
        EXPECT_EQ(json.value("code", ""), c.code) << c.what << ": " << result->body;
        EXPECT_FALSE(json.value("message", "").empty()) << c.what;
    }
    EXPECT_EQ(Changes(*host_), std::vector<int>{}) << "a bad request reached the camera";
    EXPECT_EQ(host_->PicturesSaved(), 0);
    // ... and the server still serves.
    auto shot = Post("/api/shoot", "{}");
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->status, 200);
}

TEST_F(WebServerTest, TokenIsNeededForTheApiNotForThePage) {
    ServerSettings settings;
    settings.token = "0123456789abcdef0123456789abcdef";
    Serve(settings);
    HttpClient client = Client();
    auto none = client.Get("/api/status");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 401);
    EXPECT_EQ(Body(none)["code"], "NO_TOKEN");
    auto wrong = client.Get("/api/status", {{"X-Quenby-Token", "0123456789abcdef0123456789abcdeF"}});
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);
    EXPECT_EQ(Body(wrong)["code"], "WRONG_TOKEN");
    auto shootWithout = Post("/api/shoot", "{}");
    ASSERT_TRUE(shootWithout);
    EXPECT_EQ(shootWithout->status, 401);
    auto right = client.Get("/api/status", {{"X-Quenby-Token", settings.token}});
    ASSERT_TRUE(right);
    EXPECT_EQ(right->status, 200);
    auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<button id=\"shoot\""), std::string::npos);
    EXPECT_EQ(host_->PicturesSaved(), 0);
}

TEST_F(WebServerTest, OnlyLoopbackGoesWithoutToken) {
    ServerSettings settings;
    settings.address = "0.0.0.0";
    settings.port = 0;
    Server server(settings, camera_);
    std::string error;
    EXPECT_FALSE(server.Start(&error));
    EXPECT_NE(error.find("needs a token"), std::string::npos) << error;
}

// An event stream, read on a thread of its own into a string.
class EventReader {
public:
    EventReader(int port) : client_("127.0.0.1", port) {
        client_.set_read_timeout(60, 0);
        thread_ = std::thread([this] {
            client_.Get("/api/events", [this](const char* data, std::size_t length) {
                std::lock_guard<std::mutex> lock(mutex_);
                text_.append(data, length);
                return !stop_;
            });
        });
    }
    ~EventReader() {
        Stop();
        thread_.join();
    }
    // Ends the stream without waiting for it. Under Wine a read under way
    // is not woken by the socket's shutdown, only by the stream's next
    // line: readers told all at once end together, not one after another.
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_) return;
            stop_ = true;
        }
        client_.stop();
    }
    std::string Text() {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

private:
    HttpClient client_;
    std::mutex mutex_;
    std::string text_;
    bool stop_ = false;
    std::thread thread_;
};

TEST_F(WebServerTest, EventsTellStateAndNewPictures) {
    Serve();
    EventReader events(server_->Port());
    ASSERT_TRUE(Eventually([&] { return events.Text().find("\"state\":\"running\"") != std::string::npos; }))
        << events.Text();
    auto shot = Post("/api/shoot", "{}");
    ASSERT_TRUE(shot);
    std::string id = Body(shot)["picture"]["id"].get<std::string>();
    ASSERT_TRUE(Eventually([&] {
        return events.Text().find("event: picture\ndata: {\"id\":\"" + id + "\"") != std::string::npos;
    })) << events.Text();

    const std::size_t seen = events.Text().size();
    host_->Stop();
    ASSERT_TRUE(Eventually([&] {
        return events.Text().find("\"state\":\"not running\"", seen) != std::string::npos;
    })) << events.Text();
    auto status = Client().Get("/api/status");
    ASSERT_TRUE(status);
    EXPECT_EQ(Body(status)["state"], "not running");
    EXPECT_EQ(Body(status)["code"], "REMOTE_NOT_RUNNING");
    auto refused = Post("/api/shoot", "{}");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(Body(refused)["code"], "REMOTE_NOT_RUNNING");
    EXPECT_EQ(Body(refused)["result"], REMOTE_NOT_RUNNING);
}

// A host that is slow to answer its first ping: the state a client is told
// must be one the server has seen, never a default.
class SlowFirstPingCamera final : public common::RemoteCamera {
public:
    RemoteResult Ping() override {
        if (!pinged_.exchange(true)) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return camera_.Ping();
    }
    RemoteResult ReleaseShutter(int32_t timeout, char* buffer, int32_t length) override {
        return camera_.ReleaseShutter(timeout, buffer, length);
    }
    RemoteResult SetShutterAperture(int32_t s, int32_t a) override { return camera_.SetShutterAperture(s, a); }
    RemoteResult SetComment(const char* comment) override { return camera_.SetComment(comment); }
    RemoteResult SetOutputPath(const char* path) override { return camera_.SetOutputPath(path); }
    RemoteResult GetOutputPath(char* buffer, int32_t length) override { return camera_.GetOutputPath(buffer, length); }
    RemoteResult SetZoomPosition(int32_t position) override { return camera_.SetZoomPosition(position); }

private:
    LibraryCamera camera_{common::CallsButZoom()};
    std::atomic<bool> pinged_{false};
};

TEST_F(WebServerTest, TheFirstAnswersTellTheStateTheHostIsIn) {
    SlowFirstPingCamera camera;
    ServerSettings settings;
    settings.port = 0;
    settings.pingIntervalMs = 60000;
    settings.lapseDirectory = lapseDir_.str();
    server_ = std::make_unique<Server>(settings, camera);
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
    auto status = Client().Get("/api/status");
    ASSERT_TRUE(status);
    EXPECT_EQ(Body(status)["state"], "running") << status->body;
    EventReader events(server_->Port());
    ASSERT_TRUE(Eventually([&] { return events.Text().find("event: state") != std::string::npos; }));
    EXPECT_EQ(events.Text().find("not running"), std::string::npos) << events.Text();
    events.Stop();
    server_->Stop();  // before the camera it uses goes
    server_.reset();
}

TEST_F(WebServerTest, EventStreamsAreLimited) {
    ServerSettings settings;
    settings.maxStreams = 2;
    settings.maxConnections = 16;
    Serve(settings);
    EventReader first(server_->Port()), second(server_->Port());
    ASSERT_TRUE(Eventually([&] { return server_->Streams() == 2; }));
    auto third = Client().Get("/api/events");
    ASSERT_TRUE(third);
    EXPECT_EQ(third->status, 503);
    EXPECT_EQ(Body(third)["code"], "TOO_MANY_STREAMS");
    first.Stop();
    second.Stop();
}

// Connections that come together each get a thread while there are
// threads to give: none waits behind a stream that never ends.
TEST_F(WebServerTest, ABurstOfStreamsIsServedAtOnce) {
    ServerSettings settings;
    settings.maxStreams = 40;
    settings.maxConnections = 64;
    Serve(settings);
    std::vector<std::unique_ptr<EventReader>> readers;
    for (int i = 0; i < 30; ++i) readers.push_back(std::make_unique<EventReader>(server_->Port()));
    EXPECT_TRUE(Eventually([&] { return server_->Streams() == 30; })) << server_->Streams();
    auto status = Client().Get("/api/status");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 200);
    for (auto& reader : readers) reader->Stop();
}

// Clients that open connections and send nothing, or half a request, hold
// a connection each until the idle limit: a shoot still gets through.
TEST_F(WebServerTest, SilentClientsDoNotStopAShoot) {
    ServerSettings settings;
    settings.maxConnections = 16;
    settings.maxStreams = 4;
    settings.idleSeconds = 1;
    Serve(settings);
    std::vector<std::thread> stalled;
    for (int i = 0; i < 40; ++i) {
        stalled.emplace_back([this] {
            // A request whose body never comes: the server waits for it
            // until the idle limit.
            HttpClient client("127.0.0.1", server_->Port());
            client.set_read_timeout(30, 0);
            client.Post("/api/settings", {{"Origin", origin_}, {"Content-Length", "100"}}, "", "application/json");
        });
    }
    // Well within what a connection may wait in the pool, far short of a
    // connection held without limit.
    HttpClient shooter("127.0.0.1", server_->Port());
    shooter.set_read_timeout(15, 0);
    auto shot = shooter.Post("/api/shoot", Changing(), "{}", "application/json");
    for (std::thread& thread : stalled) thread.join();
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->status, 200);
    EXPECT_EQ(Changes(*host_), (std::vector<int>{CMD_RELEASE}));
}

// The status line's number and the body's code of a raw answer.
std::pair<int, std::string> StatusAndCode(const std::string& answer) {
    int status = 0;
    if (answer.rfind("HTTP/1.1 ", 0) == 0) status = std::atoi(answer.c_str() + 9);
    std::size_t body = answer.find("\r\n\r\n");
    Json json = body == std::string::npos ? Json() : Json::parse(answer.substr(body + 4), nullptr, false);
    return {status, json.is_object() ? json.value("code", "") : ""};
}

// Heads the library alone would read without end, or refuse in its own
// words: each is answered and closed, and the server goes on serving.
TEST_F(WebServerTest, OversizedHeadsAreRefused) {
    Serve();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server_->Port()) + "\r\n";
    std::string manyHeaders;
    for (int i = 0; i < 20000; ++i) manyHeaders += "X-Pad-" + std::to_string(i) + ": 0123456789\r\n";
    std::string nearlyTooMany;
    while (nearlyTooMany.size() < http::kMaxRequestHead - 8192) nearlyTooMany += "X-Pad: " + std::string(4000, 'p') + "\r\n";
    struct Case {
        const char* what;
        std::string request;
        int status;
        std::string code;
    };
    const std::vector<Case> cases = {
        {"20,000 short headers", "GET /api/status HTTP/1.1\r\n" + host + manyHeaders + "\r\n", 431, "TOO_LARGE"},
        {"a first line that never ends", "GET /" + std::string(200000, 'a'), 431, "TOO_LARGE"},
        {"a header line that never ends", "GET /api/status HTTP/1.1\r\n" + host + "X-Long: " + std::string(200000, 'l'),
         431, "TOO_LARGE"},
        {"one header over 8 KiB", "GET /api/status HTTP/1.1\r\n" + host + "X-Big: " + std::string(9000, 'b') + "\r\n\r\n",
         400, "BAD_REQUEST"},
        {"an address over 8 KiB", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 414,
         "TOO_LARGE"},
        {"a head just within the limit", "GET /api/status HTTP/1.1\r\n" + host + nearlyTooMany + "Connection: close\r\n\r\n",
         200, "REMOTE_OK"},
    };
    for (const Case& c : cases) {
        RawConnection connection(server_->Port());
        ASSERT_TRUE(connection.Open()) << c.what;
        connection.Send(c.request);  // the server may stop reading part-way
        auto [status, code] = StatusAndCode(connection.Receive(30, /*one=*/true));
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(code, c.code) << c.what;
    }
    EXPECT_EQ(Changes(*host_), std::vector<int>{});
    auto shot = Post("/api/shoot", "{}");
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->status, 200);
}

// Bodies the library alone would read without end (chunked, without a
// length, or longer than said) are cut at the body limit with 413; a body
// the answer did not need is read past, never taken for the next request.
TEST_F(WebServerTest, BodiesAreBoundedAndNeverReadAsTheNextRequest) {
    Serve();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server_->Port()) + "\r\n";
    const std::string post = "POST /api/settings HTTP/1.1\r\n" + host + "Origin: " + origin_ +
                             "\r\nContent-Type: application/json\r\n";
    std::string chunks;
    for (int i = 0; i < 256; ++i) chunks += "1000\r\n" + std::string(4096, ' ') + "\r\n";
    const std::string status = "GET /api/status HTTP/1.1\r\n" + host + "\r\n";
    struct Case {
        const char* what;
        std::string request;
        int status;
        std::string code;
        bool kept;  // the connection serves a next request
    };
    const std::vector<Case> cases = {
        {"1 MiB in chunks", post + "Transfer-Encoding: chunked\r\n\r\n" + chunks, 413, "TOO_LARGE", false},
        {"a chunk size without end", post + "Transfer-Encoding: chunked\r\n\r\n1;" + std::string(1 << 20, 'x'), 413,
         "TOO_LARGE", false},
        // A request without a length or chunks has no body: its settings are
        // empty, and what follows is never read (HTTP/1.0 ends with the answer).
        {"1 MiB without a length", "POST /api/settings HTTP/1.0\r\n" + host + "Origin: " + origin_ +
                                       "\r\nContent-Type: application/json\r\n\r\n" + std::string(1 << 20, ' '),
         400, "BAD_JSON", false},
        {"a length of 10 GB", post + "Content-Length: 10000000000\r\n\r\n" + std::string(1 << 20, ' '), 413,
         "TOO_LARGE", false},
        {"a change refused before its body is read",
         "POST /api/shoot HTTP/1.1\r\n" + host + "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}", 403,
         "BAD_ORIGIN", true},
        {"a read with a body", "GET /api/status HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello", 200,
         "REMOTE_OK", true},
        {"20 KiB in chunks", post + "Transfer-Encoding: chunked\r\n\r\n5000\r\n" + std::string(0x5000, ' ') +
                                 "\r\n0\r\n\r\n",
         413, "TOO_LARGE", false},
        // Answered from the head, before the body is read: what follows is
        // the body, not a request, though it reads like one.
        {"a long address with a request for a body",
         "POST /" + std::string(9000, 'a') + " HTTP/1.1\r\n" + host + "Content-Length: " + std::to_string(status.size()) +
             "\r\n\r\n" + status,
         414, "TOO_LARGE", false},
        // A Range that cannot be read is ignored (the status has none to
        // serve anyway); the body that reads like a request is read past.
        {"a bad Range with a request for a body",
         "GET /api/status HTTP/1.1\r\n" + host + "Range: bytes=x\r\nContent-Length: " + std::to_string(status.size()) +
             "\r\n\r\n" + status,
         200, "REMOTE_OK", true},
        {"a chunked change", post + "Transfer-Encoding: chunked\r\n\r\n15\r\n{\"comment\":\"chunked\"}\r\n0\r\n\r\n",
         200, "REMOTE_OK", false},
        {"a chunked change refused before its body is read",
         "POST /api/shoot HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 403,
         "BAD_ORIGIN", false},
    };
    for (const Case& c : cases) {
        RawConnection connection(server_->Port());
        ASSERT_TRUE(connection.Open()) << c.what;
        connection.Send(c.request);  // the server may stop reading part-way
        std::string first = connection.Receive(30, /*one=*/true);
        auto [answered, code] = StatusAndCode(first);
        EXPECT_EQ(answered, c.status) << c.what;
        EXPECT_EQ(code, c.code) << c.what;
        // A connection that ends with the answer says so in it.
        bool saysClose = first.find("\r\nConnection: close\r\n") < first.find("\r\n\r\n");
        EXPECT_EQ(saysClose, !c.kept) << c.what << ": " << first.substr(0, first.find("\r\n\r\n"));
        // The next request on the connection: answered as itself, or the
        // connection closed; never the rest of the last one read as a request.
        connection.Send(status);
        std::string next = connection.Receive(30, /*one=*/true);
        if (c.kept) {
            EXPECT_EQ(StatusAndCode(next).first, 200) << c.what << ": " << next.substr(0, 200);
        } else {
            EXPECT_EQ(next, "") << c.what;
        }
    }
    // Only the one whole change reached the host.
    EXPECT_EQ(Changes(*host_), std::vector<int>{CMD_SET_COMMENT});
}

// A request trickled a byte at a time, each within the idle limit, is cut
// off at twice that limit from its first byte; a stop does not wait for it.
TEST_F(WebServerTest, TrickledRequestsDoNotHoldAConnectionOrAStop) {
    for (bool stop : {false, true}) {
        ServerSettings settings;
        settings.idleSeconds = stop ? 20 : 1;
        Serve(settings);
        RawConnection connection(server_->Port());
        ASSERT_TRUE(connection.Open());
        std::atomic<bool> trickling{true};
        std::thread trickler([&] {
            std::string head = "GET /api/status HTTP/1.1\r\nX-Slow: ";
            connection.Send(head);
            // 60 s of a byte each 200 ms unless the server closes first.
            for (int i = 0; i < 300 && connection.Send("s"); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            trickling = false;
        });
        if (stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            server_->Stop();
            EXPECT_TRUE(trickling) << "the stop waited for the client to give up";
        } else {
            EXPECT_TRUE(connection.ClosedWithin(30)) << "a trickled request held its connection";
        }
        EXPECT_TRUE(connection.ClosedWithin(30));
        trickler.join();
        server_.reset();
    }
}

// A stop ends an answer under way to a client that reads nothing, rather
// than wait out the write timeout (20 s here) send by send.
TEST_F(WebServerTest, AStopEndsAnAnswerUnderWay) {
    ServerSettings settings;
    settings.idleSeconds = 20;
    Serve(settings);
    auto shot = Post("/api/shoot", "{}");
    ASSERT_TRUE(shot);
    ASSERT_EQ(shot->status, 200);
    {
        // Far more than the sockets between us hold.
        std::ofstream big(Body(shot)["path"].get<std::string>(), std::ios::binary | std::ios::trunc);
        big << std::string(48 << 20, '\xff');
    }
    RawConnection reader(server_->Port());
    ASSERT_TRUE(reader.Open());
    ASSERT_TRUE(reader.Send("GET " + Body(shot)["picture"]["url"].get<std::string>() +
                            " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->Port()) + "\r\n\r\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the answer fills what the sockets hold
    auto stopped = std::async(std::launch::async, [this] { server_->Stop(); });
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the stop waited for the write timeout";
    stopped.wait();
}

// Requests sent back to back on one connection are each answered: what the
// server read ahead of the first is not lost.
TEST_F(WebServerTest, RequestsSentBackToBackAreEachAnswered) {
    Serve();
    const std::string head = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->Port()) + "\r\n";
    RawConnection connection(server_->Port());
    ASSERT_TRUE(connection.Open());
    ASSERT_TRUE(connection.Send(head + "\r\n" + head + "\r\n" + head + "Connection: close\r\n\r\n"));
    std::string answers = connection.Receive(30);
    std::size_t answered = 0;
    for (std::size_t at = answers.find("HTTP/1.1 200 "); at != std::string::npos; at = answers.find("HTTP/1.1 200 ", at + 1)) {
        ++answered;
    }
    EXPECT_EQ(answered, 3u) << answers;
}

// Each idle connection holds its place until the idle limit; the shoot
// asked for after a thousand of them still succeeds.
TEST_F(WebServerTest, AThousandIdleConnectionsDoNotStopAShoot) {
    constexpr int kIdle = 1000;
#ifndef _WIN32
    // The idle ends live above descriptor 2048, leaving the server the
    // numbers it would have on its own.
    constexpr int kLowest = 2048;
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < kLowest + kIdle + 64) {
        GTEST_SKIP() << "SKIPPED: the descriptor limit (" << limit.rlim_max << ") is below " << kLowest + kIdle + 64;
    }
    rlim_t saved = limit.rlim_cur;
    limit.rlim_cur = kLowest + kIdle + 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
#else
    constexpr int kLowest = 0;
#endif
    ServerSettings settings;
    settings.idleSeconds = 1;
    Serve(settings);
    std::vector<RawConnection> idle;
    idle.reserve(kIdle);
    for (int i = 0; i < kIdle; ++i) {
        idle.emplace_back(server_->Port(), /*wait=*/false, kLowest);
        ASSERT_TRUE(idle.back().Open()) << "connection " << i;
    }
    HttpClient shooter("127.0.0.1", server_->Port());
    shooter.set_connection_timeout(60, 0);
    shooter.set_read_timeout(60, 0);
    auto shot = shooter.Post("/api/shoot", Changing(), "{}", "application/json");
    ASSERT_TRUE(shot) << ToString(shot.error());
    EXPECT_EQ(shot->status, 200);
    EXPECT_EQ(Changes(*host_), (std::vector<int>{CMD_RELEASE}));
    // ... and the idle ones were closed, not kept.
    EXPECT_TRUE(idle.front().ClosedWithin(10));
    idle.clear();
#ifndef _WIN32
    limit.rlim_cur = saved;
    setrlimit(RLIMIT_NOFILE, &limit);
#endif
}

TEST_F(WebServerTest, LapseFilesItsFramesThroughTheEngine) {
    Serve();
    EventReader events(server_->Port());
    auto started = Post("/api/lapse", R"({"every":0.7,"frames":2,"name":"run/frame-%04n.jpg"})");
    ASSERT_TRUE(started);
    ASSERT_EQ(started->status, 200) << started->body;
    auto again = Post("/api/lapse", R"({"every":1,"frames":2})");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 409);
    EXPECT_EQ(Body(again)["code"], "LAPSE_RUNNING");
    ASSERT_TRUE(Eventually([&] {
        auto status = Client().Get("/api/status");
        return status && !Body(status)["lapse"]["running"].get<bool>();
    }));
    auto status = Client().Get("/api/status");
    EXPECT_EQ(Body(status)["lapse"]["exit_status"], 0) << status->body;
    EXPECT_EQ(Body(status)["lapse"]["frame"], 2) << status->body;
    for (const char* name : {"run/frame-0001.jpg", "run/frame-0002.jpg"}) {
        EXPECT_TRUE(IsJpeg(lapseDir_.path() / name)) << name;
    }
    EXPECT_NE(events.Text().find("event: lapse"), std::string::npos);
    EXPECT_EQ(Changes(*host_), (std::vector<int>{CMD_RELEASE, CMD_RELEASE}));
}

// The data of each event of `name` on a stream, in turn.
std::vector<Json> EventData(const std::string& stream, const std::string& name) {
    std::vector<Json> data;
    const std::string head = "event: " + name + "\ndata: ";
    for (std::size_t at = stream.find(head); at != std::string::npos; at = stream.find(head, at + 1)) {
        std::size_t start = at + head.size();
        data.push_back(Json::parse(stream.substr(start, stream.find('\n', start) - start), nullptr, false));
    }
    return data;
}

// The frame a lapse's progress names is the engine's own, never read out of
// its line: here the summary names a folder "frame 9", and the path of each
// frame's line holds it too.
TEST_F(WebServerTest, LapseProgressCarriesTheFrameOfEachEvent) {
    Serve();
    EventReader events(server_->Port());
    // Subscribed once its first event has come: no line of the run is missed.
    ASSERT_TRUE(Eventually([&] { return events.Text().find("event: state") != std::string::npos; }));
    auto started = Post("/api/lapse", R"({"every":0.7,"frames":2,"name":"frame 9/%04n.jpg"})");
    ASSERT_TRUE(started);
    ASSERT_EQ(started->status, 200) << started->body;
    ASSERT_TRUE(Eventually([&] {
        auto status = Client().Get("/api/status");
        return status && !Body(status)["lapse"]["running"].get<bool>();
    }));
    auto status = Client().Get("/api/status");
    ASSERT_TRUE(status);
    Json lapse = Body(status)["lapse"];
    EXPECT_EQ(lapse["exit_status"], 0) << status->body;
    EXPECT_EQ(lapse["frame"], 2) << status->body;
    const std::string summary = lapse["line"];
    EXPECT_EQ(summary.rfind("quenby-lapse: done; taken 2,", 0), 0u) << summary;
    EXPECT_NE(summary.find("frame 9"), std::string::npos) << summary;

    ASSERT_TRUE(Eventually([&] { return EventData(events.Text(), "lapse").size() >= 5; })) << events.Text();
    std::vector<std::int64_t> frames;
    for (const Json& progress : EventData(events.Text(), "lapse")) {
        if (progress.contains("line")) frames.push_back(progress["frame"].get<std::int64_t>());
    }
    // The first line, each frame's, the summary and the end.
    EXPECT_EQ(frames, (std::vector<std::int64_t>{0, 1, 2, 2, 2})) << events.Text();
    EXPECT_TRUE(IsJpeg(lapseDir_.path() / "frame 9" / "0002.jpg"));

    // Each frame filed is a picture of the server's, served by its id.
    std::vector<Json> pictures = EventData(events.Text(), "picture");
    ASSERT_EQ(pictures.size(), 2u) << events.Text();
    for (int i = 0; i < 2; ++i) {
        const std::string name = i == 0 ? "0001.jpg" : "0002.jpg";
        const std::string path = pictures[i]["path"];
        EXPECT_EQ(path.substr(path.size() - name.size()), name) << path;
        auto file = Client().Get(pictures[i]["url"].get<std::string>().c_str());
        ASSERT_TRUE(file);
        EXPECT_EQ(file->status, 200);
    }
}

// The run's whole number of frames comes with its status and every event,
// so that a page says "frame 1 of 2"; a run without one says null.
TEST_F(WebServerTest, LapseProgressCarriesTheRunsTotal) {
    Serve();
    EventReader events(server_->Port());
    ASSERT_TRUE(Eventually([&] { return events.Text().find("event: state") != std::string::npos; }));
    auto started = Post("/api/lapse", R"({"every":0.5,"frames":2,"name":"total/%04n.jpg"})");
    ASSERT_TRUE(started);
    ASSERT_EQ(started->status, 200) << started->body;
    EXPECT_EQ(Body(started)["lapse"]["frames"], 2) << started->body;
    ASSERT_TRUE(Eventually([&] {
        auto status = Client().Get("/api/status");
        return status && !Body(status)["lapse"]["running"].get<bool>();
    }));
    auto status = Client().Get("/api/status");
    ASSERT_TRUE(status);
    EXPECT_EQ(Body(status)["lapse"]["frames"], 2) << status->body;
    EXPECT_EQ(Body(status)["lapse"]["frame"], 2) << status->body;
    std::vector<Json> told = EventData(events.Text(), "lapse");
    ASSERT_FALSE(told.empty()) << events.Text();
    for (const Json& progress : told) EXPECT_EQ(progress["frames"], 2) << progress.dump();

    auto endless = Post("/api/lapse", R"({"every":30,"name":"endless/%04n.jpg"})");
    ASSERT_TRUE(endless);
    ASSERT_EQ(endless->status, 200) << endless->body;
    EXPECT_TRUE(Body(endless)["lapse"]["frames"].is_null()) << endless->body;
    auto stopped = Client().Delete("/api/lapse", Changing());
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->status, 200) << stopped->body;
    EXPECT_TRUE(Body(stopped)["lapse"]["frames"].is_null()) << stopped->body;
    EXPECT_TRUE(Eventually([&] {
        auto after = Client().Get("/api/status");
        return after && !Body(after)["lapse"]["running"].get<bool>();
    }));
}

TEST_F(WebServerTest, LapseStopsWhenAsked) {
    Serve();
    auto started = Post("/api/lapse", R"({"every":30,"name":"forever/%04n.jpg"})");
    ASSERT_TRUE(started);
    ASSERT_EQ(started->status, 200) << started->body;
    ASSERT_TRUE(Eventually([&] { return host_->PicturesSaved() == 1; }));
    auto stopped = Client().Delete("/api/lapse", Changing());
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->status, 200) << stopped->body;
    ASSERT_TRUE(Eventually([&] {
        auto status = Client().Get("/api/status");
        return status && !Body(status)["lapse"]["running"].get<bool>();
    }));
    EXPECT_EQ(host_->PicturesSaved(), 1);
}

// ---- the engine under attack, over raw sockets

std::string HeadOf(const std::string& answer) { return answer.substr(0, answer.find("\r\n\r\n") + 2); }

// Held idle connections cost the server no thread: a status asked for
// while 400 of them are open is answered at once.
TEST_F(WebServerTest, FourHundredIdleConnectionsDoNotDelayAStatus) {
    ServerSettings settings;
    settings.idleSeconds = 30;  // they stay open throughout
    Serve(settings);
    std::vector<RawConnection> idle;
    idle.reserve(400);
    for (int i = 0; i < 400; ++i) {
        idle.emplace_back(server_->Port());
        ASSERT_TRUE(idle.back().Open()) << "connection " << i;
    }
    ASSERT_TRUE(Eventually([&] { return server_->Connections() >= 400; })) << server_->Connections();
    HttpClient client("127.0.0.1", server_->Port());
    client.set_read_timeout(5, 0);
    client.set_connection_timeout(5, 0);
    auto status = client.Get("/api/status");
    ASSERT_TRUE(status) << ToString(status.error());
    EXPECT_EQ(status->status, 200);
    EXPECT_GE(server_->Connections(), 400u) << "the idle connections were dropped, not held";
}

// Past the limits a newcomer takes the place of the connection idle the
// longest (of its own address, past the limit for one client), whichever
// loop holds it. When every connection is busy it waits for one to be
// idle; past one client's limit with every one busy, it is closed.
TEST_F(WebServerTest, PastTheLimitsTheLongestIdleMakesRoom) {
    enum class Newcomer { TakesTheOldest, WaitsForOne, IsClosed };
    struct Case {
        const char* name;
        std::size_t maxConnections, maxPerClient;
        int busy, idle;  // held first: half a request each, then nothing at all
        Newcomer newcomer;
    };
    const std::vector<Case> cases = {
        {"every connection idle", 16, 1024, 0, 16, Newcomer::TakesTheOldest},
        {"busy ones before the idle ones", 16, 1024, 10, 6, Newcomer::TakesTheOldest},
        {"one client's limit", 64, 12, 0, 12, Newcomer::TakesTheOldest},
        {"every connection busy", 16, 1024, 16, 0, Newcomer::WaitsForOne},
        {"one client's limit, every one busy", 64, 12, 12, 0, Newcomer::IsClosed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerSettings settings;
        settings.maxConnections = c.maxConnections;
        settings.maxPerClient = c.maxPerClient;
        settings.maxStreams = 4;
        settings.idleSeconds = 30;  // nothing ends by itself meanwhile
        settings.threads = 4;       // the oldest is on one loop, the newcomer on another
        Serve(settings);
        const std::string host = "Host: 127.0.0.1:" + std::to_string(server_->Port()) + "\r\n";
        const std::string status = "GET /api/status HTTP/1.1\r\n" + host + "\r\n";
        std::vector<RawConnection> held;
        held.reserve(c.busy + c.idle);
        for (int i = 0; i < c.busy + c.idle; ++i) {
            held.emplace_back(server_->Port());
            ASSERT_TRUE(held.back().Open()) << i;
            if (i < c.busy) {
                ASSERT_TRUE(held.back().Send("GET /api/status HTTP/1.1\r\nX-Slow: "));
            }
            // The first idle one is plainly the oldest.
            if (i == c.busy) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        ASSERT_TRUE(Eventually([&] { return server_->Connections() == held.size(); })) << server_->Connections();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // each waits where it should

        RawConnection newcomer(server_->Port());
        ASSERT_TRUE(newcomer.Open());
        newcomer.Send(status);
        int gone = c.busy;  // the one whose place the newcomer takes
        if (c.newcomer == Newcomer::WaitsForOne) {
            EXPECT_EQ(newcomer.Receive(1, true), "") << "answered past the limit";
            gone = 0;
            ASSERT_TRUE(held[0].Send("1\r\n" + host + "\r\n"));
            EXPECT_EQ(StatusAndCode(held[0].Receive(5, true)).first, 200);
        }
        std::string answer = newcomer.Receive(5, true);
        if (c.newcomer == Newcomer::IsClosed) {
            EXPECT_EQ(answer, "");
            EXPECT_TRUE(newcomer.ClosedWithin(5));
        } else {
            EXPECT_EQ(StatusAndCode(answer).first, 200) << answer;
            EXPECT_TRUE(held[gone].ClosedWithin(5)) << "the longest idle is still open";
            if (gone + 1 < static_cast<int>(held.size()) && gone + 1 >= c.busy) {
                ASSERT_TRUE(held[gone + 1].Send(status));
                EXPECT_EQ(StatusAndCode(held[gone + 1].Receive(5, true)).first, 200) << "the next oldest was closed";
            }
        }
        EXPECT_EQ(server_->Connections(), held.size());
        for (int i = 0; i < c.busy; ++i) {
            if (i == gone) continue;
            EXPECT_TRUE(held[i].Send("s")) << "busy connection " << i << " was closed";
        }
        server_->Stop();
        server_.reset();
    }
}

// Whatever the status is made of comes into it at once: a picture taken,
// a lapse started, however often it was asked for before.
TEST_F(WebServerTest, TheStatusTellsEachChangeAtOnce) {
    Serve();
    auto status = [&] {
        auto got = Client().Get("/api/status");
        return got ? Body(got) : Json();
    };
    ASSERT_EQ(status()["pictures"], 0);
    ASSERT_EQ(status()["lapse"]["running"], false);
    ASSERT_EQ(Post("/api/shoot", "{}")->status, 200);
    EXPECT_EQ(status()["pictures"], 1);
    auto started = Post("/api/lapse", R"({"every":30,"name":"later/%04n.jpg"})");
    ASSERT_EQ(started->status, 200) << started->body;
    EXPECT_EQ(status()["lapse"]["running"], true);
    ASSERT_EQ(Client().Delete("/api/lapse", Changing())->status, 200);
    ASSERT_TRUE(Eventually([&] { return status()["lapse"]["running"] == false; }));
    EXPECT_EQ(status()["pictures"], 2) << "the lapse's one frame";
}

// Requests trickled a byte at a time, each within the idle limit, are cut
// at the limit on a whole request (twice the idle limit) with 408.
TEST_F(WebServerTest, SlowlorisConnectionsAreCutAtTheWholeRequestLimit) {
    ServerSettings settings;
    settings.idleSeconds = 1;
    Serve(settings);
    constexpr int kSlow = 30;
    std::vector<RawConnection> slow;
    slow.reserve(kSlow);
    for (int i = 0; i < kSlow; ++i) {
        slow.emplace_back(server_->Port());
        ASSERT_TRUE(slow.back().Open());
        slow.back().Send("GET /api/status HTTP/1.1\r\nX-Slow: ");
    }
    std::vector<std::string> answers(kSlow);
    std::vector<bool> closed(kSlow, false);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int open = kSlow;
    while (open > 0 && std::chrono::steady_clock::now() < until) {
        for (int i = 0; i < kSlow; ++i) {
            if (closed[i]) continue;
            slow[i].Send("s");
            std::string got = slow[i].Available();
            answers[i] += got;
            if (answers[i].find("\r\n\r\n") != std::string::npos) {
                closed[i] = true;
                --open;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    for (int i = 0; i < kSlow; ++i) {
        EXPECT_TRUE(closed[i]) << "connection " << i << " still held";
        EXPECT_EQ(StatusAndCode(answers[i]), std::make_pair(408, std::string("TIMEOUT"))) << answers[i];
        EXPECT_TRUE(slow[i].ClosedWithin(5)) << "connection " << i;
    }
    auto status = Client().Get("/api/status");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 200);
}

// A client that goes without a word (a reset) frees its stream's slot at
// once, not at the next event or keep-alive.
TEST_F(WebServerTest, AResetEventStreamFreesItsSlotAtOnce) {
    ServerSettings settings;
    settings.maxStreams = 50;
    settings.maxConnections = 100;
    Serve(settings);
    const std::string request = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->Port()) +
                                "\r\n\r\n";
    for (int round = 0; round < 2; ++round) {
        std::vector<RawConnection> streams;
        streams.reserve(settings.maxStreams);
        for (std::size_t i = 0; i < settings.maxStreams; ++i) {
            streams.emplace_back(server_->Port());
            ASSERT_TRUE(streams.back().Send(request));
        }
        ASSERT_TRUE(Eventually([&] { return server_->Streams() == settings.maxStreams; })) << server_->Streams();
        auto refused = Client().Get("/api/events");
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 503);
        for (RawConnection& stream : streams) stream.Reset();
        // Far sooner than the 15 s keep-alive that would find them gone.
        EXPECT_TRUE(Eventually([&] { return server_->Streams() == 0; }, 5)) << server_->Streams();
    }
    RawConnection fresh(server_->Port());
    ASSERT_TRUE(fresh.Send(request));
    std::string got;
    for (int i = 0; i < 50 && got.find("event: state") == std::string::npos; ++i) got += fresh.Receive(1, true);
    EXPECT_EQ(got.rfind("HTTP/1.1 200 ", 0), 0u) << got.substr(0, 200);
    EXPECT_NE(got.find("Content-Type: text/event-stream"), std::string::npos) << HeadOf(got);
}

// A stop with shoots waiting: the one under way is finished and answered,
// the others are answered 503 without a release, and the camera took
// exactly as many pictures as clients were told 200.
TEST_F(WebServerTest, AStopAnswersEveryShootAndTakesNoPictureItDoesNotAnswer) {
    host::ReleaseScript manual;
    manual.manual = true;
    host_->SetRelease(manual);
    Serve();
    constexpr int kClients = 12;
    std::vector<int> statuses(kClients, 0);
    std::vector<std::string> codes(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([this, i, &statuses, &codes] {
            auto shot = Post("/api/shoot", "{}");
            if (!shot) return;
            statuses[i] = shot->status;
            codes[i] = Body(shot).value("code", "");
        });
    }
    // The first release is under way and the others wait for the worker.
    ASSERT_TRUE(Eventually([&] {
        std::vector<int> changes = Changes(*host_);
        return std::count(changes.begin(), changes.end(), CMD_RELEASE) == 1;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the rest reach the queue
    auto stopped = std::async(std::launch::async, [this] { server_->Stop(); });
    while (stopped.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) host_->CompleteRelease();
    for (std::thread& client : clients) client.join();
    int ok = 0;
    for (int i = 0; i < kClients; ++i) {
        if (statuses[i] == 200) {
            ++ok;
            EXPECT_EQ(codes[i], "REMOTE_OK");
        } else {
            EXPECT_EQ(statuses[i], 503) << "client " << i << " got no answer";
            EXPECT_EQ(codes[i], "STOPPING");
        }
    }
    EXPECT_GE(ok, 1);
    EXPECT_LT(ok, kClients);
    std::vector<int> changes = Changes(*host_);
    EXPECT_EQ(std::count(changes.begin(), changes.end(), CMD_RELEASE), ok);
    EXPECT_EQ(host_->PicturesSaved(), ok);
}

// Heads that HTTP/1.1 reads two ways, or not at all, are refused 400;
// what the parser reads one way is served.
TEST_F(WebServerTest, MalformedHeadsAreRefused) {
    Serve();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server_->Port()) + "\r\n";
    const std::string status = "GET /api/status HTTP/1.1\r\n" + host;
    const std::string post = "POST /api/settings HTTP/1.1\r\n" + host + "Origin: " + origin_ +
                             "\r\nContent-Type: application/json\r\n";
    const std::string body = R"({"comment":"x"})";
    const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    const std::vector<Case> cases = {
        {"two equal Content-Lengths", post + length + length + "\r\n" + body, 400},
        {"two Content-Lengths", post + length + "Content-Length: 3\r\n\r\n" + body, 400},
        {"a list in Content-Length", post + "Content-Length: 15, 15\r\n\r\n" + body, 400},
        {"a signed Content-Length", post + "Content-Length: +15\r\n\r\n" + body, 400},
        {"a Content-Length that is no number", post + "Content-Length: 1x\r\n\r\n" + body, 400},
        {"a length and chunks", post + length + "Transfer-Encoding: chunked\r\n\r\n" + body, 400},
        {"space before the colon", status + "X-Pad : 1\r\n\r\n", 400},
        {"a line without a colon", status + "X-Pad\r\n\r\n", 400},
        {"NUL in a value", status + std::string("X-Pad: a\0b\r\n\r\n", 14), 400},
        {"a lone CR in a value", status + "X-Pad: a\rb\r\n\r\n", 400},
        {"no version", "GET /api/status\r\n" + host + "\r\n", 400},
        {"a well-formed change", post + length + "\r\n" + body, 200},
        {"a well-formed read", status + "X-Pad: a b\t c\r\n\r\n", 200},
    };
    for (const Case& c : cases) {
        RawConnection connection(server_->Port());
        ASSERT_TRUE(connection.Open()) << c.what;
        connection.Send(c.request);
        std::string answer = connection.Receive(10, /*one=*/true);
        EXPECT_EQ(StatusAndCode(answer).first, c.status) << c.what << ": " << HeadOf(answer);
    }
    std::vector<int> changes = Changes(*host_);
    EXPECT_EQ(changes, std::vector<int>{CMD_SET_COMMENT}) << "only the well-formed change reached the host";
}

// A body too large is refused from the head, at once: the client need not
// send it, and one that asked whether to (Expect: 100-continue) is told
// no, never to go on.
TEST_F(WebServerTest, ABodyTooLargeIsRefusedFromTheHead) {
    Serve();
    const std::string head = "POST /api/settings HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->Port()) +
                             "\r\nOrigin: " + origin_ + "\r\nContent-Type: application/json\r\n";
    for (bool expect : {false, true}) {
        RawConnection connection(server_->Port());
        ASSERT_TRUE(connection.Send(head + "Content-Length: 100000\r\n" +
                                    (expect ? "Expect: 100-continue\r\n" : "") + "\r\n"));
        std::string answer = connection.Receive(5, /*one=*/true);
        EXPECT_EQ(StatusAndCode(answer), std::make_pair(413, std::string("TOO_LARGE"))) << HeadOf(answer);
        EXPECT_EQ(answer.find("100 Continue"), std::string::npos) << answer;
    }
    // A body within the limit is asked for, and taken.
    RawConnection connection(server_->Port());
    const std::string body = R"({"comment":"asked"})";
    ASSERT_TRUE(connection.Send(head + "Content-Length: " + std::to_string(body.size()) +
                                "\r\nExpect: 100-continue\r\n\r\n"));
    std::string go = connection.Receive(5, /*one=*/true);
    EXPECT_EQ(go, "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(connection.Send(body));
    EXPECT_EQ(StatusAndCode(connection.Receive(5, /*one=*/true)).first, 200);
}

// JSON is told by its media type, parameters and all, not by how the
// field begins.
TEST_F(WebServerTest, MediaTypesAreParsed) {
    Serve();
    const std::pair<const char*, int> cases[] = {
        {"application/json; charset=utf-8", 200},
        {"APPLICATION/JSON", 200},
        {"application/jsonx", 415},
        {"application/json-patch+json", 415},
    };
    for (const auto& [type, status] : cases) {
        auto set = Client().Post("/api/settings", Changing(), R"({"comment":"typed"})", type);
        ASSERT_TRUE(set) << type;
        EXPECT_EQ(set->status, status) << type << ": " << set->body;
        if (status == 415) {
            EXPECT_EQ(Body(set)["code"], "UNSUPPORTED_MEDIA_TYPE") << type;
        }
    }
}

// A picture: one range of it (206), a range past its end (416, no JPEG),
// its head alone (HEAD), and an ETag a cache can ask with.
TEST_F(WebServerTest, PicturesServeRangesHeadsAndEtags) {
    Serve();
    auto shot = Post("/api/shoot", "{}");
    ASSERT_TRUE(shot);
    ASSERT_EQ(shot->status, 200) << shot->body;
    const std::string url = Body(shot)["picture"]["url"];
    const std::string bytes = ReadFile(Body(shot)["path"].get<std::string>());
    const std::string length = std::to_string(bytes.size());

    auto whole = Client().Get(url);
    ASSERT_TRUE(whole);
    const std::string etag = whole->get_header_value("ETag");
    EXPECT_EQ(etag.size() > 2 && etag.front() == '"' && etag.back() == '"', true) << etag;

    auto part = Client().Get(url, {{"Range", "bytes=2-11"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 2-11/" + length);
    EXPECT_EQ(part->body, bytes.substr(2, 10));
    EXPECT_EQ(part->get_header_value("Content-Type"), "image/jpeg");

    auto tail = Client().Get(url, {{"Range", "bytes=-4"}});
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->status, 206);
    EXPECT_EQ(tail->body, bytes.substr(bytes.size() - 4));

    auto past = Client().Get(url, {{"Range", "bytes=" + length + "-"}});
    ASSERT_TRUE(past);
    EXPECT_EQ(past->status, 416);
    EXPECT_EQ(past->get_header_value("Content-Range"), "bytes */" + length);
    EXPECT_NE(past->get_header_value("Content-Type"), "image/jpeg");

    for (const char* ignored : {"bytes=x", "bytes=0-1,4-5", "lines=1-2"}) {
        auto all = Client().Get(url, {{"Range", ignored}});
        ASSERT_TRUE(all);
        EXPECT_EQ(all->status, 200) << ignored;
        EXPECT_EQ(all->body, bytes) << ignored;
    }
    auto stale = Client().Get(url, {{"Range", "bytes=0-1"}, {"If-Range", "\"another\""}});
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->status, 200);

    auto cached = Client().Get(url, {{"If-None-Match", etag}});
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->status, 304);
    EXPECT_EQ(cached->body, "");

    RawConnection raw(server_->Port());
    ASSERT_TRUE(raw.Send("HEAD " + url + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->Port()) +
                         "\r\nConnection: close\r\n\r\n"));
    std::string head = raw.Receive(10);
    EXPECT_EQ(head.rfind("HTTP/1.1 200 ", 0), 0u) << head;
    EXPECT_NE(head.find("Content-Length: " + length + "\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("ETag: " + etag + "\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.size(), head.find("\r\n\r\n") + 4) << "HEAD sent a body";
}

std::string Jpeg(int width, int height) {
    std::vector<unsigned char> bytes = host::EncodePicture(3, width, height);
    return std::string(bytes.begin(), bytes.end());
}

// A thumbnail: a small JPEG of the picture, behind the same token, made
// once for each state of the picture's file and told by an ETag of its
// own; what is no JPEG gets the server's JSON refusal.
TEST_F(WebServerTest, ThumbnailsAreSmallJpegsOfThePictureMadeOnce) {
    ServerSettings settings;
    settings.token = "0123456789abcdef0123456789abcdef";
    Serve(settings);
    const Headers withToken{{"X-Quenby-Token", settings.token}};
    auto shot = Post("/api/shoot", "{}", withToken);
    ASSERT_TRUE(shot);
    ASSERT_EQ(shot->status, 200) << shot->body;
    const std::string url = Body(shot)["picture"]["url"];
    const std::string thumb = url + "/thumb";
    const std::filesystem::path path = Body(shot)["path"].get<std::string>();
    // A picture of a camera's size in place of the simulator's small one.
    const std::string picture = Jpeg(1600, 1200);
    WriteFile(path, picture);

    auto without = Client().Get(thumb);
    ASSERT_TRUE(without);
    EXPECT_EQ(without->status, 401);
    EXPECT_EQ(Body(without)["code"], "NO_TOKEN");

    auto made = Client().Get(thumb, withToken);
    ASSERT_TRUE(made);
    ASSERT_EQ(made->status, 200) << made->body;
    EXPECT_EQ(made->get_header_value("Content-Type"), "image/jpeg");
    EXPECT_LT(made->body.size(), picture.size() / 4);
    web::Thumbnail decoded = web::MakeThumbnail(made->body);  // stb reads it back
    ASSERT_EQ(decoded.result, web::ThumbnailResult::Made);
    EXPECT_EQ(decoded.width, 320);
    EXPECT_EQ(decoded.height, 240);
    const std::string etag = made->get_header_value("ETag");
    EXPECT_EQ(etag.size() > 2 && etag.front() == '"' && etag.back() == '"', true) << etag;
    auto full = Client().Get(url, withToken);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->body, picture);
    EXPECT_NE(full->get_header_value("ETag"), etag) << "the thumbnail's tag is the picture's";
    EXPECT_EQ(server_->ThumbnailsKept(), 1u);

    Headers asking = withToken;
    asking.emplace("If-None-Match", etag);
    auto cached = Client().Get(thumb, asking);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->status, 304);
    EXPECT_EQ(cached->body, "");
    auto again = Client().Get(thumb, withToken);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body, made->body);
    EXPECT_EQ(again->get_header_value("ETag"), etag);
    EXPECT_EQ(server_->ThumbnailsKept(), 1u) << "made a second time";

    // The host rewrote the file: a new tag, a new thumbnail of what it holds now.
    WriteFile(path, Jpeg(600, 1200));
    auto rewritten = Client().Get(thumb, asking);
    ASSERT_TRUE(rewritten);
    ASSERT_EQ(rewritten->status, 200);
    EXPECT_NE(rewritten->get_header_value("ETag"), etag);
    EXPECT_EQ(web::MakeThumbnail(rewritten->body).height, 320);

    WriteFile(path, "this is no picture");
    auto broken = Client().Get(thumb, withToken);
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->status, 422);
    EXPECT_EQ(broken->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(Body(broken)["code"], "NO_THUMBNAIL");
    EXPECT_TRUE(Body(broken)["result"].is_null());
    EXPECT_FALSE(Body(broken).value("message", "").empty());

    std::filesystem::remove(path);
    auto gone = Client().Get(thumb, withToken);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, 410);
    EXPECT_EQ(Body(gone)["code"], "GONE");

    struct Case {
        const char* method;
        std::string path;
        int status;
        const char* code;
    } cases[] = {
        {"GET", "/api/pictures/0unknown1/thumb", 404, "NOT_FOUND"},
        {"GET", "/api/pictures//thumb", 404, "NOT_FOUND"},
        {"GET", "/api/pictures/..%2f..%2fetc/thumb", 404, "NOT_FOUND"},
        {"GET", url + "/thumb/more", 404, "NOT_FOUND"},
        {"POST", thumb, 405, "METHOD_NOT_ALLOWED"},
    };
    for (const Case& c : cases) {
        Headers headers = Changing(withToken);
        auto answer = std::string(c.method) == "GET" ? Client().Get(c.path, headers)
                                                     : Client().Post(c.path, headers, "{}", "application/json");
        ASSERT_TRUE(answer) << c.path;
        EXPECT_EQ(answer->status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(Body(answer)["code"], c.code) << c.method << " " << c.path;
    }
}

// A large picture is decoded off the loop: a status asked for meanwhile
// is answered before the thumbnail.
TEST_F(WebServerTest, AThumbnailBeingMadeHoldsUpNoOtherRequest) {
    Serve();
    auto shot = Post("/api/shoot", "{}");
    ASSERT_TRUE(shot);
    ASSERT_EQ(shot->status, 200) << shot->body;
    WriteFile(Body(shot)["path"].get<std::string>(), Jpeg(4000, 3000));
    std::atomic<bool> thumbDone{false};
    std::atomic<bool> statusBeforeThumb{false};
    std::thread asking([&] {
        auto made = Client().Get(Body(shot)["picture"]["url"].get<std::string>() + "/thumb");
        thumbDone = true;
        EXPECT_TRUE(made && made->status == 200);
    });
    // Once the thumbnail is being made (it is kept when done), a status.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto status = Client().Get("/api/status");
    statusBeforeThumb = !thumbDone;
    asking.join();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 200);
    EXPECT_TRUE(statusBeforeThumb) << "the status waited for the thumbnail";
    EXPECT_EQ(server_->ThumbnailsKept(), 1u);
}

// The page's own files and its icon (asked for by browsers of their own
// accord, without the token) need no token.
TEST_F(WebServerTest, ThePageAndItsIconNeedNoToken) {
    ServerSettings settings;
    settings.token = "0123456789abcdef0123456789abcdef";
    Serve(settings);
    struct Case {
        const char* path;
        const char* type;
        const char* holds;
    } cases[] = {
        {"/", "text/html; charset=utf-8", "<link rel=\"icon\" href=\"/favicon.svg\""},
        {"/app.js", "text/javascript; charset=utf-8", "'use strict'"},
        {"/style.css", "text/css; charset=utf-8", "{"},
        {"/favicon.svg", "image/svg+xml", "<svg xmlns=\"http://www.w3.org/2000/svg\""},
        {"/favicon.ico", "image/svg+xml", "<svg xmlns=\"http://www.w3.org/2000/svg\""},
    };
    for (const Case& c : cases) {
        auto answer = Client().Get(c.path);
        ASSERT_TRUE(answer) << c.path;
        EXPECT_EQ(answer->status, 200) << c.path;
        EXPECT_EQ(answer->get_header_value("Content-Type"), c.type) << c.path;
        EXPECT_NE(answer->body.find(c.holds), std::string::npos) << c.path;
        EXPECT_EQ(answer->get_header_value("X-Content-Type-Options"), "nosniff") << c.path;
    }
    auto changed = Client().Post("/favicon.ico", Changing(), "{}", "application/json");
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->status, 401) << "a change to a page's file was not asked for its token";
}

// Ids come from the run that gave them: after a restart, the page's and a
// cache's old ids name no new picture.
TEST_F(WebServerTest, PictureIdsDifferAcrossStarts) {
    std::set<std::string> ids;
    for (int run = 0; run < 2; ++run) {
        Serve();
        auto shot = Post("/api/shoot", "{}");
        ASSERT_TRUE(shot);
        ASSERT_EQ(shot->status, 200) << shot->body;
        ids.insert(Body(shot)["picture"]["id"].get<std::string>());
        auto file = Client().Get(Body(shot)["picture"]["url"].get<std::string>());
        ASSERT_TRUE(file);
        EXPECT_TRUE(file->has_header("ETag"));
        server_->Stop();
        server_.reset();
    }
    EXPECT_EQ(ids.size(), 2u);
}

// One listener per port: a second server on a port in use does not start,
// and says who has it when that is quenby-web.
TEST_F(WebServerTest, ASecondServerOnAPortInUseSaysSo) {
    Serve();
    ServerSettings settings;
    settings.port = server_->Port();
    settings.lapseDirectory = lapseDir_.str();
    Server second(settings, camera_);
    std::string error;
    EXPECT_FALSE(second.Start(&error));
    EXPECT_EQ(error, "cannot listen on 127.0.0.1:" + std::to_string(server_->Port()) +
                         ": the port is in use by another quenby-web");
    // The first one still serves.
    auto status = Client().Get("/api/status");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 200);
}

}  // namespace
}  // namespace quenby::testing

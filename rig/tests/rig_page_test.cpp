// quenby-rig serve over loopback against a broker that is a queue: who may
// ask (token, Host, Origin, media type), the nodes as their statuses come,
// a shot through the page's API whose pictures are then served from where
// it gathered them, and nothing else served (an unknown shot or node, a
// path that climbs out).
#include "common/http/http_engine.h"
#include "rig/controller/page_server.h"
#include "rig/sha256.h"
#include "tests/support/http_client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <thread>

namespace quenby::rig::controller {
namespace {

using Json = nlohmann::json;
using quenby::testing::Headers;
using quenby::testing::HttpClient;

// The broker as the page's thread sees it: messages in a queue, and each
// fire command handed to the test, which answers for the nodes.
class QueueLink final : public Link {
public:
    // Checks and decodes the command, records it, then lets the test answer for the nodes. The
    // answers are in the queue before Publish returns, since onFire runs on the caller's thread.
    bool Publish(const std::string& topic, const std::string& payload, std::uint32_t) override {
        Command command;
        std::string error;
        EXPECT_EQ(topic, kCommandTopic);
        EXPECT_TRUE(DecodeCommand(payload, &command, &error)) << error;
        std::function<void(const FireCommand&)> fired;
        {
            // The lock covers the record and the copy of the callback and no more. onFire usually
            // calls Answer, which takes the same mutex in Deliver, so calling it with the lock
            // held would deadlock.
            std::lock_guard<std::mutex> lock(mutex_);
            fires_.push_back(command.fire);
            fired = onFire;
        }
        // WaitForFires and Next wait on this one condition variable for different things. Waking a
        // single waiter could pick the wrong one, so all are woken.
        changed_.notify_all();
        if (fired) fired(command.fire);
        return true;
    }
    std::optional<Message> Next(std::int64_t timeoutMs) override {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate returns at once when a message is already queued and ignores a wake-up
        // meant for WaitForFires. When the time runs out with the queue empty, the caller gets
        // nullopt.
        changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !queue_.empty(); });
        if (queue_.empty()) return std::nullopt;
        Message message = queue_.front();
        queue_.pop_front();
        return message;
    }

    void Deliver(const std::string& topic, const std::string& payload) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(Message{topic, payload, false});
        }
        changed_.notify_all();
    }
    // Delivers a status as a node would send it. The default address has no picture server of
    // these tests behind it, so a test that wants pictures gathered passes its own.
    void Status(const std::string& node, bool online, const std::string& picturesUrl = "http://127.0.0.1:9") {
        NodeStatus status;
        status.node = node;
        status.online = online;
        status.host = "running";
        status.code = "REMOTE_OK";
        status.freeBytes = 5'000'000'000ULL;
        status.clockOffsetMs = 0.25;
        status.picturesUrl = picturesUrl;
        // An offline node's message is made from its name alone; the fields filled in above go out
        // only when it is online.
        Deliver(StatusTopic(node), online ? Encode(status) : OfflineStatus(node));
    }
    // A node's answer to `command`.
    void Answer(const FireCommand& command, const std::string& node, FireOutcome outcome, const std::string& sha,
                std::uint64_t size) {
        FireResult result;
        // The id ties the answer to its shot, so it is copied from the command and not made up.
        result.id = command.id;
        result.node = node;
        result.outcome = outcome;
        result.code = outcome == FireOutcome::Saved ? "REMOTE_OK" : "REMOTE_NOT_RUNNING";
        result.result = outcome == FireOutcome::Saved ? 0 : 2;
        if (outcome == FireOutcome::Saved) {
            // The release is put half a millisecond after the planned time, or after the sending
            // time when none was planned. A shot planned for 1000 is reported as released at
            // 1000.5, which the page test reads back as an offset of 0.5.
            result.releasedMs = static_cast<double>(command.atMs.value_or(command.sentMs)) + 0.5;
            result.path = "/pictures/" + command.id + ".jpg";
            // A path without a host: the address it belongs to comes from picturesUrl in the
            // node's status.
            result.url = "/shots/" + command.id + ".jpg";
            result.sha256 = sha;
            result.size = size;
        } else {
            result.message = "the host is not running";
        }
        Deliver(ResultTopic(node), Encode(result));
    }
    // Returns a copy made under the lock, so a test can read it while the page's thread goes on
    // firing.
    std::vector<FireCommand> Fires() {
        std::lock_guard<std::mutex> lock(mutex_);
        return fires_;
    }
    // Waits until at least count commands have been published, and returns false after ten seconds
    // without them.
    bool WaitForFires(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return fires_.size() >= count; });
    }

    std::function<void(const FireCommand&)> onFire;  // set before the server starts

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Message> queue_;
    std::vector<FireCommand> fires_;
};

// A node's picture server: every /shots/ picture is the same bytes.
class PictureServer {
public:
    PictureServer(std::string token, std::string bytes) : token_(std::move(token)), bytes_(std::move(bytes)) {
        http::EngineSettings settings;
        // Port 0 lets the system pick a free one; Url asks the engine which it was.
        settings.port = 0;
        engine_ = std::make_unique<http::HttpEngine>(
            settings,
            [this](http::HttpRequest request, http::Reply reply) {
                http::HttpResponse response;
                // The token is checked before the path, so a gather that sends the wrong node's
                // token gets 401 and no picture.
                if (request.Header("X-Quenby-Token") != token_) response.status = 401;
                else if (request.path.rfind("/shots/", 0) != 0) response.status = 404;
                else response.body = bytes_;
                reply(response);
            },
            [](int status, const std::string&, const std::string&) {
                http::HttpResponse response;
                response.status = status;
                return response;
            });
        std::string error;
        EXPECT_TRUE(engine_->Listen(&error)) << error;
        engine_->Serve();
    }
    // The handler reaches token_ and bytes_ through this, so the engine is stopped and finished
    // before the members go.
    ~PictureServer() {
        engine_->BeginStop();
        engine_->Finish();
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(engine_->Port()); }

private:
    std::string token_;
    std::string bytes_;
    std::unique_ptr<http::HttpEngine> engine_;
};

std::string RandomPicture() {
    // The fixed seed gives the same bytes on every run. With the four leading bytes the picture is
    // 100004 bytes long.
    std::mt19937 random(11);
    std::string bytes = "\xff\xd8\xff\xe0";
    for (int i = 0; i < 100000; ++i) bytes.push_back(static_cast<char>(random() & 0xff));
    return bytes;
}

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// Runs a PageServer on a Rig whose broker is the QueueLink. A test sets onFire, calls Start,
// delivers statuses, waits in NodesOnce until the page has taken them in, and then asks over HTTP.
class PageTest : public ::testing::Test {
protected:
    PageTest() {
        dir_ = std::filesystem::temp_directory_path() / ("quenby-page-" + std::to_string(std::random_device()()));
        std::filesystem::create_directories(dir_);
        // The picture is written out so that Sha256File can hash it; the nodes then report that
        // hash in their answers. The temporary stream closes at the end of the statement, so the
        // whole file is there to be read.
        std::ofstream(dir_ / "picture", std::ios::binary) << picture_;
        std::string error;
        std::uint64_t size = 0;
        // EXPECT and not ASSERT, because a constructor cannot use the fatal assertions.
        EXPECT_TRUE(Sha256File((dir_ / "picture").string(), &sha_, &size, &error)) << error;
    }
    ~PageTest() override {
        // The server stops before its gather folder is removed. It is null in a test that did not
        // call Start.
        if (server_) server_->Stop();
        std::filesystem::remove_all(dir_);
    }

    // Nodes a and b save their pictures; c answers that its host is not running.
    void AnswerAsTheNodes() {
        link_.onFire = [this](const FireCommand& command) {
            // A command that lists no nodes gets no answers from here.
            for (const std::string& node : command.nodes.value_or(std::vector<std::string>{})) {
                bool saves = node != "c";
                link_.Answer(command, node, saves ? FireOutcome::Saved : FireOutcome::Failed, sha_, picture_.size());
            }
        };
    }

    void Start(std::string token = kToken) {
        PageSettings settings;
        settings.port = 0;
        settings.token = std::move(token);
        settings.shot.gatherDir = (dir_ / "shots").string();
        // Shortens the wait for nodes that do not answer to three seconds.
        settings.shot.deadlineMs = 3000;
        server_ = std::make_unique<PageServer>(settings, rig_);
        std::string error;
        ASSERT_TRUE(server_->Start(&error)) << error;
    }
    // Valid only after Start, because the port is chosen there.
    std::string Own() const { return "127.0.0.1:" + std::to_string(server_->Port()); }
    // What a request needs to be let in: the token, and for a POST the server's own Origin as
    // well.
    Headers Allowed() const { return {{"X-Quenby-Token", kToken}, {"Origin", "http://" + Own()}}; }

    quenby::testing::HttpResult Get(const std::string& path, Headers headers) {
        // Every request has its own client, so OneShotAtATime can send two at once from different
        // threads.
        HttpClient client("127.0.0.1", server_->Port());
        client.set_read_timeout(20);
        return client.Get(path, headers);
    }
    quenby::testing::HttpResult Get(const std::string& path) { return Get(path, Allowed()); }
    quenby::testing::HttpResult Post(const std::string& path, const std::string& body, Headers headers,
                                     const std::string& type = "application/json") {
        HttpClient client("127.0.0.1", server_->Port());
        client.set_read_timeout(20);
        return client.Post(path, headers, body, type);
    }
    quenby::testing::HttpResult Shoot(const std::string& body = "{}") { return Post("/api/shoot", body, Allowed()); }

    // Until /api/nodes lists `count` nodes (bounded).
    Json NodesOnce(std::size_t count) {
        // Deliver only queues a status and the page takes it up on its own thread, so the list is
        // polled. The pauses add up to 200 × 20 ms = 4 seconds at most. After that the last list
        // seen is returned, and the caller's check on its size fails.
        Json nodes;
        for (int i = 0; i < 200; ++i) {
            auto answer = Get("/api/nodes");
            if (answer && answer->status == 200) {
                nodes = Json::parse(answer->body)["nodes"];
                if (nodes.size() >= count) return nodes;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return nodes;
    }

    std::string picture_ = RandomPicture();
    std::string sha_;
    std::filesystem::path dir_;
    QueueLink link_;
    SystemTime time_;
    // Declared after link_ and time_, which it is built on, and before server_, which uses it.
    // Members are destroyed in reverse order, so nothing goes while a later one still needs it.
    Rig rig_{link_, time_, {{"a", "token-a"}, {"b", "token-b"}, {"c", "token-c"}}, {}, {}};
    std::unique_ptr<PageServer> server_;
};

TEST_F(PageTest, WhoMayAsk) {
    Start();
    struct Case {
        const char* what;
        const char* method;
        const char* path;
        Headers headers;  // Host filled in as the server's own unless given
        const char* type;
        int status;
        const char* code;
    };
    // Taken after Start, since it contains the port.
    const std::string own = "http://" + Own();
    // The wrong token differs from the right one in the case of its last letter, so the comparison
    // must be exact and run to the end. The page itself needs no token but is still refused under
    // a foreign Host. A GET of the shot carries no Origin and gets 405, not 403.
    const std::vector<Case> cases = {
        {"the page needs no token", "GET", "/", {}, "", 200, nullptr},
        {"the API does", "GET", "/api/nodes", {}, "", 401, "NO_TOKEN"},
        {"an empty token is none", "GET", "/api/nodes", {{"X-Quenby-Token", ""}}, "", 401, "NO_TOKEN"},
        {"a wrong one", "GET", "/api/nodes", {{"X-Quenby-Token", "0123456789abcdef0123456789abcdeF"}}, "", 401,
         "WRONG_TOKEN"},
        {"the right one", "GET", "/api/nodes", {{"X-Quenby-Token", kToken}}, "", 200, nullptr},
        {"a Host of another name", "GET", "/api/nodes", {{"X-Quenby-Token", kToken}, {"Host", "evil.example:80"}}, "",
         421, "BAD_HOST"},
        {"the page under another Host", "GET", "/", {{"Host", "evil.example"}}, "", 421, "BAD_HOST"},
        {"a shot without Origin", "POST", "/api/shoot", {{"X-Quenby-Token", kToken}}, "application/json", 403,
         "BAD_ORIGIN"},
        {"a shot from another Origin", "POST", "/api/shoot",
         {{"X-Quenby-Token", kToken}, {"Origin", "http://evil.example"}}, "application/json", 403, "BAD_ORIGIN"},
        {"a shot without its token", "POST", "/api/shoot", {{"Origin", own}}, "application/json", 401, "NO_TOKEN"},
        {"a shot as a form", "POST", "/api/shoot", {{"X-Quenby-Token", kToken}, {"Origin", own}},
         "application/x-www-form-urlencoded", 415, "UNSUPPORTED_MEDIA_TYPE"},
        {"a shot as text", "POST", "/api/shoot", {{"X-Quenby-Token", kToken}, {"Origin", own}}, "text/plain", 415,
         "UNSUPPORTED_MEDIA_TYPE"},
        {"a shot with no type", "POST", "/api/shoot", {{"X-Quenby-Token", kToken}, {"Origin", own}}, "", 415,
         "UNSUPPORTED_MEDIA_TYPE"},
        {"a GET of the shot", "GET", "/api/shoot", {{"X-Quenby-Token", kToken}}, "", 405, "METHOD_NOT_ALLOWED"},
        {"a POST of the roster", "POST", "/api/nodes", {{"X-Quenby-Token", kToken}, {"Origin", own}},
         "application/json", 405, "METHOD_NOT_ALLOWED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpClient client("127.0.0.1", server_->Port());
        // Every POST carries {}, a body that does fire a shot when the headers are right, so a
        // refusal comes from the headers, the type or the method.
        auto answer = std::string(c.method) == "GET" ? client.Get(c.path, c.headers)
                                                     : client.Post(c.path, c.headers, "{}", c.type);
        ASSERT_TRUE(answer) << quenby::testing::ToString(answer.error());
        EXPECT_EQ(answer->status, c.status) << answer->body;
        // Replies without an error have no code to compare, and the page at / is not JSON to
        // parse.
        if (c.code != nullptr) {
            EXPECT_EQ(Json::parse(answer->body).value("code", ""), c.code);
        }
        // The policy header has to be on refusals too, not just on the page.
        EXPECT_NE(answer->get_header_value("Content-Security-Policy").find("default-src 'self'"), std::string::npos);
    }
    // None of those reached the broker.
    EXPECT_TRUE(link_.Fires().empty());
}

TEST_F(PageTest, ListeningBeyondLoopbackNeedsAToken) {
    // The token is left empty on purpose; the address is the other half of the mistake.
    PageSettings settings;
    settings.address = "0.0.0.0";
    settings.port = 0;
    // A server of the test's own on the fixture's rig. server_ stays null, so the destructor has
    // nothing to stop.
    PageServer server(settings, rig_);
    std::string error;
    EXPECT_FALSE(server.Start(&error));
    EXPECT_NE(error.find("needs a token"), std::string::npos) << error;
}

TEST_F(PageTest, TheNodesAreKeptAsTheirStatusesCome) {
    Start();
    // b is delivered first and yet a is expected first in the list: the order is by name and not
    // by arrival.
    link_.Status("b", true);
    link_.Status("a", true);
    Json nodes = NodesOnce(2);
    ASSERT_EQ(nodes.size(), 2u) << nodes;
    EXPECT_EQ(nodes[0]["node"], "a");
    EXPECT_EQ(nodes[0]["online"], true);
    EXPECT_EQ(nodes[0]["free_bytes"], 5'000'000'000ULL);
    EXPECT_EQ(nodes[0]["clock_offset_ms"], 0.25);
    link_.Status("a", false);
    // NodesOnce(2) returns at once here, since both nodes are already listed and one that goes
    // offline stays in the list. The loop is therefore what waits for the flag to change.
    for (int i = 0; i < 200 && nodes[0]["online"] == true; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        nodes = NodesOnce(2);
    }
    EXPECT_EQ(nodes[0]["online"], false) << nodes;
    EXPECT_EQ(nodes[1]["online"], true) << nodes;
}

TEST_F(PageTest, AShotThroughThePageIsGatheredAndItsPicturesServed) {
    // Each server takes just its own node's token, so both pictures come home only if the gather
    // sends each node the token that rig_ holds for it.
    PictureServer pictures("token-a", picture_);
    PictureServer other("token-b", picture_);
    // Before Start, because the page's thread reads onFire once it runs.
    AnswerAsTheNodes();
    Start();
    // Before the first shot there is no last one to show.
    EXPECT_EQ(Get("/api/shots/last")->status, 404);
    link_.Status("a", true, pictures.Url());
    link_.Status("b", true, other.Url());
    link_.Status("c", true);
    // The shot below names no nodes and so goes to those online; all three must be known by then.
    ASSERT_EQ(NodesOnce(3).size(), 3u);

    auto answer = Shoot(R"({"at_ms_lead": 150})");
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200) << answer->body;
    Json shot = Json::parse(answer->body);
    ASSERT_EQ(link_.Fires().size(), 1u);
    const FireCommand fired = link_.Fires()[0];
    EXPECT_EQ(shot["shot"], fired.id);
    ASSERT_TRUE(fired.atMs);
    // The time is set from one reading of the clock and the sending time
    // from a later one, a moment after (a millisecond or more under Wine).
    EXPECT_LE(*fired.atMs - fired.sentMs, 150);
    // For example, a clock read at 1000 plans the shot for 1150; sent at 1003, it leaves 147 ms,
    // which lies between the two bounds.
    EXPECT_GT(*fired.atMs - fired.sentMs, 100);
    // One failed node, c, is enough to make the shot incomplete although a and b were saved.
    EXPECT_EQ(shot["complete"], false);
    ASSERT_EQ(shot["nodes"].size(), 3u);
    EXPECT_EQ(shot["nodes"][0]["outcome"], "saved");
    EXPECT_TRUE(shot["nodes"][0]["gathered"].is_string());
    EXPECT_EQ(shot["nodes"][0]["offset_ms"], 0.5);
    EXPECT_EQ(shot["nodes"][2]["outcome"], "failed");
    EXPECT_EQ(shot["nodes"][2]["code"], "REMOTE_NOT_RUNNING");

    auto last = Get("/api/shots/last");
    ASSERT_TRUE(last);
    // The last shot is told in the same JSON that its POST returned.
    EXPECT_EQ(Json::parse(last->body), shot);

    const std::string id = fired.id;
    for (const char* node : {"a", "b"}) {
        SCOPED_TRACE(node);
        auto jpeg = Get("/api/shots/" + id + "/" + node + ".jpg");
        ASSERT_TRUE(jpeg);
        EXPECT_EQ(jpeg->status, 200);
        EXPECT_EQ(jpeg->get_header_value("Content-Type"), "image/jpeg");
        // Compared inside EXPECT_TRUE so that a failure prints the size and not 100004 bytes of
        // binary.
        EXPECT_TRUE(jpeg->body == picture_) << jpeg->body.size() << " bytes";
    }
    // A picture needs the token like the rest of the API.
    EXPECT_EQ(Get("/api/shots/" + id + "/a.jpg", {})->status, 401);

    // A file put where a picture would be is not served: only what the shot brought home is.
    std::filesystem::path planted = dir_ / "shots" / id / "c.jpg";
    std::ofstream(planted, std::ios::binary) << "not gathered";
    // An id made by the program's own function, so the path is refused because the shot is unknown
    // and not for its shape.
    const std::string unknown = NewCommandId('S', 1);
    // %2f and %2e are the encoded slash and dot, so the climbing paths are tried both raw and
    // encoded.
    for (const std::string& path : std::vector<std::string>{
             "/api/shots/" + id + "/c.jpg",              // failed, and a file of that name lies there
             "/api/shots/" + id + "/d.jpg",              // not in the shot
             "/api/shots/" + unknown + "/a.jpg",         // a shot this page never took
             "/api/shots/" + id + "/a.png",
             "/api/shots/" + id + "/../" + id + "/a.jpg",
             "/api/shots/../" + id + "/a.jpg",
             "/api/shots/" + id + "/..%2fa.jpg",
             "/api/shots/%2e%2e/picture.jpg",
             "/api/shots/" + id + "/a.jpg/a.jpg",
             "/api/shots/..%2f..%2fpicture/a.jpg",
         }) {
        SCOPED_TRACE(path);
        auto refused = Get(path);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 404) << refused->body;
        // Even an error reply must not carry the planted file's text.
        EXPECT_EQ(refused->body.find("not gathered"), std::string::npos);
    }
}

TEST_F(PageTest, OneShotAtATime) {
    // The nodes answer only when the test says.
    std::promise<FireCommand> firstFired;
    // A promise can be set once only, which fits: the second shot must be refused before it is
    // published.
    link_.onFire = [&firstFired](const FireCommand& command) { firstFired.set_value(command); };
    Start();
    link_.Status("a", true);
    ASSERT_EQ(NodesOnce(1).size(), 1u);
    // Runs on another thread because the request does not return until the shot is over, and no
    // node has answered yet.
    auto first = std::async(std::launch::async, [this] { return Shoot(); });
    // Once the command is published the first shot is surely under way, so the second request
    // cannot slip in ahead of it.
    ASSERT_TRUE(link_.WaitForFires(1));
    auto second = Shoot();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 409);
    EXPECT_EQ(Json::parse(second->body)["code"], "BUSY");
    // The answer needs the id of the command that was fired, which the promise carries over from
    // the page's thread. With a's answer in, the first shot can finish before its deadline.
    link_.Answer(firstFired.get_future().get(), "a", FireOutcome::Failed, "", 0);
    auto done = first.get();
    ASSERT_TRUE(done);
    // The reply is 200 although the node failed: the status says that the shot was run, and the
    // body how each node fared.
    EXPECT_EQ(done->status, 200) << done->body;
    EXPECT_EQ(link_.Fires().size(), 1u);
}

TEST_F(PageTest, WhatAShotMayAskFor) {
    AnswerAsTheNodes();
    Start();
    struct Case {
        const char* body;
        int status;
        std::vector<std::string> nodes;  // fired, when 200
    };
    // An empty body fires the nodes that are online, a and c, and a name given twice fires once.
    // Refused are a wrong type, an empty list, a name with a path in it, a negative or fractional
    // lead, an unknown key, a body that is no object and one that breaks off. 3600001 is one
    // millisecond more than an hour.
    const std::vector<Case> cases = {
        {"", 200, {"a", "c"}},
        {R"({"nodes": ["c", "c"]})", 200, {"c"}},
        {R"({"nodes": ["b"]})", 200, {"b"}},  // named: fired although not online
        {R"({"nodes": "a"})", 400, {}},
        {R"({"nodes": []})", 400, {}},
        {R"({"nodes": ["../a"]})", 400, {}},
        {R"({"at_ms_lead": -1})", 400, {}},
        {R"({"at_ms_lead": 1.5})", 400, {}},
        {R"({"at_ms_lead": 3600001})", 400, {}},
        {R"({"now": true})", 400, {}},
        {R"([])", 400, {}},
        {R"({"nodes": )", 400, {}},
    };
    // b is left without a status, so the default shot must pass it over while the shot naming it
    // still fires.
    link_.Status("a", true);
    link_.Status("c", true);
    ASSERT_EQ(NodesOnce(2).size(), 2u);
    std::size_t fires = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        auto answer = Shoot(c.body);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status) << answer->body;
        if (c.status != 200) {
            // A refused body must not have published anything, so the count stays where the last
            // accepted shot left it.
            EXPECT_EQ(link_.Fires().size(), fires);
            continue;
        }
        // Each accepted body publishes exactly one command, whose list of nodes is compared next.
        ASSERT_EQ(link_.Fires().size(), ++fires);
        EXPECT_EQ(link_.Fires().back().nodes, c.nodes);
    }
}

TEST_F(PageTest, NoNodeOnlineFiresNothing) {
    Start();
    link_.Status("a", false);
    // Waits until the page lists a, so the refusal comes from a node known to be offline and not
    // from a status still in the queue.
    ASSERT_EQ(NodesOnce(1).size(), 1u);
    auto answer = Shoot();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 409);
    // BUSY is also sent with status 409, so the code is what tells the two apart.
    EXPECT_EQ(Json::parse(answer->body)["code"], "NO_NODE");
    EXPECT_TRUE(link_.Fires().empty());
    // A shot that was refused is not kept as the last one.
    EXPECT_EQ(Get("/api/shots/last")->status, 404);
}

}  // namespace
}  // namespace quenby::rig::controller

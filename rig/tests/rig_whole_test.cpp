// Whole rigs on one machine: a real Mosquitto configured by `quenby-rig
// init` on a free loopback port, three quenby-node processes each beside a
// quenby-host of its own (its own runtime folder, so its own namespace),
// and quenby-rig run as a user runs it. Every wait is bounded.
#include "rig/credentials.h"
#include "rig/mqtt_client.h"
#include "rig/protocol.h"
#include "rig/sha256.h"
#include "tests/support/child_process.h"
#include "tests/support/mosquitto_broker.h"
#include "tests/support/run_program.h"
#include "tests/support/test_world.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

namespace quenby::rig {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::ProgramResult;

constexpr int kProgramMs = 60000;  // the longest any one quenby-rig run may take here

// A file that cannot be opened gives an empty string, not an error. Callers that compare two files
// therefore check that the bytes are not empty first, or two absent files would count as equal.
// Binary mode keeps the bytes exact for hashing.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The pictures in a folder (JPEG files only, not the node's own records).
std::vector<std::string> Pictures(const fs::path& dir) {
    std::vector<std::string> names;
    // With an error_code the iterator does not throw on a folder that is missing; the loop runs
    // zero times and the answer is an empty list. A test that expects no pictures gets the same
    // answer from a folder that was never made.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error)) {
        if (entry.is_regular_file() && entry.path().extension() == ".jpg") names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified, so the names are sorted to let tests compare the list with a
    // literal one.
    std::sort(names.begin(), names.end());
    return names;
}

// Binds a socket to port 0 so that the kernel picks a free port, reads the number back with
// getsockname and closes the socket, leaving the number for the caller's program to bind. Gives 0
// if either call fails.
int FreeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

// One camera machine: its host and its node, in a runtime folder of their own.
struct NodeMachine {
    std::string name;
    testing::ScratchDir runtime;
    // The host writes to hostPictures and the node keeps its own in nodePictures. Tests that look
    // for doubled pictures add the two folders up, because a release may leave its file in either.
    testing::ScratchDir hostPictures;
    testing::ScratchDir nodePictures;
    // Declared after the folders, so that both process objects are destroyed before the folders
    // they were given, the node's before the host's.
    std::unique_ptr<ChildProcess> host;
    std::unique_ptr<ChildProcess> node;
    // Chosen once in AddMachine and kept, so a node started again listens at the same address as
    // before.
    int port = 0;
};

// What the nodes published, heard by a session of the test's own.
class Listener {
public:
    // Runs from the session's message callback, possibly while the test thread waits in Results,
    // hence the lock. The notification makes Results look through the messages again.
    void Take(const Message& message) {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.push_back(message);
        arrived_.notify_all();
    }
    // The fire results for `id` heard so far, waiting up to `ms` for `count` of them.
    std::vector<FireResult> Results(const std::string& id, std::size_t count, int ms) {
        // The messages are kept for the listener's whole life, so results that came before this
        // call count too, and asking again for an older id still finds them.
        std::unique_lock<std::mutex> lock(mutex_);
        std::vector<FireResult> found;
        // The predicate rebuilds `found` from all messages at each wake, so it must clear it first
        // or earlier results would be counted twice. A timeout is no error: the last scan is
        // returned, short of `count`. Asking for more than should ever come turns this into a
        // check for silence: with 2 results present and a count of 3, it waits the full `ms` and
        // returns 2.
        arrived_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            found.clear();
            for (const Message& message : messages_) {
                Result result;
                std::string error;
                // The tests run left to right: the topic, then a payload that decodes, then the
                // type, and only then the id. `fire` is read only once the result is known to be a
                // fire result; anything else is passed over.
                if (message.topic.find("/result") != std::string::npos && DecodeResult(message.payload, &result, &error) &&
                    result.type == Result::Type::Fire && result.fire.id == id) {
                    found.push_back(result.fire);
                }
            }
            return found.size() >= count;
        });
        return found;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Message> messages_;
};

// Fixture for a whole rig. SetUp writes the rig's files and starts the broker but no nodes; each
// test adds the machines it needs with AddMachine and then calls WaitFor, since starting a node
// does not wait for it to reach the broker.
class WholeRigTest : public ::testing::Test {
protected:
    // The order matters: init writes the files, the broker starts from the filtered config, and
    // only then is its port known and written into every party's credentials. No program may
    // connect with those files before that.
    void SetUp() override {
        std::string why = testing::MosquittoBroker::Unavailable();
        if (!why.empty()) GTEST_SKIP() << why;
        rig_ = scratch_.path() / "rig";
        // The port is the broker fixture's, known once it listens: the
        // files are written for a stand-in and pointed at it after.
        std::vector<std::string> initArgs = {"init", rig_.string(), "--nodes", "cam1,cam2,cam3", "--port", "1883"};
        // SetUp runs after construction is complete, so this virtual call reaches the derived
        // fixture's answer.
        if (Tls()) initArgs.push_back("--tls");
        ProgramResult init = Rig(initArgs);
        ASSERT_EQ(init.status, 0) << init.out << init.err;
        std::istringstream conf(ReadAll(rig_ / "mosquitto.conf"));
        testing::BrokerSetup setup;
        for (std::string line; std::getline(conf, line);) {
            // The fixture has its own listener and, run as root, its own user line.
            if (line.rfind("listener ", 0) != 0 && line.rfind("user ", 0) != 0) setup.config += line + "\n";
        }
        broker_ = std::make_unique<testing::MosquittoBroker>(setup);
        std::string error;
        ASSERT_TRUE(broker_->Start(&error)) << error;
        // These are the controller and the three names given to init. A file left out here would
        // still point at port 1883, where this fixture's broker is not expected.
        for (const char* party : {"controller", "cam1", "cam2", "cam3"}) {
            fs::path file = rig_ / (std::string(party) + ".credentials");
            std::istringstream text(ReadAll(file));
            std::string patched;
            for (std::string line; std::getline(text, line);) {
                if (line.rfind("broker", 0) == 0) line = "broker = 127.0.0.1:" + std::to_string(broker_->port());
                patched += line + "\n";
            }
            // The temporary stream is flushed and closed at the end of this statement, so the file
            // is complete before a program reads it. Truncating in place also leaves the file's
            // permissions as init set them.
            std::ofstream(file, std::ios::binary | std::ios::trunc) << patched;
        }
        controller_ = (rig_ / "controller.credentials").string();
    }

    // A rig made with --tls: the broker and the nodes' pictures over TLS.
    virtual bool Tls() const { return false; }

    // Also runs after an ASSERT has ended the test early, so processes that a test did not get to
    // end are ended here. Each node goes before the host it works beside.
    void TearDown() override {
        for (auto& machine : machines_) {
            if (machine->node) machine->node->Kill();
            if (machine->host) machine->host->Kill();
        }
    }

    ProgramResult Rig(const std::vector<std::string>& args) {
        return testing::RunProgram(QUENBY_RIG_PATH, args, {}, kProgramMs);
    }
    ProgramResult Controller(std::vector<std::string> args) {
        args.insert(args.begin(), {"--credentials", controller_});
        return Rig(args);
    }

    // The vector holds pointers, so the returned reference stays good when later machines are
    // added. The host must be up first: StartHost waits for its "ready" line, then the node
    // starts. An ASSERT that fails in either helper is recorded but returns only from that helper.
    NodeMachine& AddMachine(const std::string& name) {
        machines_.push_back(std::make_unique<NodeMachine>());
        NodeMachine& machine = *machines_.back();
        machine.name = name;
        machine.port = FreeLoopbackPort();
        StartHost(machine);
        StartNode(machine);
        return machine;
    }
    // Host and node of one machine get the same XDG_RUNTIME_DIR, which puts them in one namespace;
    // different machines get different ones, which keeps several hosts on this computer apart.
    testing::ProgramOptions Options(const NodeMachine& machine) {
        testing::ProgramOptions options;
        options.environment = {{"XDG_RUNTIME_DIR", machine.runtime.str()}};
        return options;
    }
    void StartHost(NodeMachine& machine) {
        machine.host = std::make_unique<ChildProcess>();
        ASSERT_TRUE(machine.host->Start(QUENBY_HOST_PATH,
                                        {"--output-dir", machine.hostPictures.str(), "--save-delay", "50"},
                                        Options(machine)));
        ASSERT_TRUE(machine.host->WaitForLine("ready", 30000)) << machine.host->Errors();
    }
    // Used for the first start and for a restart. A restarted node gets the same credentials,
    // port, pictures folder and runtime folder, so whatever it left on disk is there again. The
    // previous process must have been killed by then, as it holds the port. The short keepalive
    // limits how long the broker takes to notice a silent node.
    void StartNode(NodeMachine& machine) {
        machine.node = std::make_unique<ChildProcess>();
        ASSERT_TRUE(machine.node->Start(
            QUENBY_NODE_PATH,
            {"--credentials", (rig_ / (machine.name + ".credentials")).string(), "--pictures",
             machine.nodePictures.str(), "--listen", "127.0.0.1:" + std::to_string(machine.port), "--keepalive", "5"},
            Options(machine)));
    }

    // The nodes' statuses as the controller sees them, until each of
    // `names` shows `online` (bounded).
    bool WaitFor(const std::vector<std::string>& names, bool online, int ms = 30000) {
        // Each round is a full run of `quenby-rig nodes`. The deadline is checked only between
        // rounds, so the wait can go over `ms` by the length of one run.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < deadline) {
            ProgramResult run = Controller({"nodes", "--json"});
            if (run.status == 0) {
                // Parsing without exceptions: output that is not JSON comes back as discarded and
                // simply counts as no match in this round.
                nlohmann::json nodes = nlohmann::json::parse(run.out, nullptr, false);
                std::size_t matched = 0;
                if (!nodes.is_discarded()) {
                    for (const auto& node : nodes["nodes"]) {
                        for (const std::string& name : names) {
                            if (node["node"] == name && node["online"] == online) ++matched;
                        }
                    }
                }
                // `names` must hold no duplicates, and each must be listed by the controller: a
                // name that is absent matches neither online nor offline. With three names and two
                // of them online the count is 2, and the loop goes round again.
                if (matched == names.size()) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }

    // The shot's id from `shoot --json`, and its nodes' entries by name.
    static std::string ShotId(const ProgramResult& run, std::map<std::string, nlohmann::json>* nodes = nullptr) {
        // Output that does not parse, or has no "shot", gives an empty id and leaves `nodes`
        // untouched, so callers assert on the id before they look up any entry.
        nlohmann::json shot = nlohmann::json::parse(run.out, nullptr, false);
        if (shot.is_discarded() || !shot.contains("shot")) return "";
        if (nodes != nullptr) {
            for (const auto& node : shot["nodes"]) (*nodes)[node["node"].get<std::string>()] = node;
        }
        return shot["shot"].get<std::string>();
    }

    // A session of the test's own with `party`'s credentials, hearing results.
    std::unique_ptr<MqttSession> Session(const std::string& party, Listener* listener, std::string* error) {
        // The session's callback keeps the raw `listener` pointer, so the listener must outlive
        // the session; tests declare it first for that reason. Returns null, with `error` for the
        // caller to print, if the file cannot be read or the connection is not made.
        Credentials credentials;
        if (!ReadCredentials((rig_ / (party + ".credentials")).string(), &credentials, error)) return nullptr;
        SessionSettings settings;
        settings.broker.port = credentials.brokerPort;
        // A client id must be unique on a broker: a second connection with the same id pushes the
        // first one off. The suffix sets this session apart from the bare party name.
        settings.login.clientId = party + "-test";
        settings.login.user = credentials.user;
        settings.login.password = credentials.password;
        // Its subscription outlives a reconnection: the session is kept by the broker.
        auto session = std::make_unique<MqttSession>(
            settings, [listener](const Message& message) { if (listener) listener->Take(message); }, [] {},
            [](const std::string&) {});
        if (session->Start(10000, error) != StartOutcome::Connected) return nullptr;
        // Without a listener the session only publishes and subscribes to nothing.
        if (listener) session->Subscribe(kResultFilter, 1);
        return session;
    }

    // Members are destroyed in reverse order: machines first, then the broker, and last this
    // folder, which holds the rig's files and the pictures gathered home.
    testing::ScratchDir scratch_;
    fs::path rig_;
    std::string controller_;
    std::unique_ptr<testing::MosquittoBroker> broker_;
    // In the order of the AddMachine calls, so after cam1, cam2 and cam3 are added, machines_[2]
    // is cam3.
    std::vector<std::unique_ptr<NodeMachine>> machines_;
};

TEST_F(WholeRigTest, AShotIsGatheredAndVerified) {
    for (const char* name : {"cam1", "cam2", "cam3"}) AddMachine(name);
    ASSERT_TRUE(WaitFor({"cam1", "cam2", "cam3"}, true));
    fs::path home = scratch_.path() / "home";
    ProgramResult run = Controller({"shoot", "--gather", home.string(), "--json"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::map<std::string, nlohmann::json> nodes;
    std::string id = ShotId(run, &nodes);
    ASSERT_FALSE(id.empty()) << run.out;
    for (const auto& machine : machines_) {
        SCOPED_TRACE(machine->name);
        const nlohmann::json& node = nodes[machine->name];
        EXPECT_EQ(node["outcome"], "saved");
        fs::path gathered = home / id / (machine->name + ".jpg");
        EXPECT_EQ(node["gathered"], gathered.string());
        // The picture home is the node's own, byte for byte.
        std::string bytes = ReadAll(gathered);
        EXPECT_FALSE(bytes.empty());
        EXPECT_EQ(bytes, ReadAll(node["path"].get<std::string>()));
        EXPECT_EQ(Sha256Hex(bytes), node["sha256"]);
        // Exactly one picture, named after the shot, so a second release or a file under another
        // name fails here.
        EXPECT_EQ(Pictures(machine->nodePictures.path()), std::vector<std::string>{id + ".jpg"});
    }
    EXPECT_EQ(Pictures(home / id).size(), 3u);
}

TEST_F(WholeRigTest, AKilledNodeIsNamedMissingAndTheOthersPicturesComeHome) {
    for (const char* name : {"cam1", "cam2", "cam3"}) AddMachine(name);
    ASSERT_TRUE(WaitFor({"cam1", "cam2", "cam3"}, true));
    machines_[2]->node->Kill();  // SIGKILL: no goodbye, only its will
    // The shot must not start until the controller itself sees cam3 offline; this test is about a
    // node known to be gone beforehand, and the next one about a node lost during the shot.
    ASSERT_TRUE(WaitFor({"cam3"}, false, 20000)) << "the broker told of cam3's death";
    fs::path home = scratch_.path() / "home";
    auto start = std::chrono::steady_clock::now();
    // cam3 is named outright, so it belongs to the shot although it is offline and has to be
    // accounted for.
    ProgramResult run =
        Controller({"shoot", "--nodes", "cam1,cam2,cam3", "--gather", home.string(), "--deadline", "30"});
    auto took = std::chrono::steady_clock::now() - start;
    // In these tests status 0 is a complete shot and 3 is one that ended with a node missing.
    EXPECT_EQ(run.status, 3) << run.out << run.err;
    EXPECT_NE(run.err.find("missing: cam3"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("cam3  missing (offline)"), std::string::npos) << run.out;
    // Named at once, not after the deadline.
    EXPECT_LT(took, std::chrono::seconds(25));
    // Takes the id from the plain output: skip five characters, then read up to the next space. In
    // "shot ABC done" the space is found at 8, so 8 - 5 = 3 characters are taken: "ABC".
    std::string id = run.out.substr(5, run.out.find(' ', 5) - 5);
    EXPECT_EQ(Pictures(home / id), (std::vector<std::string>{"cam1.jpg", "cam2.jpg"})) << run.out;
}

TEST_F(WholeRigTest, ANodeKilledWhileAShotWaitsIsNamedMissingWithoutWaitingOutTheDeadline) {
    for (const char* name : {"cam1", "cam2", "cam3"}) AddMachine(name);
    ASSERT_TRUE(WaitFor({"cam1", "cam2", "cam3"}, true));
    auto start = std::chrono::steady_clock::now();
    ChildProcess shoot;
    ASSERT_TRUE(shoot.Start(QUENBY_RIG_PATH, {"--credentials", controller_, "shoot", "--at", "+4000", "--deadline",
                                              "60"}));
    // The command is out once the statuses are gathered (2 s at most).
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // Comes about 2.5 s in, ahead of the +4000 ms release, so cam3 dies after the command went out
    // but before its time to fire.
    machines_[2]->node->Kill();
    // Longer than the 60 s deadline on purpose: a run that waits its deadline out still ends by
    // itself and is caught by the elapsed time below.
    int status = shoot.Wait(90000);
    auto took = std::chrono::steady_clock::now() - start;
    if (status == ChildProcess::kStillRunning) shoot.Kill();
    EXPECT_EQ(status, 3) << shoot.Output() << shoot.Errors();
    EXPECT_NE(shoot.Output().find("cam3  missing (offline)"), std::string::npos) << shoot.Output();
    EXPECT_NE(shoot.Output().find("cam1  saved"), std::string::npos) << shoot.Output();
    EXPECT_NE(shoot.Output().find("cam2  saved"), std::string::npos) << shoot.Output();
    EXPECT_LT(took, std::chrono::seconds(30)) << "not held to its 60 s deadline";
}

TEST_F(WholeRigTest, AHungNodeIsNamedMissingAndComesBackWhenItWakes) {
    for (const char* name : {"cam1", "cam2"}) AddMachine(name);
    ASSERT_TRUE(WaitFor({"cam1", "cam2"}, true));
    // Stopped, not killed: its connection stays open, so no goodbye and no
    // closed socket tells the broker; only its silence does.
    ASSERT_EQ(::kill(static_cast<pid_t>(machines_[1]->node->id()), SIGSTOP), 0);
    auto start = std::chrono::steady_clock::now();
    ProgramResult run = Controller({"shoot", "--deadline", "60", "--nodes", "cam1,cam2", "--json"});
    // The time is taken and the node woken before the first assertion, because a failed ASSERT
    // returns from the test and would leave the process stopped.
    auto took = std::chrono::steady_clock::now() - start;
    ::kill(static_cast<pid_t>(machines_[1]->node->id()), SIGCONT);
    EXPECT_EQ(run.status, 3) << run.out << run.err;
    std::map<std::string, nlohmann::json> nodes;
    ASSERT_FALSE(ShotId(run, &nodes).empty()) << run.out;
    EXPECT_EQ(nodes["cam1"]["outcome"], "saved") << run.out;
    EXPECT_EQ(nodes["cam2"]["outcome"], "missing") << run.out;
    // Its silence (or the broker's keepalive, whichever tells first).
    std::string why = nodes["cam2"].value("why", "");
    EXPECT_TRUE(why.rfind("silent for", 0) == 0 || why == "offline") << why;
    EXPECT_LT(took, std::chrono::seconds(30)) << "not held to its 60 s deadline";
    // The process was never restarted, so being online again means that the same node recovered by
    // itself.
    EXPECT_TRUE(WaitFor({"cam2"}, true)) << "awake, it says its status again";
}

TEST_F(WholeRigTest, CtrlCEndsAShotAtOnceAndALapseAfterTheShotUnderWay) {
    AddMachine("cam1");
    ASSERT_TRUE(WaitFor({"cam1"}, true));
    testing::ProgramOptions interruptible;
    interruptible.interruptible = true;
    ChildProcess shoot;
    // Waiting for a node that is not there, so that no camera is kept busy.
    ASSERT_TRUE(shoot.Start(QUENBY_RIG_PATH, {"--credentials", controller_, "shoot", "--nodes", "ghost", "--deadline",
                                              "60"},
                            interruptible));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the command is out and waited for
    ASSERT_TRUE(shoot.Interrupt());
    int shot = shoot.Wait(10000);
    if (shot == ChildProcess::kStillRunning) shoot.Kill();
    // An interrupted single shot dies of the signal, unlike the lapse below, which handles the
    // first Ctrl+C and leaves with status 0.
    EXPECT_EQ(shot, ChildProcess::kKilled) << "a console program's Ctrl+C: " << shoot.Output() << shoot.Errors();

    ChildProcess lapse;
    // Fifty frames 5 s apart have 49 gaps, about 245 s in all, so a lapse that ends within the 20
    // s wait below can only have been stopped by the interrupt.
    ASSERT_TRUE(lapse.Start(QUENBY_RIG_PATH, {"--credentials", controller_, "lapse", "--every", "5", "--frames", "50"},
                            interruptible));
    // The interrupt must come after the first frame is reported and before the second is due, or
    // the count of 1 of 50 expected below would not hold.
    ASSERT_TRUE(lapse.WaitForLine("frame 1/50", 20000)) << lapse.Output() << lapse.Errors();
    ASSERT_TRUE(lapse.Interrupt());
    int status = lapse.Wait(20000);
    if (status == ChildProcess::kStillRunning) lapse.Kill();
    EXPECT_EQ(status, 0) << lapse.Output() << lapse.Errors();
    EXPECT_NE(lapse.Errors().find("quenby-rig: finishing the shot under way; Ctrl+C again abandons it"),
              std::string::npos) << lapse.Errors();
    EXPECT_NE(lapse.Errors().find("quenby-rig: stopped after 1 of 50 frames"), std::string::npos) << lapse.Errors();
}

TEST_F(WholeRigTest, AfterTheBrokerRestartsTheNextShotIsCompleteAndNoneDoubled) {
    for (const char* name : {"cam1", "cam2", "cam3"}) AddMachine(name);
    ASSERT_TRUE(WaitFor({"cam1", "cam2", "cam3"}, true));
    fs::path home = scratch_.path() / "home";
    ProgramResult first = Controller({"shoot", "--gather", home.string(), "--json"});
    ASSERT_EQ(first.status, 0) << first.out << first.err;

    broker_->Stop();
    std::string error;
    // The credentials were pointed at the broker once, in SetUp, so the nodes can only find it
    // again if it returns on the same port.
    ASSERT_TRUE(broker_->Restart(&error)) << error;
    ASSERT_TRUE(WaitFor({"cam1", "cam2", "cam3"}, true, 40000)) << "the nodes came back";
    // All three are named this time, so a node that did not come back makes the shot incomplete
    // instead of being left out of it.
    ProgramResult second = Controller({"shoot", "--gather", home.string(), "--json", "--nodes", "cam1,cam2,cam3"});
    EXPECT_EQ(second.status, 0) << second.out << second.err;
    std::string id1 = ShotId(first);
    std::string id2 = ShotId(second);
    ASSERT_FALSE(id2.empty()) << second.out;
    EXPECT_EQ(Pictures(home / id2).size(), 3u);
    for (const auto& machine : machines_) {
        SCOPED_TRACE(machine->name);
        // Pictures sorts by name, so this also relies on the earlier shot's id sorting before the
        // later one's.
        EXPECT_EQ(Pictures(machine->nodePictures.path()), (std::vector<std::string>{id1 + ".jpg", id2 + ".jpg"}));
        // Each release made one picture, wherever the host left it.
        EXPECT_EQ(Pictures(machine->nodePictures.path()).size() + Pictures(machine->hostPictures.path()).size(), 2u);
    }
}

TEST_F(WholeRigTest, ABrokerRestartWhileAShotWaitsForItsTimeBringsEveryPictureHome) {
    for (const char* name : {"cam1", "cam2", "cam3"}) AddMachine(name);
    ASSERT_TRUE(WaitFor({"cam1", "cam2", "cam3"}, true));
    fs::path home = scratch_.path() / "home";
    ChildProcess shoot;
    ASSERT_TRUE(shoot.Start(QUENBY_RIG_PATH, {"--credentials", controller_, "shoot", "--at", "+4000", "--deadline",
                                              "40", "--gather", home.string(), "--nodes", "cam1,cam2,cam3"}));
    // The command is out once the statuses are gathered (2 s at most); a
    // stopping broker sends every node's will before it closes the
    // controller's connection, which must not end the shot.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // The broker goes down about 2.5 s in, while the nodes already hold the command and wait for
    // the release at +4000 ms. The shot must survive on what they were told before.
    broker_->Stop();
    std::string error;
    ASSERT_TRUE(broker_->Restart(&error)) << error;
    int status = shoot.Wait(60000);
    if (status == ChildProcess::kStillRunning) shoot.Kill();
    EXPECT_EQ(status, 0) << shoot.Output() << shoot.Errors();
    std::size_t shots = 0;
    // Every shot gathers into a folder of its own under `home`, so counting folders counts shots.
    // This iterator takes no error_code: if nothing was gathered and `home` does not exist, it
    // throws, and the test fails there.
    for (const auto& entry : fs::directory_iterator(home)) {
        ++shots;
        EXPECT_EQ(Pictures(entry.path()).size(), 3u) << entry.path();
    }
    EXPECT_EQ(shots, 1u);
    for (const auto& machine : machines_) {
        SCOPED_TRACE(machine->name);
        EXPECT_EQ(Pictures(machine->nodePictures.path()).size() + Pictures(machine->hostPictures.path()).size(), 1u);
    }
}

TEST_F(WholeRigTest, ABrokerRestartInTheMiddleOfALapseLosesNoFrameAndDoublesNone) {
    for (const char* name : {"cam1", "cam2", "cam3"}) AddMachine(name);
    ASSERT_TRUE(WaitFor({"cam1", "cam2", "cam3"}, true));
    fs::path home = scratch_.path() / "home";
    // Frames far enough apart for every party's reconnection (its backoff
    // starts at 1 s) to come between two of them.
    ChildProcess lapse;
    ASSERT_TRUE(lapse.Start(QUENBY_RIG_PATH, {"--credentials", controller_, "lapse", "--every", "6", "--frames", "3",
                                              "--gather", home.string(), "--nodes", "cam1,cam2,cam3"}));
    std::optional<std::string> first = lapse.WaitForLine("frame 1/3", 20000);
    ASSERT_TRUE(first) << lapse.Errors();
    EXPECT_NE(first->find("3 of 3 home"), std::string::npos) << *first;
    // Stopped right after frame 1 is home, which leaves most of the 6 s gap for the broker to
    // return and for every party to reconnect before frame 2.
    broker_->Stop();
    std::string error;
    ASSERT_TRUE(broker_->Restart(&error)) << error;
    int status = lapse.Wait(60000);
    if (status == ChildProcess::kStillRunning) lapse.Kill();
    std::string rest = lapse.Output();
    EXPECT_EQ(status, 0) << *first << "\n" << rest << lapse.Errors();
    EXPECT_NE(rest.find("frame 2/3"), std::string::npos) << rest;
    EXPECT_NE(rest.find("frame 3/3"), std::string::npos) << rest;
    std::size_t shots = 0;
    for (const auto& entry : fs::directory_iterator(home)) {
        ++shots;
        EXPECT_EQ(Pictures(entry.path()).size(), 3u) << entry.path();
    }
    EXPECT_EQ(shots, 3u);
    for (const auto& machine : machines_) {
        SCOPED_TRACE(machine->name);
        // Three pictures with the node and three in both folders together: nothing was left behind
        // with the host, and no frame was released twice.
        EXPECT_EQ(Pictures(machine->nodePictures.path()).size(), 3u);
        EXPECT_EQ(Pictures(machine->nodePictures.path()).size() + Pictures(machine->hostPictures.path()).size(), 3u);
    }
}

TEST_F(WholeRigTest, WrongCredentialsEndAtOnceAndANodeCannotFire) {
    // The controller's file with another password: refused, never retried.
    std::istringstream text(ReadAll(controller_));
    std::string wrong;
    std::string password;
    for (std::string line; std::getline(text, line);) {
        if (line.rfind("password", 0) == 0) {
            // Keeps the real password for the check below that it is never printed. From "password
            // = abc" this takes " abc", and the next line strips the leading space.
            password = line.substr(line.find('=') + 1);
            while (!password.empty() && password[0] == ' ') password.erase(0, 1);
            line = "password = not-the-password";
        }
        wrong += line + "\n";
    }
    fs::path wrongFile = scratch_.path() / "wrong.credentials";
    std::ofstream(wrongFile, std::ios::binary) << wrong;
    // A newly created file takes its mode from the umask, so it is narrowed to its owner here. The
    // files rewritten in SetUp need no such step, as they keep the mode they had.
    fs::permissions(wrongFile, fs::perms::owner_read | fs::perms::owner_write);
    auto start = std::chrono::steady_clock::now();
    ProgramResult refused = Rig({"--credentials", wrongFile.string(), "shoot"});
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(refused.status, 77) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("refused"), std::string::npos) << refused.err;
    // Neither the password that was tried nor the real one may show up in the error text.
    EXPECT_EQ(refused.err.find("not-the-password"), std::string::npos);
    ASSERT_FALSE(password.empty());
    EXPECT_EQ(refused.err.find(password), std::string::npos);
    EXPECT_LT(took, std::chrono::seconds(5));

    // A node's file is not the controller's.
    ProgramResult asNode = Rig({"--credentials", (rig_ / "cam1.credentials").string(), "shoot"});
    // A different status from the refused password above: here the login itself is valid, but it
    // belongs to a node.
    EXPECT_EQ(asNode.status, 64) << asNode.err;

    // cam1's credentials publishing a fire command: the broker's ACL drops it.
    NodeMachine& cam2 = AddMachine("cam2");
    ASSERT_TRUE(WaitFor({"cam2"}, true));
    std::string error;
    std::unique_ptr<MqttSession> cam1 = Session("cam1", nullptr, &error);
    ASSERT_TRUE(cam1) << error;
    Listener listener;
    std::unique_ptr<MqttSession> controller = Session("controller", &listener, &error);
    ASSERT_TRUE(controller) << error;
    FireCommand fire;
    // The same command, id included, is published twice, first as cam1 and then as the controller.
    // Since a node answers an id once, cam2 answering the second also shows that the first never
    // reached it.
    fire.id = NewCommandId('S', 0) + "x";
    fire.sentMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    fire.atMs = std::nullopt;
    cam1->Publish(kCommandTopic, Encode(fire), 1, false);
    // Silence is the proof, so this waits the full 3 s. The publish above is not checked, because
    // a broker may acknowledge a message that its ACL then drops.
    EXPECT_TRUE(listener.Results(fire.id, 1, 3000).empty());
    EXPECT_TRUE(Pictures(cam2.nodePictures.path()).empty());
    EXPECT_TRUE(Pictures(cam2.hostPictures.path()).empty());
    // The same command from the controller fires: the node was listening.
    controller->Publish(kCommandTopic, Encode(fire), 1, false);
    EXPECT_EQ(listener.Results(fire.id, 1, 15000).size(), 1u);
    cam1->Stop();
    controller->Stop();
}

TEST_F(WholeRigTest, ABrokerOutOfReachIs69) {
    std::istringstream text(ReadAll(controller_));
    std::string moved;
    for (std::string line; std::getline(text, line);) {
        // The port was free a moment ago and its socket is closed again, so nothing should be
        // listening there and the connection fails.
        if (line.rfind("broker", 0) == 0) line = "broker = 127.0.0.1:" + std::to_string(FreeLoopbackPort());
        moved += line + "\n";
    }
    fs::path file = scratch_.path() / "moved.credentials";
    std::ofstream(file, std::ios::binary) << moved;
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    ProgramResult run = Rig({"--credentials", file.string(), "nodes"});
    EXPECT_EQ(run.status, 69) << run.out << run.err;
    EXPECT_NE(run.err.find("cannot reach the broker at 127.0.0.1:"), std::string::npos) << run.err;
    // The program must give up by itself, not be cut off at kProgramMs.
    EXPECT_FALSE(run.timedOut);
}

TEST_F(WholeRigTest, AReplayedFireCommandFiresNoSecondPicture) {
    for (const char* name : {"cam1", "cam2"}) AddMachine(name);
    ASSERT_TRUE(WaitFor({"cam1", "cam2"}, true));
    Listener listener;
    std::string error;
    std::unique_ptr<MqttSession> controller = Session("controller", &listener, &error);
    ASSERT_TRUE(controller) << error;
    // Wall-clock time, not steady time: these values go into the command and are read by other
    // processes, for which a steady clock's count means nothing.
    auto wallMs = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    FireCommand fire;
    fire.id = NewCommandId('S', wallMs());
    fire.nodes = std::vector<std::string>{"cam1", "cam2"};
    fire.sentMs = wallMs();
    // The release is set 300 ms after sending: a command sent at 1000 is due at 1300.
    fire.atMs = fire.sentMs + 300;
    ASSERT_TRUE(controller->Publish(kCommandTopic, Encode(fire), 1, false, 10));
    // Both answers must be in before the replay, so that the id is already used on both nodes when
    // it comes again.
    std::vector<FireResult> first = listener.Results(fire.id, 2, 15000);
    ASSERT_EQ(first.size(), 2u);
    for (const FireResult& result : first) EXPECT_EQ(result.outcome, FireOutcome::Saved) << result.node;

    // The same id again, with a time still to come, so that only the id
    // can stop it; and again after cam1 was restarted.
    fire.sentMs = wallMs();
    fire.atMs = fire.sentMs + 300;
    ASSERT_TRUE(controller->Publish(kCommandTopic, Encode(fire), 1, false, 10));
    machines_[0]->node->Kill();
    // The new process remembers nothing in memory, so it can recognise the id only from what the
    // old one left on disk.
    StartNode(*machines_[0]);
    ASSERT_TRUE(WaitFor({"cam1"}, true));
    fire.sentMs = wallMs();
    fire.atMs = fire.sentMs + 300;
    ASSERT_TRUE(controller->Publish(kCommandTopic, Encode(fire), 1, false, 10));
    // Results counts from the start of the session, so the two first answers are included. Asking
    // for 3 keeps it listening the full 3 s for one too many.
    EXPECT_EQ(listener.Results(fire.id, 3, 3000).size(), 2u) << "no second answer";
    for (const auto& machine : machines_) {
        SCOPED_TRACE(machine->name);
        EXPECT_EQ(Pictures(machine->nodePictures.path()), std::vector<std::string>{fire.id + ".jpg"});
        EXPECT_EQ(Pictures(machine->nodePictures.path()).size() + Pictures(machine->hostPictures.path()).size(), 1u);
    }
    controller->Stop();
}

// Changes a single answer, which makes SetUp pass --tls to init; the machines, waits and helpers
// are the plain fixture's own.
class WholeTlsRigTest : public WholeRigTest {
protected:
    bool Tls() const override { return true; }
};

TEST_F(WholeTlsRigTest, AShotIsGatheredOverHttpsFromNodesThatProveTheirNames) {
    for (const char* name : {"cam1", "cam2"}) AddMachine(name);
    ASSERT_TRUE(WaitFor({"cam1", "cam2"}, true));
    ProgramResult listed = Controller({"nodes", "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    nlohmann::json nodes = nlohmann::json::parse(listed.out, nullptr, false);
    ASSERT_FALSE(nodes.is_discarded()) << listed.out;
    // The loop checks each listed node's address but would pass on an empty list, so the secure
    // ones are counted and must come to 2. The third node given to init has no machine here.
    std::size_t secure = 0;
    for (const auto& node : nodes["nodes"]) {
        std::string url = node.value("pictures_url", "");
        EXPECT_EQ(url.rfind("https://127.0.0.1:", 0), 0u) << url;
        secure += url.rfind("https://", 0) == 0;
    }
    EXPECT_EQ(secure, 2u) << listed.out;

    fs::path home = scratch_.path() / "home";
    ProgramResult run = Controller({"shoot", "--nodes", "cam1,cam2", "--gather", home.string(), "--json"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::map<std::string, nlohmann::json> shot;
    std::string id = ShotId(run, &shot);
    ASSERT_FALSE(id.empty()) << run.out;
    for (const auto& machine : machines_) {
        SCOPED_TRACE(machine->name);
        const nlohmann::json& node = shot[machine->name];
        EXPECT_EQ(node["outcome"], "saved");
        std::string bytes = ReadAll(home / id / (machine->name + ".jpg"));
        EXPECT_FALSE(bytes.empty());
        // The hash in the shot's report must match the file that arrived, so a picture cut short
        // or changed on the way over HTTPS fails here.
        EXPECT_EQ(Sha256Hex(bytes), node["sha256"]);
    }

}

}  // namespace
}  // namespace quenby::rig

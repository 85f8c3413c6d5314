// quenby-node as a program, with a real Mosquitto and a real quenby-host
// in a private namespace of its own, and the test as the controller.
#include "rig/credentials.h"
#include "rig/init_tls.h"
#include "rig/mqtt_client.h"
#include "rig/sha256.h"
#include "rig/protocol.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/mosquitto_broker.h"
#include "tests/support/test_world.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace quenby::rig {
namespace {

using quenby::testing::BrokerSetup;
using quenby::testing::ChildProcess;
using quenby::testing::MosquittoBroker;
using quenby::testing::ProgramOptions;
using quenby::testing::ScratchDir;

const std::string kNodePassword = "right-horse-battery";
const std::string kControllerPassword = "staple";

// A port nothing listens on now, for the node's pictures.
int FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Loopback, the same address the node is told to listen on in StartNode.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    // sin_port is still 0 here, so bind lets the system choose an unused port and getsockname
    // reads back which one. If either call fails, port stays 0 and the caller gets 0.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// Counts the names directly in dir, leaving out those that begin with a dot, so a hidden file
// beside the pictures does not change the count.
std::size_t Files(const std::filesystem::path& dir) {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) n += entry.path().filename().string()[0] != '.';
    return n;
}

// What the controller's session heard.
class Heard {
public:
    // Called from the session's message callback while the test may be inside Wait. The inner
    // scope gives up the lock before notify_all, so a woken waiter can take it straight away.
    void Add(const Message& message) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            messages_.push_back(message);
        }
        changed_.notify_all();
    }
    // Returns once count messages with this topic have come, or at the timeout with however many
    // there are, so the caller has to check the size. Messages are kept for good: a wait for a
    // second result asks for 2, not 1. A timeout of 0 is just a look at what has arrived.
    std::vector<Message> Wait(const std::string& topic, std::size_t count, int timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        std::vector<Message> found;
        changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            // The predicate runs again at each wake-up, over the whole list; without the clear,
            // earlier matches would be counted twice.
            found.clear();
            for (const Message& m : messages_)
                if (m.topic == topic) found.push_back(m);
            return found.size() >= count;
        });
        return found;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Message> messages_;
};

// Each test gets its own broker, host and directories. A test starts its node itself, since the
// credentials and options given to it are what differ.
class NodeProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here also keeps the test's body from running, so a machine without a usable
        // broker skips these tests and does not fail them.
        if (std::string why = MosquittoBroker::Unavailable(); !why.empty()) GTEST_SKIP() << why;
        BrokerSetup setup;
        setup.users = {{"cam01", kNodePassword}, {"controller", kControllerPassword}};
        broker_ = std::make_unique<MosquittoBroker>(setup);
        std::string error;
        ASSERT_TRUE(broker_->Start(&error)) << error;
        // An XDG runtime directory has to be open to its owner alone; permissions() replaces the
        // mode outright.
        std::filesystem::permissions(runtime_.path(), std::filesystem::perms::owner_all);
        // The host and the nodes start from this same environment, so they share one runtime
        // directory, apart from any host the user may be running.
        environment_.environment = {{"XDG_RUNTIME_DIR", runtime_.str()}};
        ProgramOptions host = environment_;
        host.interruptible = true;
        ASSERT_TRUE(host_.Start(QUENBY_HOST_PATH, {"--output-dir", hostPictures_.str(), "--save-delay", "20"}, host));
        // The host must be ready before a node starts, as the first test expects the node to
        // report it as running.
        ASSERT_TRUE(host_.WaitForLine("ready", 10000)) << host_.Errors();
    }

    // Writes a new credentials file for cam01 and returns its path. The certificate and key are
    // optional, and the password is a parameter so that a test can give a wrong one.
    std::string Credentials(const std::string& password, const std::string& cert = "", const std::string& key = "") {
        // Within the fixture the bare name finds this method, so the type needs its namespace.
        rig::Credentials credentials;
        credentials.certFile = cert;
        credentials.keyFile = key;
        credentials.brokerPort = broker_->port();
        credentials.role = Role::Node;
        credentials.name = "cam01";
        credentials.user = "cam01";
        credentials.password = password;
        credentials.token = "token-0123456789abcdef";
        // The counter gives each call its own file, cam01-1.conf, then cam01-2.conf, so one test
        // can hold several.
        std::string path = (files_.path() / ("cam01-" + std::to_string(++written_) + ".conf")).string();
        std::string error;
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function
        // returning a string cannot do.
        EXPECT_TRUE(WriteCredentials(path, credentials, &error)) << error;
        return path;
    }

    // True says only that the process was started. A test that needs the node at work waits for
    // its "serving shots at" line, and one that expects a refusal waits for its exit status.
    bool StartNode(ChildProcess& node, const std::string& credentials) {
        ProgramOptions options = environment_;
        options.interruptible = true;
        return node.Start(QUENBY_NODE_PATH,
                          {"--credentials", credentials, "--pictures", nodePictures_.str(), "--listen", "127.0.0.1:" + std::to_string(FreePort())},
                          options);
    }

    void StartController() {
        SessionSettings settings;
        settings.broker.port = broker_->port();
        settings.login = {"controller", "controller", kControllerPassword};
        // The session is stored in controller_ before Start is called, because the second callback
        // subscribes through that pointer.
        controller_ = std::make_unique<MqttSession>(
            settings, [this](const Message& message) { heard_.Add(message); },
            [this] {
                controller_->Subscribe(kStatusFilter, 1);
                controller_->Subscribe(kResultFilter, 1);
            },
            nullptr);
        std::string error;
        ASSERT_EQ(controller_->Start(5000, &error), StartOutcome::Connected) << error;
    }

    std::string Fire(const std::string& id) {
        // With no node list the command is meant for every node, and no time is set for the shot.
        FireCommand command;
        command.id = id;
        return Encode(command);
    }

    // Members are destroyed from the last up, so the session and the host go before the broker,
    // and these directories go last. The host's and the node's pictures are kept apart so that a
    // test can tell where a file ended up.
    ScratchDir runtime_, hostPictures_, nodePictures_, files_;
    ProgramOptions environment_;
    std::unique_ptr<MosquittoBroker> broker_;
    ChildProcess host_;
    std::unique_ptr<MqttSession> controller_;
    Heard heard_;
    int written_ = 0;
};

TEST_F(NodeProgramTest, AShotIsSavedOnceAndItsDigestMatchesTheFile) {
    ChildProcess node;
    ASSERT_TRUE(StartNode(node, Credentials(kNodePassword)));
    ASSERT_TRUE(node.WaitForLine("serving shots at", 10000)) << node.Errors();
    StartController();
    std::vector<Message> statuses = heard_.Wait(StatusTopic("cam01"), 1, 10000);
    ASSERT_FALSE(statuses.empty()) << node.Errors();
    NodeStatus status;
    std::string error;
    // The newest status is the one that counts, as more than one may have come by now.
    ASSERT_TRUE(DecodeStatus(statuses.back().payload, &status, &error)) << error;
    EXPECT_TRUE(status.online);
    EXPECT_EQ(status.host, "running");
    // rfind from position 0 is a test for a prefix. The port after it was picked by FreePort
    // inside StartNode and is not known here.
    EXPECT_EQ(status.picturesUrl.rfind("http://127.0.0.1:", 0), 0u) << status.picturesUrl;

    ASSERT_TRUE(controller_->Publish(kCommandTopic, Fire("S1"), 1, false));
    std::vector<Message> results = heard_.Wait(ResultTopic("cam01"), 1, 15000);
    ASSERT_EQ(results.size(), 1u) << node.Errors();
    Result result;
    ASSERT_TRUE(DecodeResult(results[0].payload, &result, &error)) << error;
    EXPECT_EQ(result.fire.outcome, FireOutcome::Saved) << result.fire.message;
    std::string digest;
    std::uint64_t size = 0;
    // The digest and size are worked out afresh from the file on disk, so they check the node's
    // report and do not merely repeat it.
    ASSERT_TRUE(Sha256File((nodePictures_.path() / "S1.jpg").string(), &digest, &size, &error)) << error;
    EXPECT_EQ(result.fire.sha256, digest);
    EXPECT_EQ(result.fire.size, size);

    // Again, as a redelivery or a replay would bring it.
    ASSERT_TRUE(controller_->Publish(kCommandTopic, Fire("S1"), 1, false));
    // That no second result comes can only be shown by leaving it time to come. The look after
    // this asks for 2 with no wait, and finding 1 means that only the first shot's answer is
    // there.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(heard_.Wait(ResultTopic("cam01"), 2, 0).size(), 1u);
    EXPECT_EQ(Files(nodePictures_.path()), 1u);
    // The picture is left with the node alone, not in the host's own output directory.
    EXPECT_EQ(Files(hostPictures_.path()), 0u);

    ASSERT_TRUE(node.Terminate());
    EXPECT_EQ(node.Wait(15000), 0) << node.Errors();
    // A hundred statuses are far more than are due, so this waits out the full second and the last
    // one found is the node's parting word.
    statuses = heard_.Wait(StatusTopic("cam01"), 100, 1000);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back().payload, OfflineStatus("cam01"));
    ASSERT_TRUE(host_.Interrupt());
    EXPECT_EQ(host_.Wait(10000), 0);
    // The host counts over its whole run, so 1 after two identical commands shows that the second
    // did not release the camera again.
    EXPECT_EQ(host_.Output(), "quenby-host: stopped after 1 picture(s)\n") << "one release in all";
}

TEST_F(NodeProgramTest, RefusedCredentialsEndAtOnceNamingTheUser) {
    ChildProcess node;
    ASSERT_TRUE(StartNode(node, Credentials("not-the-password")));
    // A refused login has to end the node with a status of its own; were it to go on trying, this
    // wait would run out.
    EXPECT_EQ(node.Wait(15000), 77);
    EXPECT_NE(node.Errors().find("'cam01'"), std::string::npos) << node.Errors();
    // What a node prints may well be kept in a log, so it names the user but not the password that
    // was tried.
    EXPECT_EQ(node.Errors().find("not-the-password"), std::string::npos) << node.Errors();
}

TEST_F(NodeProgramTest, ABadLineOrCredentialsFileIs64) {
    // In turn: no options, an option without its value, a file that does not exist, then two lines
    // with good credentials, so that only the last option can be at fault. A keepalive of 1 is
    // refused, and 99999 is above 65535, the highest port there is.
    const std::vector<std::vector<std::string>> lines = {
        {},
        {"--credentials"},
        {"--credentials", (files_.path() / "none.conf").string()},
        {"--credentials", Credentials(kNodePassword), "--keepalive", "1"},
        {"--credentials", Credentials(kNodePassword), "--listen", "127.0.0.1:99999"},
    };
    for (const auto& line : lines) {
        ChildProcess node;
        ASSERT_TRUE(node.Start(QUENBY_NODE_PATH, line, environment_));
        EXPECT_EQ(node.Wait(10000), 64) << node.Errors();
        EXPECT_EQ(node.Errors().rfind("quenby-node: ", 0), 0u) << node.Errors();
    }
}

TEST_F(NodeProgramTest, ACertificateItCannotServeWithIs69Named) {
    RigTls tls;
    std::string error;
    ASSERT_TRUE(MakeRigTls("127.0.0.1", {"cam01", "cam02"}, &tls, &error)) << error;
    // Both nodes' pairs are written beside the credentials files, so that the cases can mix them.
    for (const auto& [name, issued] : tls.nodes) {
        quenby::testing::WriteFile(files_.path() / (name + ".pem"), issued.cert);
        quenby::testing::WriteFile(files_.path() / (name + ".key"), issued.key);
    }
    struct Case {
        const char *cert, *key, *says;
    };
    // The first pair is sound but issued to another node, the second joins one node's certificate
    // to another's key, and the third has no certificate file. The credentials hold bare file
    // names, so the first two cases also need the node to find them in the credentials file's
    // directory.
    for (const Case& c : {Case{"cam02.pem", "cam02.key", "cam02.pem does not name cam01"},
                          Case{"cam01.pem", "cam02.key", "cannot use the TLS certificate and key"},
                          Case{"none.pem", "cam01.key", "cannot read the certificate"}}) {
        SCOPED_TRACE(c.says);
        ChildProcess node;
        ASSERT_TRUE(StartNode(node, Credentials(kNodePassword, c.cert, c.key)));
        EXPECT_EQ(node.Wait(15000), 69) << node.Errors();
        EXPECT_NE(node.Errors().find(c.says), std::string::npos) << node.Errors();
    }
}

}  // namespace
}  // namespace quenby::rig

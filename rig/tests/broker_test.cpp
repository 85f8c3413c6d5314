// A rig's broker files against the broker itself: Debian's mosquitto
// started on what init wrote, on a free loopback port, with Debian's
// mosquitto_pub and mosquitto_sub as the parties.
#include "rig/init.h"

#include "rig/credentials.h"
#include "rig/protocol.h"
#include "tests/support/child_process.h"
#include "tests/support/run_program.h"
#include "tests/support/test_world.h"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace quenby::rig {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using testing::ChildProcess;
using testing::ProgramResult;
using testing::RunProgram;

// As the build found them; empty where it found none (and on Windows,
// where Wine would show the Linux programs as files, but not run them).
const char kBroker[] = QUENBY_MOSQUITTO;
const char kPub[] = QUENBY_MOSQUITTO_PUB;
const char kSub[] = QUENBY_MOSQUITTO_SUB;
// mosquitto_sub's debug lines sit in its stdio buffer while it runs into a
// pipe; line by line they tell the test when it has subscribed.
const char kLineBuffered[] = QUENBY_STDBUF;
constexpr int kClientMs = 15000;

std::string MissingPrograms() {
    std::string missing;
    const std::pair<const char*, const char*> programs[] = {
        {"mosquitto", kBroker}, {"mosquitto_pub", kPub}, {"mosquitto_sub", kSub}, {"stdbuf", kLineBuffered}};
    for (const auto& [name, path] : programs)
        if (!*path || !fs::exists(path)) missing += std::string(missing.empty() ? "" : ", ") + name;
    return missing;
}

bool SaysNotAuthorised(std::string words) {
    for (char& c : words) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return words.find("not authori") != std::string::npos;
}

int FreeLoopbackPort() {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

bool Accepts(int port) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)),
                   ec);
    return !ec;
}

// This test's own small broker fixture: mosquitto on a rig's
// configuration, up once its port takes connections, stopped as a service
// manager would stop it (so that it saves what it keeps).
class LocalBroker {
public:
    bool Start(const std::string& conf, int port, std::string* error) {
        if (!process_.Start(kBroker, {"-c", conf})) {
            *error = "mosquitto did not start";
            return false;
        }
        for (int i = 0; i < 200; ++i) {
            if (Accepts(port)) return true;
            if (process_.Wait(50) != ChildProcess::kStillRunning) {
                *error = "mosquitto ended: " + process_.Errors();
                return false;
            }
        }
        *error = "mosquitto took no connection within 10 s: " + process_.Errors();
        return false;
    }
    void Stop() {
        process_.Terminate();
        if (process_.Wait(10000) == ChildProcess::kStillRunning) process_.Kill();
    }
    std::string Log() const { return process_.Errors(); }

private:
    ChildProcess process_;
};

class RigBroker : public ::testing::Test {
protected:
    void SetUpRig(bool tls) {
        if (std::string missing = MissingPrograms(); !missing.empty())
            GTEST_SKIP() << "SKIPPED: no " << missing << " for this build (Debian's mosquitto, mosquitto-clients "
                         << "and coreutils)";
        port_ = FreeLoopbackPort();
        dir_ = (scratch_.path() / "rig").string();
        std::vector<std::string> args = {dir_, "--nodes", "cam01,cam02", "--port", std::to_string(port_)};
        if (tls) args.push_back("--tls");
        common::Outcome outcome = RunInit(args);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        for (const char* name : {"controller", "cam01", "cam02"}) {
            std::string error;
            ASSERT_TRUE(ReadCredentials(At(std::string(name) + ".credentials"), &parties_[name], &error)) << error;
        }
        StartBroker();
    }
    void StartBroker() {
        broker_ = std::make_unique<LocalBroker>();
        std::string error;
        ASSERT_TRUE(broker_->Start(At("mosquitto.conf"), port_, &error)) << error;
    }
    void TearDown() override {
        if (broker_) broker_->Stop();
    }

    std::string At(const std::string& name) const { return (fs::path(dir_) / name).string(); }

    // What every client of a party says to reach the broker; nullptr: no one.
    std::vector<std::string> Connection(const Credentials* party, const std::string& password = "") const {
        std::vector<std::string> args = {"-h", "127.0.0.1", "-p", std::to_string(port_), "-V", "mqttv5"};
        if (party) {
            args.insert(args.end(), {"-u", party->user, "-P", password.empty() ? party->password : password});
            if (!party->caFile.empty()) args.insert(args.end(), {"--cafile", party->caFile});
        } else if (fs::exists(At("rig-ca.pem"))) {
            args.insert(args.end(), {"--cafile", At("rig-ca.pem")});
        }
        return args;
    }

    ProgramResult Publish(const Credentials* party, const std::string& topic, const std::string& message,
                          std::vector<std::string> more = {}) {
        std::vector<std::string> args = Connection(party);
        args.insert(args.end(), {"-q", "1", "-t", topic, "-m", message});
        args.insert(args.end(), more.begin(), more.end());
        return RunProgram(kPub, args, {}, kClientMs);
    }

    // A subscriber for `seconds` at most, started and subscribed.
    void Subscribe(ChildProcess* sub, const Credentials& party, const std::string& filter, int seconds,
                   std::vector<std::string> more = {}) {
        StartSubscriber(sub, party, filter, seconds, more);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(sub->WaitForLine("received SUBACK", kClientMs)) << sub->Errors() << sub->Output();
    }
    // The same, not waited for: what a kept session holds may come first.
    void StartSubscriber(ChildProcess* sub, const Credentials& party, const std::string& filter, int seconds,
                         std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"-oL", kSub};
        std::vector<std::string> connection = Connection(&party);
        args.insert(args.end(), connection.begin(), connection.end());
        args.insert(args.end(), {"-d", "-v", "-q", "1", "-t", filter, "-C", "1", "-W", std::to_string(seconds)});
        args.insert(args.end(), more.begin(), more.end());
        ASSERT_TRUE(sub->Start(kLineBuffered, args));
    }

    // What a finished subscriber received: its "TOPIC PAYLOAD" lines.
    static std::vector<std::string> Received(ChildProcess* sub) {
        EXPECT_NE(sub->Wait(kClientMs), ChildProcess::kStillRunning);
        std::vector<std::string> messages;
        std::string rest = sub->Output();
        for (std::size_t start = 0, end; (end = rest.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string line = rest.substr(start, end - start);
            if (line.rfind("quenby/", 0) == 0) messages.push_back(line);
        }
        return messages;
    }

    void CheckSignInAndTopics() {
        const Credentials& controller = parties_["controller"];
        const Credentials& cam01 = parties_["cam01"];
        const Credentials& cam02 = parties_["cam02"];

        ProgramResult anonymous = Publish(nullptr, "quenby/command", "anonymous");
        EXPECT_NE(anonymous.status, 0);
        EXPECT_TRUE(SaysNotAuthorised(anonymous.err)) << anonymous.err;

        Credentials wrong = cam01;
        wrong.password = "not-" + cam01.password;
        ProgramResult refused = Publish(&wrong, "quenby/node/cam01/status", "wrong");
        EXPECT_NE(refused.status, 0);
        EXPECT_TRUE(SaysNotAuthorised(refused.err)) << refused.err;
        Credentials swapped = cam01;
        swapped.password = cam02.password;  // a password is its own user's only
        EXPECT_NE(Publish(&swapped, "quenby/node/cam01/status", "swapped").status, 0);

        ProgramResult signedIn = Publish(&cam01, "quenby/node/cam01/status", "cam01-online", {"-r"});
        EXPECT_EQ(signedIn.status, 0) << signedIn.err;
        // A node writes its own topics only: this forgery must not land.
        Publish(&cam01, "quenby/node/cam02/status", "forged-by-cam01", {"-r"});

        {   // Commands come from the controller alone; a node's is dropped.
            ChildProcess sub;
            Subscribe(&sub, cam02, "quenby/command", 10);
            Publish(&cam01, "quenby/command", "command-from-cam01");
            ProgramResult sent = Publish(&controller, "quenby/command", "command-from-controller");
            EXPECT_EQ(sent.status, 0) << sent.err;
            EXPECT_EQ(Received(&sub), std::vector<std::string>{"quenby/command command-from-controller"})
                << sub.Output() << broker_->Log();
        }
        {   // The controller reads every node's status, and only what each node wrote.
            ChildProcess sub;
            Subscribe(&sub, controller, "quenby/node/+/status", 3, {"-C", "2"});
            EXPECT_EQ(Received(&sub), std::vector<std::string>{"quenby/node/cam01/status cam01-online"})
                << sub.Output();
        }
        {   // A node reads no other node's status.
            ChildProcess sub;
            Subscribe(&sub, cam02, "quenby/node/cam01/status", 2);
            EXPECT_TRUE(Received(&sub).empty()) << sub.Output();
        }
        {   // Nor does the controller command anything but through quenby/command.
            ChildProcess sub;
            Subscribe(&sub, controller, "quenby/node/+/result", 3);
            Publish(&controller, "quenby/node/cam01/result", "forged-by-controller");
            Publish(&cam01, "quenby/node/cam01/result", "result-from-cam01");
            EXPECT_EQ(Received(&sub), std::vector<std::string>{"quenby/node/cam01/result result-from-cam01"})
                << sub.Output();
        }
    }

    testing::ScratchDir scratch_;
    std::string dir_;
    int port_ = 0;
    std::map<std::string, Credentials> parties_;
    std::unique_ptr<LocalBroker> broker_;
};

TEST_F(RigBroker, SignsInOnlyTheRigsPartiesAndHoldsEachToItsTopics) {
    SetUpRig(false);
    if (IsSkipped() || HasFatalFailure()) return;
    CheckSignInAndTopics();
}

TEST_F(RigBroker, OverTlsTheSameAndNothingInTheClear) {
    SetUpRig(true);
    if (IsSkipped() || HasFatalFailure()) return;
    CheckSignInAndTopics();
    // The same party in the clear is not heard.
    std::vector<std::string> args = {"-h", "127.0.0.1", "-p", std::to_string(port_), "-V", "mqttv5", "-u", "cam01",
                                     "-P", parties_["cam01"].password, "-t", "quenby/node/cam01/status", "-m", "x"};
    EXPECT_NE(RunProgram(kPub, args, {}, kClientMs).status, 0);
    // The broker's certificate names localhost too.
    args = Connection(&parties_["cam01"]);
    args[1] = "localhost";
    args.insert(args.end(), {"-t", "quenby/node/cam01/status", "-m", "by name"});
    ProgramResult byName = RunProgram(kPub, args, {}, kClientMs);
    EXPECT_EQ(byName.status, 0) << byName.err;
}

TEST_F(RigBroker, PassesTheLargestMessageTheRigSaysAndNoLarger) {
    SetUpRig(false);
    if (IsSkipped() || HasFatalFailure()) return;
    const Credentials& cam01 = parties_["cam01"];
    ChildProcess sub;
    Subscribe(&sub, parties_["controller"], "quenby/node/+/result", 10, {"-C", "2"});
    if (HasFatalFailure()) return;
    const std::string largest(kMaxPayload, 'a');
    EXPECT_EQ(Publish(&cam01, "quenby/node/cam01/result", largest).status, 0);
    // A node's 50 MB would otherwise sit in the broker and in the controller.
    const fs::path big = scratch_.path() / "big";
    std::ofstream(big, std::ios::binary) << std::string(4 * kMaxPayload, 'b');
    std::vector<std::string> args = Connection(&cam01);
    args.insert(args.end(), {"-q", "1", "-t", "quenby/node/cam01/result", "-f", big.string()});
    RunProgram(kPub, args, {}, kClientMs);
    EXPECT_EQ(Publish(&cam01, "quenby/node/cam01/result", "after").status, 0);
    EXPECT_EQ(Received(&sub),
              (std::vector<std::string>{"quenby/node/cam01/result " + largest, "quenby/node/cam01/result after"}));
}

TEST_F(RigBroker, KeepsANodesSessionAndItsCommandsAcrossARestart) {
    SetUpRig(false);
    if (IsSkipped() || HasFatalFailure()) return;
    const std::vector<std::string> session = {"-c", "-i", "rig-test-cam02", "-x", "3600"};
    {
        ChildProcess sub;
        Subscribe(&sub, parties_["cam02"], "quenby/command", 1, session);
        EXPECT_TRUE(Received(&sub).empty());
    }
    ProgramResult sent = Publish(&parties_["controller"], "quenby/command", "while-cam02-was-away");
    ASSERT_EQ(sent.status, 0) << sent.err;
    broker_->Stop();
    ASSERT_TRUE(fs::exists(At("mosquitto.db"))) << broker_->Log();
    StartBroker();
    if (HasFatalFailure()) return;
    ChildProcess sub;
    StartSubscriber(&sub, parties_["cam02"], "quenby/command", 10, session);
    EXPECT_EQ(Received(&sub), std::vector<std::string>{"quenby/command while-cam02-was-away"}) << sub.Output();
}

}  // namespace
}  // namespace quenby::rig

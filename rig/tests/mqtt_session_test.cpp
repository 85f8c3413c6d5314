// The MQTT session against a real Mosquitto on loopback: what the rig
// relies on from the broker and from libmosquitto, each seen happen.
#include "rig/mqtt_client.h"

#include "tests/support/child_process.h"
#include "tests/support/mosquitto_broker.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quenby::rig {
namespace {

using quenby::testing::BrokerSetup;
using quenby::testing::ChildProcess;
using quenby::testing::MosquittoBroker;

constexpr char kWillChildFlag[] = "--mqtt-will-child";

// What a session received, for the test's thread to wait on.
class Inbox {
public:
    void Add(const Message& message) {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.push_back(message);
        grew_.notify_all();
    }
    std::optional<Message> WaitFor(const std::string& topic, int timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        std::optional<Message> found;
        grew_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (const Message& m : messages_) {
                if (m.topic == topic) found = m;
            }
            return found.has_value();
        });
        return found;
    }
    std::vector<Message> All() {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }

private:
    std::mutex mutex_;
    std::condition_variable grew_;
    std::vector<Message> messages_;
};

// A session that subscribes to `filter` (QoS 1) on each connection.
struct Client {
    Client(const MosquittoBroker& broker, const std::string& id, const std::string& filter = "",
           std::optional<Will> will = std::nullopt, Login login = {}) {
        SessionSettings settings;
        settings.broker.port = broker.port();
        settings.login = std::move(login);
        settings.login.clientId = id;
        settings.will = std::move(will);
        session = std::make_unique<MqttSession>(
            settings, [this](const Message& m) { inbox.Add(m); },
            [this, filter] {
                if (!filter.empty()) session->Subscribe(filter, 1);
                ++connections;
            },
            [this](const std::string& why) {
                std::lock_guard<std::mutex> lock(mutex);
                refusals.push_back(why);
            });
    }
    StartOutcome Start(std::string* error, int timeoutMs = 5000) { return session->Start(timeoutMs, error); }
    // Connected and its subscription in place: a round trip through the
    // broker on a topic of its own comes back.
    bool Ready(const std::string& filter) {
        const std::string probe = filter.substr(0, filter.find('#')) + "probe";
        session->Subscribe(filter, 1);
        session->Publish(probe, "probe", 1, false);
        return inbox.WaitFor(probe, 5000).has_value();
    }

    Inbox inbox;
    std::atomic<int> connections{0};
    std::mutex mutex;
    std::vector<std::string> refusals;
    std::unique_ptr<MqttSession> session;
};

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class MqttSessionTest : public ::testing::Test {
protected:
    // Starts the broker, or skips the test saying why there is none.
    void StartBroker(BrokerSetup setup = {}) {
        if (std::string why = MosquittoBroker::Unavailable(); !why.empty()) GTEST_SKIP() << why;
        broker = std::make_unique<MosquittoBroker>(std::move(setup));
        std::string error;
        ASSERT_TRUE(broker->Start(&error)) << error;
    }
    std::unique_ptr<MosquittoBroker> broker;
};

TEST_F(MqttSessionTest, PublishedMessagesReachSubscribersWithTheirRetainFlag) {
    StartBroker();
    if (IsSkipped()) return;
    std::string error;
    Client writer(*broker, "writer");
    ASSERT_EQ(writer.Start(&error), StartOutcome::Connected) << error;
    EXPECT_TRUE(writer.session->Connected());
    EXPECT_EQ(writer.connections, 1);
    ASSERT_TRUE(writer.session->Publish("quenby/node/cam01/status", "{\"online\":true}", 1, true));

    Client reader(*broker, "reader", "quenby/#");
    ASSERT_EQ(reader.Start(&error), StartOutcome::Connected) << error;
    auto status = reader.inbox.WaitFor("quenby/node/cam01/status", 5000);
    ASSERT_TRUE(status) << "the retained status did not come on subscribing";
    EXPECT_EQ(status->payload, "{\"online\":true}");
    EXPECT_TRUE(status->retained);

    // A payload with a NUL and a byte above 0x7f comes back whole.
    const std::string payload("fire\0\xff", 6);
    ASSERT_TRUE(writer.session->Publish("quenby/command", payload, 1, false));
    auto command = reader.inbox.WaitFor("quenby/command", 5000);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->payload, payload);
    EXPECT_FALSE(command->retained);

    // QoS 0 as well, while connected.
    ASSERT_TRUE(writer.session->Publish("quenby/node/cam01/result", "r", 0, false));
    EXPECT_TRUE(reader.inbox.WaitFor("quenby/node/cam01/result", 5000));

    // Nothing a broker would refuse is queued.
    EXPECT_FALSE(writer.session->Publish("quenby/+/bad", "x", 1, false));
    EXPECT_FALSE(writer.session->Publish("quenby/x", "x", 2, false));
    writer.session->Stop();
    EXPECT_FALSE(writer.session->Connected());
    EXPECT_FALSE(writer.session->Publish("quenby/x", "after stop", 1, false));
}

// A party that dies without a goodbye leaves its will, retained; one that
// says goodbye (Stop) leaves none.
TEST_F(MqttSessionTest, TheWillIsPublishedRetainedOnlyWhenThePartyDies) {
    StartBroker();
    if (IsSkipped()) return;
    std::string error;
    Client watcher(*broker, "watcher", "quenby/node/#");
    ASSERT_EQ(watcher.Start(&error), StartOutcome::Connected) << error;
    ASSERT_TRUE(watcher.Ready("quenby/node/#"));

    {
        Client polite(*broker, "polite", "", Will{"quenby/node/polite/status", "{\"online\":false}", 1, true});
        ASSERT_EQ(polite.Start(&error), StartOutcome::Connected) << error;
        polite.session->Stop();
    }
    ChildProcess node;
    ASSERT_TRUE(node.Start(quenby::testing::OwnProgram().string(),
                           {kWillChildFlag, std::to_string(broker->port()), "quenby/node/cam01/status"}));
    ASSERT_TRUE(node.WaitForLine("connected", 10000)) << node.Errors();
    node.Kill();

    // The broker sees the socket close at once and sends the will then.
    auto will = watcher.inbox.WaitFor("quenby/node/cam01/status", 10000);
    ASSERT_TRUE(will) << "no will after the node was killed";
    EXPECT_EQ(will->payload, "{\"online\":false}");
    // (Live, it comes without the flag; a later subscriber is shown it kept.)
    Client late(*broker, "late", "quenby/node/cam01/status");
    ASSERT_EQ(late.Start(&error), StartOutcome::Connected) << error;
    auto kept = late.inbox.WaitFor("quenby/node/cam01/status", 5000);
    ASSERT_TRUE(kept) << "the will was not retained";
    EXPECT_TRUE(kept->retained);

    for (const Message& m : watcher.inbox.All()) {
        EXPECT_NE(m.topic, "quenby/node/polite/status") << "a session that said goodbye left its will";
    }
}

// A login the broker refuses is final: Start says so at once, OnRefused
// comes once, and libmosquitto is not left knocking.
TEST_F(MqttSessionTest, ARefusedLoginIsToldOnceAndNotRetried) {
    BrokerSetup setup;
    setup.users = {{"cam01", "right horse battery"}, {"rig", "staple"}};
    setup.acl = "user cam01\ntopic write quenby/node/cam01/#\n";
    StartBroker(setup);
    if (IsSkipped()) return;
    struct Case {
        const char* what;
        Login login;
    };
    const Case cases[] = {
        {"a wrong password", {"", "cam01", "wrong horse"}},
        {"an unknown user", {"", "cam99", "right horse battery"}},
        {"no login on a broker without anonymous access", {"", "", ""}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Client client(*broker, "refused" + std::to_string(n++), "", std::nullopt, c.login);
        std::string error;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(client.Start(&error, 10000), StartOutcome::Refused) << error;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_NE(error.find("refused"), std::string::npos) << error;
        if (!c.login.password.empty()) {
            EXPECT_EQ(error.find(c.login.password), std::string::npos) << error;
        }
        // Beyond libmosquitto's first reconnect delay (1 s): no second try.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        std::lock_guard<std::mutex> lock(client.mutex);
        ASSERT_EQ(client.refusals.size(), 1u);
        EXPECT_EQ(client.refusals[0], error);
        EXPECT_FALSE(client.session->Connected());
        EXPECT_FALSE(client.session->Publish("quenby/node/cam01/status", "x", 1, false));
    }

    // The right login is let in, by the same path.
    Client good(*broker, "cam01", "", std::nullopt, {"", "cam01", "right horse battery"});
    std::string error;
    EXPECT_EQ(good.Start(&error), StartOutcome::Connected) << error;
    good.session->Stop();

    broker->Stop();
    // The broker's own account: one refusal per case (a retry would add
    // more), and only the good login got as far as being a client.
    const std::string log = broker->Log();
    auto count = [&](const std::string& words) {
        std::size_t hits = 0;
        for (std::size_t at = log.find(words); at != std::string::npos; at = log.find(words, at + 1)) ++hits;
        return hits;
    };
    EXPECT_EQ(count("not authorised"), std::size(cases)) << log;
    EXPECT_EQ(count("New client connected"), 1u) << log;
}

// A broker that goes away and comes back: both parties reconnect by
// themselves, and a QoS 1 message sent while it was away is delivered
// after. The broker keeps its store on disk, as a rig's should: one
// without loses the reader's session (its subscription) on the restart,
// and the message with it unless the reader subscribes again first.
TEST_F(MqttSessionTest, AfterTheBrokerRestartsBothReconnectAndQueuedMessagesArrive) {
    BrokerSetup setup;
    setup.persistence = true;
    StartBroker(setup);
    if (IsSkipped()) return;
    std::string error;
    Client reader(*broker, "reader", "quenby/node/#");
    Client writer(*broker, "writer");
    ASSERT_EQ(reader.Start(&error), StartOutcome::Connected) << error;
    ASSERT_EQ(writer.Start(&error), StartOutcome::Connected) << error;
    ASSERT_TRUE(reader.Ready("quenby/node/#"));

    broker->Stop();
    ASSERT_TRUE(WaitUntil([&] { return !writer.session->Connected() && !reader.session->Connected(); }, 5000));
    EXPECT_TRUE(writer.session->Publish("quenby/node/cam01/result", "while away", 1, false))
        << "a QoS 1 message is queued while the broker is away";
    EXPECT_FALSE(writer.session->Publish("quenby/node/cam01/result", "qos 0", 0, false))
        << "QoS 0 is not queued";
    ASSERT_TRUE(broker->Restart(&error)) << error;

    // libmosquitto tries again after 1 s, then 4 s, then every 5 s.
    auto late = reader.inbox.WaitFor("quenby/node/cam01/result", 15000);
    ASSERT_TRUE(late) << "the message sent while the broker was away never came";
    EXPECT_EQ(late->payload, "while away");
    EXPECT_TRUE(WaitUntil([&] { return writer.session->Connected() && reader.session->Connected(); }, 15000));
    EXPECT_EQ(reader.connections, 2);
    EXPECT_EQ(writer.connections, 2);
}

// A session started before its broker says Unreachable and goes on trying.
TEST_F(MqttSessionTest, ASessionStartedBeforeItsBrokerConnectsOnceItComes) {
    StartBroker();
    if (IsSkipped()) return;
    broker->Stop();
    Client early(*broker, "early");
    std::string error;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(early.Start(&error, 300), StartOutcome::Unreachable);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_NE(error.find(std::to_string(broker->port())), std::string::npos) << error;
    ASSERT_TRUE(broker->Restart(&error)) << error;
    EXPECT_TRUE(WaitUntil([&] { return early.session->Connected(); }, 15000));
    EXPECT_EQ(early.connections, 1);
}

// MQTT 5's message expiry: the broker drops a retained message whose time
// is up instead of handing it to a new subscriber.
TEST_F(MqttSessionTest, ARetainedMessageGoesWhenItsExpiryPasses) {
    StartBroker();
    if (IsSkipped()) return;
    std::string error;
    Client writer(*broker, "writer");
    ASSERT_EQ(writer.Start(&error), StartOutcome::Connected) << error;
    ASSERT_TRUE(writer.session->Publish("quenby/expiring", "short", 1, true, 1));
    ASSERT_TRUE(writer.session->Publish("quenby/kept", "long", 1, true));
    writer.session->Stop();
    std::this_thread::sleep_for(std::chrono::seconds(2));

    Client reader(*broker, "reader", "quenby/#");
    ASSERT_EQ(reader.Start(&error), StartOutcome::Connected) << error;
    ASSERT_TRUE(reader.inbox.WaitFor("quenby/kept", 5000)) << "the message without expiry should stay";
    EXPECT_FALSE(reader.inbox.WaitFor("quenby/expiring", 500)) << "the expired message was delivered";
}

template <typename T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { Free(p); }
};
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// A fresh key and a certificate for 127.0.0.1 signed by itself, so that
// it is its own CA, as PEM files.
bool WriteSelfSigned(const std::string& certPath, const std::string& keyPath) {
    std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>> key(EVP_EC_gen("P-256"));
    std::unique_ptr<X509, Freer<X509, X509_free>> cert(X509_new());
    if (!key || !cert) return false;
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert.get(), name);
    std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION, X509_EXTENSION_free>> altName(
        X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, "IP:127.0.0.1"));
    std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION, X509_EXTENSION_free>> isCa(
        X509V3_EXT_conf_nid(nullptr, nullptr, NID_basic_constraints, "critical,CA:TRUE"));
    if (!altName || !isCa || !X509_add_ext(cert.get(), altName.get(), -1) || !X509_add_ext(cert.get(), isCa.get(), -1)) {
        return false;
    }
    if (!X509_sign(cert.get(), key.get(), EVP_sha256())) return false;
    std::unique_ptr<std::FILE, FileCloser> certFile(std::fopen(certPath.c_str(), "w"));
    std::unique_ptr<std::FILE, FileCloser> keyFile(std::fopen(keyPath.c_str(), "w"));
    return certFile && keyFile && PEM_write_X509(certFile.get(), cert.get()) &&
           PEM_write_PrivateKey(keyFile.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
}

// TLS against the CA the broker's certificate comes from, and what a
// party that cannot trust the broker gets.
TEST_F(MqttSessionTest, OverTlsOnlyABrokerTheCaVouchesForIsTalkedTo) {
    if (std::string why = MosquittoBroker::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    BrokerSetup setup;
    setup.config = "allow_anonymous true\ncertfile broker.pem\nkeyfile broker.key\n";
    broker = std::make_unique<MosquittoBroker>(setup);
    const std::filesystem::path folder(broker->folder());
    ASSERT_TRUE(WriteSelfSigned((folder / "broker.pem").string(), (folder / "broker.key").string()));
    ASSERT_TRUE(WriteSelfSigned((folder / "stranger.pem").string(), (folder / "stranger.key").string()));
    std::string error;
    ASSERT_TRUE(broker->Start(&error)) << error;

    struct Case {
        const char* what;
        std::string caFile;
        StartOutcome outcome;
        const char* words;  // in Start's error
    };
    const Case cases[] = {
        {"the broker's own CA", (folder / "broker.pem").string(), StartOutcome::Connected, ""},
        {"another CA", (folder / "stranger.pem").string(), StartOutcome::Refused, "TLS"},
        {"a CA file that is not there", (folder / "missing.pem").string(), StartOutcome::Refused, "missing.pem"},
        // The broker drops a client that does not speak TLS; that looks
        // like a network fault, and is tried again.
        {"no TLS at all", "", StartOutcome::Unreachable, "still trying"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SessionSettings settings;
        settings.broker.port = broker->port();
        settings.broker.caFile = c.caFile;
        settings.login.clientId = "tls" + std::to_string(n++);
        Inbox inbox;
        std::atomic<int> refusals{0};
        MqttSession* self = nullptr;
        MqttSession session(
            settings, [&](const Message& m) { inbox.Add(m); }, [&] { self->Subscribe("quenby/tls", 1); },
            [&](const std::string&) { ++refusals; });
        self = &session;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(session.Start(1500, &error), c.outcome) << error;
        EXPECT_NE(error.find(c.words), std::string::npos) << error;
        if (c.outcome == StartOutcome::Refused) {
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        }
        if (c.outcome == StartOutcome::Connected) {
            ASSERT_TRUE(session.Publish("quenby/tls", "sealed", 1, false));
            auto m = inbox.WaitFor("quenby/tls", 5000);
            ASSERT_TRUE(m);
            EXPECT_EQ(m->payload, "sealed");
        }
        EXPECT_EQ(refusals, c.outcome == StartOutcome::Refused && c.caFile.find("stranger") != std::string::npos ? 1 : 0);
    }
}

// libmosquitto takes a TLS connection that breaks for a fault it will not
// retry; the session retries it like any other loss.
TEST_F(MqttSessionTest, ATlsSessionComesBackAfterTheBrokerRestarts) {
    if (std::string why = MosquittoBroker::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    BrokerSetup setup;
    setup.config = "allow_anonymous true\ncertfile broker.pem\nkeyfile broker.key\n";
    broker = std::make_unique<MosquittoBroker>(setup);
    const std::filesystem::path folder(broker->folder());
    ASSERT_TRUE(WriteSelfSigned((folder / "broker.pem").string(), (folder / "broker.key").string()));
    std::string error;
    ASSERT_TRUE(broker->Start(&error)) << error;
    SessionSettings settings;
    settings.broker.port = broker->port();
    settings.broker.caFile = (folder / "broker.pem").string();
    settings.login.clientId = "tls-node";
    std::atomic<int> connections{0};
    std::atomic<int> refusals{0};
    MqttSession session(
        settings, nullptr, [&] { ++connections; }, [&](const std::string&) { ++refusals; });
    ASSERT_EQ(session.Start(5000, &error), StartOutcome::Connected) << error;

    // Both ways a broker goes: a crash (no TLS goodbye) and a clean stop.
    broker->Kill();
    ASSERT_TRUE(WaitUntil([&] { return !session.Connected(); }, 5000));
    ASSERT_TRUE(broker->Restart(&error)) << error;
    EXPECT_TRUE(WaitUntil([&] { return session.Connected(); }, 15000)) << "not back after a crash";
    broker->Stop();
    ASSERT_TRUE(WaitUntil([&] { return !session.Connected(); }, 5000));
    ASSERT_TRUE(broker->Restart(&error)) << error;
    EXPECT_TRUE(WaitUntil([&] { return session.Connected(); }, 15000)) << "not back after a stop";
    EXPECT_EQ(connections, 3);
    EXPECT_EQ(refusals, 0);
}

// The node's side of the will test: connects with a will and waits to be killed.
int RunWillChild(int port, const std::string& topic) {
    SessionSettings settings;
    settings.broker.port = port;
    settings.login.clientId = "cam01";
    settings.will = Will{topic, "{\"online\":false}", 1, true};
    MqttSession session(settings, nullptr, nullptr, nullptr);
    std::string error;
    if (session.Start(5000, &error) != StartOutcome::Connected) {
        std::cerr << error << "\n";
        return 1;
    }
    std::cout << "connected" << std::endl;
    std::this_thread::sleep_for(std::chrono::seconds(60));  // killed long before
    return 2;
}

}  // namespace
}  // namespace quenby::rig

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == quenby::rig::kWillChildFlag) {
        return quenby::rig::RunWillChild(std::atoi(argv[2]), argv[3]);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// One MQTT 5 session with the rig's broker, over libmosquitto, for
// quenby-node and quenby-rig alike. The session lives on libmosquitto's
// network thread: it connects, and after a loss reconnects with a growing
// delay, until Stop. A login the broker refuses is not a network fault:
// it ends the session at once and is told, never retried.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quenby::rig {

struct BrokerAddress {
    std::string host = "127.0.0.1";
    int port = 1883;
    std::string caFile;  // TLS against this CA when not empty; in the clear otherwise
};

struct Login {
    std::string clientId;  // also the broker's user name for this party
    std::string user;
    std::string password;  // never logged, never put in a message
};

// What the broker publishes for this party when it goes without saying
// goodbye (a crash, a lost network, keepalive missed).
struct Will {
    std::string topic;
    std::string payload;
    int qos = 1;
    bool retain = true;
};

struct Message {
    std::string topic;
    std::string payload;
    bool retained = false;  // a retained message the broker keeps, sent on subscribing
};

enum class StartOutcome {
    Connected,    // the broker took the login
    Refused,      // the broker refused the login or this client: do not retry
    Unreachable,  // nothing answered in time (the session keeps trying in the background)
};

struct SessionSettings {
    BrokerAddress broker;
    Login login;
    std::optional<Will> will;
    int keepAliveSeconds = 10;
    // Kept by the broker over a loss of the connection (clean start off),
    // so that QoS 1 messages sent while away still arrive.
    std::uint32_t sessionExpirySeconds = 300;
};

// The three callbacks run on libmosquitto's network thread, one at a time:
// what they touch is guarded by the caller. (The one exception: a TLS
// setup that fails already in Start's first connect, a CA file that holds
// no certificate, is told by OnRefused on Start's thread before Start
// returns.) They may call Publish and Subscribe, never Stop or the
// destructor (which wait for that thread to end).
class MqttSession {
public:
    using OnMessage = std::function<void(const Message&)>;
    // On each connection taken, the first included: subscriptions are made
    // again and a retained status published again here.
    using OnConnected = std::function<void()>;
    // The broker refused the login (at the first attempt or a later one),
    // or the session met a fault libmosquitto does not retry (TLS that
    // does not verify, a host name that does not resolve): the session
    // has stopped; `why` is in words, without the password.
    using OnRefused = std::function<void(const std::string& why)>;

    MqttSession(SessionSettings settings, OnMessage onMessage, OnConnected onConnected, OnRefused onRefused);
    ~MqttSession();  // Stop, if not stopped
    MqttSession(const MqttSession&) = delete;
    MqttSession& operator=(const MqttSession&) = delete;

    // Starts the network thread and waits up to `timeoutMs` for the first
    // connection's outcome; `error` says why when it is not Connected. The
    // first OnConnected or OnRefused has returned by the time it does.
    StartOutcome Start(int timeoutMs, std::string* error);

    // QoS 0 or 1. `expirySeconds` > 0 sets MQTT 5's message expiry, after
    // which the broker drops the message undelivered. False when the
    // message could not even be queued (a stopped session, a bad topic).
    bool Publish(const std::string& topic, const std::string& payload, int qos, bool retain,
                 std::uint32_t expirySeconds = 0);
    bool Subscribe(const std::string& filter, int qos);

    bool Connected() const;

    // Says goodbye (no will), waits for what was queued to go (bounded by
    // `flushMs`), and ends the network thread.
    void Stop(int flushMs = 1000);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace quenby::rig

#include "rig/mqtt_client.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace quenby::rig {
namespace {

// libmosquitto wants one init before any client and one cleanup after the
// last; a function-local static gives both, once, whichever thread comes
// first.
void EnsureLibrary() {
    struct Library {
        Library() { mosquitto_lib_init(); }
        ~Library() { mosquitto_lib_cleanup(); }
    };
    static Library library;
}

// libmosquitto counts its reconnect delay in whole seconds and grows it as
// delay * n * n: 1 s, 4 s, then 5 s while the broker stays away.
constexpr unsigned kReconnectFirstSeconds = 1;
constexpr unsigned kReconnectMostSeconds = 5;

// A CONNACK that says this login or this client will never be let in, as
// opposed to a broker that is busy or going away. MQTT 5 answers with a
// reason code of 0x80 or more; a 3.1.1 broker with 1 to 5.
bool RefusesForGood(int code) {
    switch (code) {
    case CONNACK_REFUSED_PROTOCOL_VERSION:
    case CONNACK_REFUSED_IDENTIFIER_REJECTED:
    case CONNACK_REFUSED_BAD_USERNAME_PASSWORD:
    case CONNACK_REFUSED_NOT_AUTHORIZED:
        return true;
    case CONNACK_REFUSED_SERVER_UNAVAILABLE:
        return false;  // libmosquitto retries this one itself
    default:
        // Every MQTT 5 refusal ends libmosquitto's network thread (it takes
        // them for protocol errors), the passing ones too (server busy,
        // unavailable, rate exceeded): nothing would try again, so each is
        // told as a refusal, in its own words.
        return code >= 0x80;
    }
}

std::string RefusalWords(int code) {
    const char* words = code >= 0x80 ? mosquitto_reason_string(code) : mosquitto_connack_string(code);
    return std::string("the broker refused the connection: ") + (words ? words : "unknown reason") + " (code " +
           std::to_string(code) + ")";
}

// Faults after which libmosquitto's network thread ends instead of trying
// again (its loop_forever returns on them): a certificate that does not
// verify, a host name that does not resolve, a broker that breaks the
// protocol. The session is over then, as after a refusal.
bool LibraryGivesUp(int rc) {
    switch (rc) {
    case MOSQ_ERR_NOMEM:
    case MOSQ_ERR_PROTOCOL:
    case MOSQ_ERR_INVAL:
    case MOSQ_ERR_NOT_FOUND:
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_PAYLOAD_SIZE:
    case MOSQ_ERR_NOT_SUPPORTED:
    case MOSQ_ERR_AUTH:
    case MOSQ_ERR_ACL_DENIED:
    case MOSQ_ERR_UNKNOWN:
    case MOSQ_ERR_EAI:
    case MOSQ_ERR_PROXY:
        return true;
    default:
        return false;
    }
}

std::string ErrorWords(int rc) {
    const char* words = mosquitto_strerror(rc);
    return words ? words : ("error " + std::to_string(rc));
}

// An owned list of MQTT 5 properties.
class Properties {
public:
    Properties() = default;
    ~Properties() { mosquitto_property_free_all(&list_); }
    Properties(const Properties&) = delete;
    Properties& operator=(const Properties&) = delete;

    bool AddInt32(int identifier, std::uint32_t value) {
        return mosquitto_property_add_int32(&list_, identifier, value) == MOSQ_ERR_SUCCESS;
    }
    const mosquitto_property* get() const { return list_; }

private:
    mosquitto_property* list_ = nullptr;
};

}  // namespace

struct MqttSession::Impl {
    SessionSettings settings;
    OnMessage onMessage;
    OnConnected onConnected;
    OnRefused onRefused;
    mosquitto* client = nullptr;

    // What Start waits for, and Stop's wait for the queued messages.
    std::mutex mutex;
    std::condition_variable changed;
    enum class First { Waiting, Connected, Refused } first = First::Waiting;
    std::string refusal;
    std::string lastLoss;
    std::string lastError;  // libmosquitto's last error line (OpenSSL's words, say)
    std::set<int> unacknowledged;  // QoS 1 messages the broker has not taken yet
    std::set<int> early;           // taken before mosquitto_publish_v5 returned their id

    std::atomic<bool> connected{false};
    std::atomic<bool> refused{false};
    bool loopRunning = false;
    std::atomic<bool> stopped{false};

    // The callbacks, on libmosquitto's network thread.
    static void Connect(mosquitto* client, void* self, int code, int /*flags*/, const mosquitto_property*) {
        static_cast<Impl*>(self)->Connected(client, code);
    }
    static void Disconnect(mosquitto* client, void* self, int code, const mosquitto_property*) {
        // libmosquitto marks any TLS read or write that fails, a broker
        // gone from under a TLS session included, with errno EPROTO, and
        // its loop gives up on that errno after this callback. A lost TLS
        // connection is a lost connection like any other: it is tried again.
        if (errno == EPROTO) errno = 0;
        static_cast<Impl*>(self)->Lost(client, code);
    }
    static void Published(mosquitto*, void* self, int mid, int, const mosquitto_property*) {
        auto* impl = static_cast<Impl*>(self);
        std::lock_guard<std::mutex> lock(impl->mutex);
        if (impl->unacknowledged.erase(mid) == 0) impl->early.insert(mid);
        impl->changed.notify_all();
    }
    static void Log(mosquitto*, void* self, int level, const char* line) {
        // Only errors are kept: they name files and OpenSSL's reasons,
        // never the login.
        if (level != MOSQ_LOG_ERR || !line) return;
        auto* impl = static_cast<Impl*>(self);
        {
            std::lock_guard<std::mutex> lock(impl->mutex);
            impl->lastError = line;
        }
        // A TLS handshake that fails (a certificate that does not verify)
        // ends libmosquitto's network thread with no other callback; its
        // one trace is this line, which libmosquitto writes before it gives
        // up. Once connected, such a line is a lost connection instead,
        // which Disconnect sees. (errno is kept: libmosquitto looks at it.)
        if (!impl->connected && std::string(line).rfind("OpenSSL Error", 0) == 0) {
            const int saved = errno;
            impl->End(std::string("TLS with the broker failed: ") + line);
            errno = saved;
        }
    }
    static void Received(mosquitto*, void* self, const mosquitto_message* message, const mosquitto_property*) {
        auto* impl = static_cast<Impl*>(self);
        if (!impl->onMessage) return;
        Message m;
        m.topic = message->topic ? message->topic : "";
        if (message->payloadlen > 0) {
            m.payload.assign(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen));
        }
        m.retained = message->retain;
        impl->onMessage(m);
    }

    void Connected(mosquitto* c, int code) {
        if (code == 0) {
            connected = true;
            // Before Start returns: its caller finds the subscriptions made.
            if (onConnected) onConnected();
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (first == First::Waiting) first = First::Connected;
            }
            changed.notify_all();
            return;
        }
        if (!RefusesForGood(code)) return;
        // Ends the network thread: libmosquitto would otherwise try the
        // same login again and again.
        mosquitto_disconnect(c);
        End(RefusalWords(code));
    }

    void Lost(mosquitto* c, int code) {
        connected = false;
        std::string detail;
        {
            std::lock_guard<std::mutex> lock(mutex);
            lastLoss = code == 0 ? "disconnected" : ErrorWords(code);
            if (!lastError.empty()) detail = " (" + lastError + ")";
        }
        if (!LibraryGivesUp(code) || stopped) return;
        // Makes sure the network thread ends, whatever its own reasons.
        mosquitto_disconnect(c);
        End("the session with the broker ended: " + ErrorWords(code) + detail);
    }

    // Told once, whatever ended it first, and before Start returns.
    void End(const std::string& why) {
        if (refused.exchange(true)) return;
        if (onRefused) onRefused(why);
        {
            std::lock_guard<std::mutex> lock(mutex);
            refusal = why;
            if (first == First::Waiting) first = First::Refused;
        }
        changed.notify_all();
    }
};

MqttSession::MqttSession(SessionSettings settings, OnMessage onMessage, OnConnected onConnected, OnRefused onRefused)
    : impl_(std::make_unique<Impl>()) {
    impl_->settings = std::move(settings);
    impl_->onMessage = std::move(onMessage);
    impl_->onConnected = std::move(onConnected);
    impl_->onRefused = std::move(onRefused);
}

MqttSession::~MqttSession() {
    Stop();
    if (impl_->client) mosquitto_destroy(impl_->client);
}

StartOutcome MqttSession::Start(int timeoutMs, std::string* error) {
    auto fail = [&](StartOutcome outcome, std::string why) {
        if (error) *error = std::move(why);
        return outcome;
    };
    Impl& s = *impl_;
    if (s.client || s.stopped) return fail(StartOutcome::Unreachable, "the session was started or stopped before");
    EnsureLibrary();

    const SessionSettings& settings = s.settings;
    // Clean start off: the broker keeps the subscriptions and the QoS 1
    // messages meant for us while we are away, for sessionExpirySeconds.
    s.client = mosquitto_new(settings.login.clientId.c_str(), false, &s);
    if (!s.client) return fail(StartOutcome::Refused, "libmosquitto cannot make a client (is the client id empty?)");
    mosquitto* c = s.client;
    mosquitto_int_option(c, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // Commands are small and late ones are useless: no waiting for a full segment.
    mosquitto_int_option(c, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_v5_callback_set(c, &Impl::Connect);
    mosquitto_disconnect_v5_callback_set(c, &Impl::Disconnect);
    mosquitto_publish_v5_callback_set(c, &Impl::Published);
    mosquitto_message_v5_callback_set(c, &Impl::Received);
    mosquitto_log_callback_set(c, &Impl::Log);
    mosquitto_reconnect_delay_set(c, kReconnectFirstSeconds, kReconnectMostSeconds, true);

    int rc = MOSQ_ERR_SUCCESS;
    if (!settings.login.user.empty()) {
        rc = mosquitto_username_pw_set(c, settings.login.user.c_str(),
                                       settings.login.password.empty() ? nullptr : settings.login.password.c_str());
        if (rc != MOSQ_ERR_SUCCESS) return fail(StartOutcome::Refused, "the login cannot be used: " + ErrorWords(rc));
    }
    if (!settings.broker.caFile.empty()) {
        rc = mosquitto_tls_set(c, settings.broker.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            return fail(StartOutcome::Refused, "TLS cannot be set up with " + settings.broker.caFile + ": " + ErrorWords(rc));
        }
    }
    if (settings.will) {
        const Will& will = *settings.will;
        rc = mosquitto_will_set_v5(c, will.topic.c_str(), static_cast<int>(will.payload.size()), will.payload.data(),
                                   will.qos, will.retain, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) return fail(StartOutcome::Refused, "the will cannot be set: " + ErrorWords(rc));
    }

    Properties connect;
    connect.AddInt32(MQTT_PROP_SESSION_EXPIRY_INTERVAL, settings.sessionExpirySeconds);
    const std::string where = settings.broker.host + ":" + std::to_string(settings.broker.port);
    // The first TCP connect is made here and may fail (no broker yet): the
    // network thread then keeps trying, as after any loss. libmosquitto's
    // connect blocks for as long as the system takes to answer, which on
    // a refused port is at once.
    rc = mosquitto_connect_bind_v5(c, settings.broker.host.c_str(), settings.broker.port, settings.keepAliveSeconds,
                                   nullptr, connect.get());
    if (rc == MOSQ_ERR_INVAL) return fail(StartOutcome::Refused, "cannot connect to " + where + ": " + ErrorWords(rc));
    const std::string firstFailure = rc == MOSQ_ERR_SUCCESS ? std::string() : ErrorWords(rc);
    rc = mosquitto_loop_start(c);
    if (rc != MOSQ_ERR_SUCCESS) {
        return fail(StartOutcome::Unreachable, "libmosquitto's network thread cannot start: " + ErrorWords(rc));
    }
    s.loopRunning = true;

    std::unique_lock<std::mutex> lock(s.mutex);
    s.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return s.first != Impl::First::Waiting; });
    switch (s.first) {
    case Impl::First::Connected:
        return StartOutcome::Connected;
    case Impl::First::Refused:
        return fail(StartOutcome::Refused, s.refusal);
    case Impl::First::Waiting:
        break;
    }
    std::string why = "no connection with the broker at " + where + " within " + std::to_string(timeoutMs) + " ms";
    if (!firstFailure.empty()) why += " (" + firstFailure + ")";
    else if (!s.lastLoss.empty()) why += " (" + s.lastLoss + ")";
    return fail(StartOutcome::Unreachable, why + "; still trying");
}

bool MqttSession::Publish(const std::string& topic, const std::string& payload, int qos, bool retain,
                          std::uint32_t expirySeconds) {
    Impl& s = *impl_;
    if (!s.client || s.stopped || s.refused || qos < 0 || qos > 1) return false;
    Properties properties;
    if (expirySeconds > 0 && !properties.AddInt32(MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, expirySeconds)) return false;
    int mid = 0;
    int rc = mosquitto_publish_v5(s.client, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos,
                                  retain, properties.get());
    // While the connection is down libmosquitto keeps a QoS 1 message (and
    // says NO_CONN) and sends it once the connection is back; QoS 0 is
    // sent now or not at all.
    if (rc != MOSQ_ERR_SUCCESS && !(rc == MOSQ_ERR_NO_CONN && qos > 0)) return false;
    // The network thread may have seen the broker take it already (no lock
    // is held across libmosquitto's call, which its callbacks could wait on).
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.early.erase(mid) == 0 && qos > 0) s.unacknowledged.insert(mid);
    return true;
}

bool MqttSession::Subscribe(const std::string& filter, int qos) {
    Impl& s = *impl_;
    if (!s.client || s.stopped || s.refused) return false;
    return mosquitto_subscribe_v5(s.client, nullptr, filter.c_str(), qos, 0, nullptr) == MOSQ_ERR_SUCCESS;
}

bool MqttSession::Connected() const { return impl_->connected; }

void MqttSession::Stop(int flushMs) {
    Impl& s = *impl_;
    if (s.stopped) return;
    s.stopped = true;
    if (!s.client) return;
    if (s.connected) {
        std::unique_lock<std::mutex> lock(s.mutex);
        s.changed.wait_for(lock, std::chrono::milliseconds(flushMs), [&] { return s.unacknowledged.empty(); });
    }
    // A DISCONNECT with reason 0: the broker drops the will.
    mosquitto_disconnect_v5(s.client, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
    if (s.loopRunning) {
        // libmosquitto's thread, between two attempts to reconnect, can take
        // its state back from "disconnecting" and would then never end: the
        // goodbye is said again until it has ended.
        std::atomic<bool> ended{false};
        std::thread nudge([&] {
            while (!ended) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (!ended) mosquitto_disconnect_v5(s.client, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
            }
        });
        mosquitto_loop_stop(s.client, false);
        ended = true;
        nudge.join();
        s.loopRunning = false;
    }
    s.connected = false;
}

}  // namespace quenby::rig

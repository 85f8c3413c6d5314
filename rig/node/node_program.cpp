/*
 * Turns a command line into options and runs the node on them until a stop or a refused login.
 * RunNode checks what can fail at the start first: credentials, pictures directory, certificate
 * and listening socket, each failure ending in an exit status. It then makes the node, has it take
 * one look at the host, and only then starts the broker's session, whose handlers feed commands
 * into the node. After that the calling thread looks at the host on a schedule while a second
 * thread beats. The handlers, the server's lookup and the beats all reach the same node, so the
 * shutdown ends them before the node is destroyed.
 */
#include "rig/node/node_program.h"

#include "base/clock.h"
#include "common/http/interface_addresses.h"
#include "common/http/listen_address.h"
#include "rig/credentials.h"
#include "rig/mqtt_client.h"
#include "rig/node/clock_offset.h"
#include "rig/node/node.h"
#include "rig/node/picture_cert.h"
#include "rig/node/shot_journal.h"
#include "rig/node/shot_server.h"
#include "rig/node/wall_clock.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

namespace quenby::rig::node {

namespace {

// The spacing aimed at, not a promise: a look that takes longer than this pushes the next one
// back.
constexpr std::int64_t kLookEveryMs = 1000;
// chronyc is a process to start: its figure moves slowly anyway.
constexpr std::int64_t kClockEveryMs = 10000;
// How long the start is held up for the broker. Running out of it is no failure: the node goes on
// and says that the broker does not answer yet.
constexpr int kFirstConnectionMs = 5000;

// Digits only, so a sign, a space or a decimal point is refused, while leading zeros pass. `value`
// is also written when the number is out of range, so read it only after true.
bool WholeNumber(const std::string& text, long long lowest, long long highest, long long* value) {
    // std::stoll would throw on an empty text, and nine digits at most (999999999) keep it from
    // overflowing.
    if (text.empty() || text.size() > 9) return false;
    for (char c : text) {
        // std::isdigit is undefined for negative values, which a plain char can hold for bytes
        // above 127.
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    *value = std::stoll(text);
    return *value >= lowest && *value <= highest;
}

bool Loopback(const std::string& address) {
    return address.rfind("127.", 0) == 0 || address == "::1" || address == "[::1]" || address == "localhost";
}

bool Wildcard(const std::string& address) { return address == "0.0.0.0" || address == "::" || address == "[::]"; }

// The flush matters when the output goes to a pipe or a file: it is buffered there, and the ready
// line could otherwise stay unseen for as long as the node runs.
void Say(std::FILE* stream, const std::string& line) {
    std::fprintf(stream, "quenby-node: %s\n", line.c_str());
    std::fflush(stream);
}

// Node::Beat on a thread of its own, every kBeatLookMs, until it is
// destroyed: the looks of the main loop wait on the host and on chronyc,
// and a host that hangs must not silence the node.
class BeatThread {
public:
    // The first beat comes at once, the next ones after each wait. `node` is kept by reference, so
    // it must outlive this object.
    explicit BeatThread(Node& node)
        : thread_([this, &node] {
              std::unique_lock<std::mutex> lock(mutex_);
              while (!ending_) {
                  // Beat runs without the lock, so the destructor can set ending_ during a beat;
                  // the loop sees it before it waits again.
                  lock.unlock();
                  node.Beat();
                  lock.lock();
                  // The predicate is checked before sleeping, so an end asked for during the beat
                  // is not missed, and a spurious wakeup does not cut the wait short.
                  wake_.wait_for(lock, std::chrono::milliseconds(kBeatLookMs), [this] { return ending_; });
              }
          }) {}
    ~BeatThread() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ending_ = true;
        }
        wake_.notify_all();
        // Waits for a beat under way, so no call into the node is left once the destructor
        // returns.
        thread_.join();
    }
    BeatThread(const BeatThread&) = delete;
    BeatThread& operator=(const BeatThread&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool ending_ = false;
    std::thread thread_;  // last: it starts once the rest is made
};

}  // namespace

// Each handler checks its value and writes it straight into `parsed`, returning an empty string
// when content and the complaint otherwise. Options not given keep the defaults of NodeOptions.
NodeOptions ParseNodeOptions(const std::vector<std::string>& args) {
    using common::Given;
    NodeOptions parsed;
    const std::vector<common::Option> options = {
        common::Valued("--credentials",
                       [&parsed](const Given& given) -> std::string {
                           if (given.value.empty()) return "--credentials needs a file";
                           parsed.credentialsFile = given.value;
                           return "";
                       })
            .Once()
            .Needs("a file"),
        common::Valued("--pictures",
                       [&parsed](const Given& given) -> std::string {
                           // An empty value can be given as "" on the command line, so its
                           // presence alone is not enough.
                           if (given.value.empty()) return "--pictures needs a directory";
                           parsed.picturesDir = given.value;
                           return "";
                       })
            .Once()
            .Needs("a directory"),
        common::Valued("--listen",
                       [&parsed](const Given& given) -> std::string {
                           if (!http::ParseListen(given.value, &parsed.listenAddress, &parsed.listenPort)) {
                               return "--listen needs ADDRESS[:PORT] (a port from 1 to 65535), not " +
                                      common::Quoted(given.value);
                           }
                           return "";
                       })
            .Once(),
        common::Valued("--advertise",
                       [&parsed](const Given& given) -> std::string {
                           // The host is pasted into a URL as it is, so characters that would end
                           // or split its host part are refused: "cam/x" fails, "cam" passes.
                           if (given.value.empty() || given.value.find_first_of("/ ?#@") != std::string::npos)
                               return "--advertise needs a host name or address, not " + common::Quoted(given.value);
                           parsed.advertise = given.value;
                           return "";
                       })
            .Once(),
        common::Valued("--keepalive",
                       [&parsed](const Given& given) -> std::string {
                           long long value = 0;
                           // The message below spells the range out by hand; this stops the build
                           // when the constants move away from it.
                           static_assert(kMinKeepaliveS == 5 && kMaxKeepaliveS == 3600, "the words say the range");
                           if (!WholeNumber(given.value, kMinKeepaliveS, kMaxKeepaliveS, &value))
                               return "--keepalive needs seconds from 5 to 3600, not " + common::Quoted(given.value);
                           parsed.keepAliveSeconds = static_cast<int>(value);
                           return "";
                       })
            .Once()
            .Needs("seconds"),
        common::Valued("--clock-tolerance-ms",
                       [&parsed](const Given& given) -> std::string {
                           long long value = 0;
                           if (!WholeNumber(given.value, 0, 60000, &value))
                               return "--clock-tolerance-ms needs milliseconds from 0 to 60000, not " +
                                      common::Quoted(given.value);
                           parsed.clockToleranceMs = static_cast<double>(value);
                           return "";
                       })
            .Once()
            .Needs("milliseconds"),
    };
    // Only the base part is assigned, so the values the handlers have just stored in the derived
    // fields stay.
    static_cast<common::Walked&>(parsed) = common::WalkOptions(args, options);
    // Checked only for a walk that ended in Run, so any other outcome, such as an error already
    // found, keeps its own result.
    if (parsed.what == common::Walked::Run && parsed.credentialsFile.empty()) {
        parsed.what = common::Walked::Bad;
        parsed.error = "--credentials FILE is needed";
    }
    return parsed;
}

std::string NodeUsage() {
    return "Usage: quenby-node --credentials FILE [--pictures DIR] [--listen ADDRESS[:PORT]]\n"
           "                   [--advertise HOST] [--keepalive S] [--clock-tolerance-ms N]\n"
           "Fires this machine's camera for the rig: takes the controller's commands from\n"
           "the broker, each shot once, and serves the pictures to it over HTTP (HTTPS when\n"
           "the credentials name a cert and key, as `quenby-rig init --tls` writes them).\n"
           "\n"
           "  --credentials FILE       this node's credentials (quenby-rig init wrote them)\n"
           "  --pictures DIR           where shots are filed as ID.jpg (default: here)\n"
           "  --listen ADDRESS[:PORT]  where pictures are served (default 0.0.0.0:8470)\n"
           "  --advertise HOST         the address the controller fetches them from\n"
           "                           (default: this machine's first address)\n"
           "  --keepalive S            the broker's keepalive in seconds (default 10): the node\n"
           "                           says its status every half of it, and is shown offline\n"
           "                           within 1.5 times it when it goes silent\n"
           "  --clock-tolerance-ms N   a clock further off flags the pictures (default 5)\n"
           "  -h, --help               show this help\n"
           "  --version                show the version\n"
           "\n"
           "Exit status: 0 stopped; 64 bad command line or credentials file; 69 cannot\n"
           "listen, use DIR or serve with the certificate; 77 the broker refused the\n"
           "credentials.\n";
}

// The first source that applies wins, and `interfaces` is read only for a wildcard listener
// without `advertise`. A wildcard never gets into the URL, since it is no address to connect to;
// with no interface known, loopback stands in.
std::string PicturesUrl(bool https, const std::string& advertise, const std::string& listenAddress, int port,
                        const std::vector<std::string>& interfaces) {
    std::string host = advertise;
    if (host.empty()) {
        if (Loopback(listenAddress)) {
            host = "127.0.0.1";
        } else if (!Wildcard(listenAddress)) {
            host = listenAddress;
        } else {
            host = interfaces.empty() ? "127.0.0.1" : interfaces.front();
        }
    }
    // A colon marks an IPv6 address, which a URL needs in brackets to tell it from the port: "::1"
    // with port 8470 becomes [::1]:8470, and a host already in brackets is left alone.
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    return (https ? "https://" : "http://") + host + ":" + std::to_string(port);
}

int RunNode(const NodeOptions& options, common::RemoteCamera& camera, common::StopSignal& stop,
            const std::string& version) {
    Credentials credentials;
    std::string error;
    if (!ReadCredentials(options.credentialsFile, &credentials, &error)) {
        Say(stderr, error);
        return kExitUsage;
    }
    if (credentials.role != Role::Node || credentials.token.empty()) {
        Say(stderr, options.credentialsFile + " holds no node's credentials (role node, with a token)");
        return kExitUsage;
    }
    std::error_code failed;
    // The error code keeps this call from throwing and is not looked at; an unusable directory
    // shows when the journal is opened there.
    std::filesystem::create_directories(options.picturesDir, failed);
    ShotJournal journal;
    if (!journal.Open(options.picturesDir, &error)) {
        Say(stderr, error);
        return kExitCannotServe;
    }

    std::atomic<bool> refused{false};
    std::unique_ptr<Node> node;
    SessionSettings session;
    session.broker.host = credentials.brokerHost;
    session.broker.port = credentials.brokerPort;
    session.broker.caFile = credentials.caFile;
    session.login.clientId = credentials.name;
    session.login.user = credentials.user;
    session.login.password = credentials.password;
    // The broker publishes this by itself when the connection is lost without a goodbye, so a node
    // that dies is still shown offline. Retained, it also reaches those who subscribe later.
    session.will = Will{StatusTopic(credentials.name), OfflineStatus(credentials.name), 1, true};
    session.keepAliveSeconds = options.keepAliveSeconds;
    MqttSession mqtt(
        session,
        [&node](const Message& message) {
            if (message.topic == kCommandTopic && node) node->OnCommand(message.payload);
        },
        [&node, &mqtt] {
            // Done in the connection handler rather than once after the start, so that a new
            // connection asks for the commands again.
            mqtt.Subscribe(kCommandTopic, 1);
            if (node) node->OnConnected();
        },
        [&refused, &stop](const std::string&) {
            // Set before the stop is requested, so that the main loop, once woken by it, finds the
            // reason and returns kExitRefused instead of 0.
            refused = true;
            stop.Request();
        });

    ShotServerSettings serving;
    serving.address = options.listenAddress;
    serving.port = options.listenPort;
    serving.token = credentials.token;
    // A certificate named in the credentials is what switches to HTTPS; without one the pictures
    // go over plain HTTP.
    const bool https = !credentials.certFile.empty();
    if (https) {
        if (std::string problem = PictureCertProblem(credentials.certFile, credentials.name); !problem.empty()) {
            Say(stderr, "cannot serve pictures over HTTPS: " + problem);
            return kExitCannotServe;
        }
        serving.tlsCert = credentials.certFile;
        serving.tlsKey = credentials.keyFile;
    }
    ShotServer server(serving, [&node](const std::string& id) -> std::optional<std::string> {
        return node ? node->FiledPath(id) : std::nullopt;
    });
    if (!server.Start(&error)) {
        if (https) error += " (" + credentials.certFile + " with " + credentials.keyFile + ")";
        Say(stderr, "cannot serve pictures: " + error);
        return kExitCannotServe;
    }
    std::vector<std::string> interfaces;
    if (options.advertise.empty() && Wildcard(options.listenAddress)) {
        bool v6 = options.listenAddress != "0.0.0.0";
        interfaces = http::InterfaceAddresses(true, v6);
    }

    NodeSettings settings;
    settings.name = credentials.name;
    settings.picturesDir = options.picturesDir;
    settings.picturesUrl = PicturesUrl(https, options.advertise, options.listenAddress, server.Port(), interfaces);
    settings.clockToleranceMs = options.clockToleranceMs;
    settings.version = version;
    // The same figure as the session's keepalive above; keep the two equal, as the status tells it
    // to the controller.
    settings.keepaliveS = options.keepAliveSeconds;
    SystemWallClock wall;
    base::SystemClock clock;
    node = std::make_unique<Node>(settings, camera, journal, wall, clock,
                                  [&mqtt](const std::string& topic, const std::string& payload, int qos, bool retain) {
                                      return mqtt.Publish(topic, payload, qos, retain);
                                  });
    std::optional<double> offset = ChronyClockOffsetMs();
    // Look returns once its findings are taken in, so the status said on the first connection
    // already has them.
    node->Look(offset);

    StartOutcome started = mqtt.Start(kFirstConnectionMs, &error);
    // The flag is checked as well because the session's handler may report a refusal whatever
    // Start returned.
    if (started == StartOutcome::Refused || refused) {
        node.reset();
        server.Stop();
        Say(stderr, "the broker refused the credentials of user '" + credentials.user + "'" +
                        (error.empty() ? "" : ": " + error));
        return kExitRefused;
    }
    if (started == StartOutcome::Unreachable) {
        Say(stderr, "the broker at " + credentials.brokerHost + ":" + std::to_string(credentials.brokerPort) +
                        " does not answer yet (" + error + "); trying on");
    }
    Say(stdout, credentials.name + " serving shots at " + settings.picturesUrl + " from " + options.picturesDir);
    Say(stdout, "Ctrl+C stops");

    auto beats = std::make_unique<BeatThread>(*node);
    std::int64_t nextClock = clock.MonotonicMs() + kClockEveryMs;
    std::int64_t nextLook = clock.MonotonicMs() + kLookEveryMs;
    while (!stop.Requested()) {
        // Waits until the next look is due or a stop is requested; the check after it keeps a stop
        // from costing one more look.
        stop.Wait(clock, nextLook);
        if (stop.Requested()) break;
        // Between two readings the looks go on with the last offset. The next reading is counted
        // from the end of this one, so a slow chronyc does not bring it closer.
        if (clock.MonotonicMs() >= nextClock) {
            offset = ChronyClockOffsetMs();
            nextClock = clock.MonotonicMs() + kClockEveryMs;
        }
        node->Look(offset);
        nextLook += kLookEveryMs;
        // Steps from the due time keep the pace even; when a look overran, the missed ones are
        // dropped instead of being made up in a burst. Due at 5000 and done at 5400, the next is
        // at 6000; done at 7300, 6000 has passed, so it is at 8300.
        if (nextLook < clock.MonotonicMs()) nextLook = clock.MonotonicMs() + kLookEveryMs;
    }
    // What is under way is finished and answered (beating meanwhile: a
    // release may take its time), the offline status published; only then
    // the goodbye.
    node->Stop();
    // The beat thread, the server's lookup and the session's handlers all use the node, so each is
    // ended before the reset below.
    beats.reset();
    server.Stop();
    mqtt.Stop(2000);
    node.reset();
    // A refusal can also come while the node runs; it ends the loop like an ordinary stop, and
    // only this flag tells them apart.
    if (refused) {
        Say(stderr, "the broker refused the credentials of user '" + credentials.user + "'");
        return kExitRefused;
    }
    Say(stdout, "stopped");
    return 0;
}

}  // namespace quenby::rig::node

/*
 * Runs one quenby-rig command from its arguments to an Outcome holding the exit status and error
 * text. The line is parsed first, and init, help, version and bad usage are answered without
 * credentials or a network. Any other verb reads the controller's credentials, opens one MQTT
 * session with them, and is handed a Rig built around that link. The link must outlive the verb's
 * run, and is asked at the end whether the broker turned it away meanwhile.
 */
#include "rig/controller/program.h"

#include "common/stop_signal.h"
#include "rig/controller/commands.h"
#include "rig/controller/mqtt_link.h"
#include "rig/controller/options.h"
#include "rig/controller/page_server.h"
#include "rig/credentials.h"
#include "rig/init.h"

#include <cstdio>
#include <memory>
#include <random>

namespace quenby::rig::controller {
namespace {

// How long the first connection may take before the broker counts as unreachable.
constexpr int kConnectMs = 5000;

// Eight random hex digits after the user name, as in "rig-0a1b2c3d", give 16^8, about 4.3 billion,
// possible ids for each user.
std::string ClientId(const std::string& user) {
    // Two controllers at once (a lapse and a look at `nodes`) must not
    // take each other's connection, which one client id would.
    std::random_device random;
    static const char kDigits[] = "0123456789abcdef";
    std::string id = user + "-";
    for (int i = 0; i < 8; ++i) id.push_back(kDigits[random() % 16]);
    return id;
}

// How serve and lapse take Ctrl+C (see RunRig); a client gone mid-answer
// is a failed write, not the end.
common::StopSignal::Settings Stops(Verb verb) {
    common::StopSignal::Settings stops;
    stops.ignoreBrokenPipe = true;
    // Only a lapse gets words of its own; serve keeps the defaults of StopSignal::Settings.
    if (verb == Verb::Lapse) {
        stops.words.finishing = "quenby-rig: finishing the shot under way; Ctrl+C again abandons it";
        stops.words.abandoned = "quenby-rig: abandoned by a second stop";
    }
    return stops;
}

}  // namespace

common::Outcome RunRig(const std::vector<std::string>& args) {
    ParsedLine line = ParseRigLine(args);
    // Comes before the credentials are read, since init takes its own arguments and needs none of
    // the options below.
    if (line.what == ParsedLine::Init) return RunInit(line.initArgs);
    if (line.what != ParsedLine::Run) {
        common::Walked asked;
        asked.what = line.what == ParsedLine::Help      ? common::Walked::Help
                     : line.what == ParsedLine::Version ? common::Walked::Version
                                                        : common::Walked::Bad;
        asked.error = line.error;
        return common::Answer({"quenby-rig", QUENBY_VERSION, RigUsage()}, asked);
    }
    const RigOptions& options = line.options;
    common::Outcome outcome;
    Credentials credentials;
    std::string error;
    if (!ReadCredentials(options.credentials, &credentials, &error)) {
        outcome.status = common::kUsageStatus;
        outcome.err = "quenby-rig: " + error + "\n";
        return outcome;
    }
    // A node's credentials file reads without error too, so the role is checked separately, before
    // any connection is made under the wrong user.
    if (credentials.role != Role::Controller) {
        outcome.status = common::kUsageStatus;
        outcome.err = "quenby-rig: " + options.credentials + " is a node's credentials (" + credentials.name +
                      "), not the controller's\n";
        return outcome;
    }
    // The broker's address and login come from the credentials, the session's lifetime from the
    // options: a deadlineMs of 20000 gives 20 + 60 = 80 seconds.
    SessionSettings settings;
    settings.broker.host = credentials.brokerHost;
    settings.broker.port = credentials.brokerPort;
    settings.broker.caFile = credentials.caFile;
    settings.login.clientId = ClientId(credentials.user);
    settings.login.user = credentials.user;
    settings.login.password = credentials.password;
    // What came for a controller that has gone is of no use to the next.
    settings.sessionExpirySeconds = static_cast<std::uint32_t>(options.deadlineMs / 1000 + 60);
    // Taken before the session's thread starts.
    std::unique_ptr<common::StopSignal> stop;
    // Stays null for nodes, set and shoot, so the Rig they get holds a null stop. The Lapse and
    // Serve cases below dereference it, and a new verb that does so must be added to this
    // condition.
    if (options.verb == Verb::Serve || options.verb == Verb::Lapse)
        stop = std::make_unique<common::StopSignal>(Stops(options.verb));
    MqttLink link(settings);
    // A refusal and an unreachable broker get different statuses, so a script can tell a bad login
    // from a network fault.
    StartOutcome started = link.Start(kConnectMs, &error);
    std::string where = credentials.brokerHost + ":" + std::to_string(credentials.brokerPort);
    if (started == StartOutcome::Refused) {
        outcome.status = kRefusedStatus;
        outcome.err = "quenby-rig: the broker at " + where + " refused user " + credentials.user +
                      (error.empty() ? "" : ": " + error) + "\n";
        return outcome;
    }
    if (started == StartOutcome::Unreachable) {
        outcome.status = kUnreachableStatus;
        outcome.err = "quenby-rig: cannot reach the broker at " + where + " within " +
                      std::to_string(kConnectMs / 1000) + " s" + (error.empty() ? "" : ": " + error) + "\n";
        return outcome;
    }
    SystemTime time;
    Rig rig{link, time, credentials.nodeTokens, {}, {}, stop.get()};
    // The CA that vouches for the broker is also the one given to picture gathering.
    rig.gatherLimits.caFile = credentials.caFile;
    rig.progress = [](const std::string& text) {
        std::fputs(text.c_str(), stdout);
        // When stdout is a pipe or a file it is buffered in blocks, and progress would otherwise
        // show up late.
        std::fflush(stdout);
    };
    switch (options.verb) {
    case Verb::Nodes: outcome = RunNodes(rig, options); break;
    case Verb::Set: outcome = RunSet(rig, options); break;
    case Verb::Shoot: outcome = RunShoot(rig, options); break;
    case Verb::Lapse: {
        // The whole run is under way: a first stop is told at once.
        common::StopSignal::Call running(*stop);
        outcome = RunLapse(rig, options);
        break;
    }
    case Verb::Serve: outcome = RunServe(rig, options, *stop); break;
    }
    // The broker can accept the first connection and refuse a later one, while the verb is
    // running. That replaces whatever status the verb returned, but the message is appended, so
    // the verb's own errors are kept.
    if (link.Refused(&error)) {
        outcome.status = kRefusedStatus;
        outcome.err += "quenby-rig: the broker at " + where + " refused user " + credentials.user + " on reconnecting: " +
                       error + "\n";
    }
    link.Stop();
    return outcome;
}

}  // namespace quenby::rig::controller

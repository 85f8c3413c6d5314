/*
 * Runs the controller's commands over a Rig: it gathers a roster from the nodes' statuses,
 * publishes a fire or set command, waits for the answers, and turns them into text or JSON with a
 * status. Incoming messages pass through TakeMessage, which updates the roster and, while a
 * command is open, its CommandWait. Shoot carries one shot from target choice to fetched pictures
 * and serves both RunShoot and RunLapse, while RunSet publishes and awaits by itself. The roster
 * has to be gathered first, because it supplies the targets when no nodes are named. A report's
 * targets, gathered entries and success flags are matched by index.
 */
#include "rig/controller/commands.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace quenby::rig::controller {
namespace {

using json = nlohmann::ordered_json;

// An indent of -1 puts the whole document on one line. The replace handler matters because the
// library's default is to throw on invalid UTF-8, which would lose the whole report over one odd
// path.
std::string Dump(const json& value) {
    // Paths come from the nodes' systems: bytes, not always UTF-8.
    return value.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// The plus flag always writes a sign, so 12.34 with one decimal gives "+12.3". RunLapse relies on
// that and cuts the first character off for a spread.
std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%+.*f", decimals, value);
    return text;
}

// Units are decimal, not binary: 1500000 gives "1.5 MB", while 999999 is still below the step and
// gives "999999 bytes".
std::string Bytes(std::uint64_t n) {
    char text[64];
    if (n >= 1000ULL * 1000 * 1000) std::snprintf(text, sizeof text, "%.1f GB", n / 1e9);
    else if (n >= 1000ULL * 1000) std::snprintf(text, sizeof text, "%.1f MB", n / 1e6);
    else std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(n));
    return text;
}

// What a node said, as a terminal may be shown it: its control bytes (and
// UTF-8's C1 controls) would otherwise be the node's to move the cursor,
// clear the screen or retitle the window with. Byte for byte, so that the
// columns stay as they were measured.
std::string Shown(std::string text) {
    // Line ends and tabs count as control bytes too, so callers add their own "\n" after this has
    // run, never before.
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) {
            text[i] = '?';
        } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // Both bytes of the pair are replaced, which keeps the length; the next pass then
            // meets a '?' and leaves it. A 0xc2 at the very end has no partner and stays as it is.
            text[i] = text[i + 1] = '?';
        }
    }
    return text;
}

// The width is in bytes, as the callers measure it with size(). Text already longer than the width
// is kept whole, not cut.
std::string Padded(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

// Rounds up to whole seconds so that the expiry is not shorter than the wait: 10000 gives 10 and
// 10001 gives 11. The floor of 1 covers a span of zero or less.
std::uint32_t ExpirySeconds(std::int64_t deadlineMs) {
    return static_cast<std::uint32_t>(std::max<std::int64_t>((deadlineMs + 999) / 1000, 1));
}

// %g drops trailing zeros, so 10000 reads "no answer in 10 s" and 2500 reads "no answer in 2.5 s".
std::string NoAnswerWords(std::int64_t deadlineMs) {
    char text[64];
    std::snprintf(text, sizeof text, "no answer in %g s", deadlineMs / 1000.0);
    return text;
}

// Whatever has come already, without waiting.
void Drain(Rig& rig, Roster& roster) {
    while (std::optional<Message> message = rig.link.Next(0)) TakeMessage(*message, roster, nullptr, rig.time);
}

// Waiting targets whose node has been silent past its limit are missing.
void NameSilent(const Roster& roster, CommandWait& wait, std::int64_t nowMs) {
    for (const Target& target : wait.targets()) {
        // An answered target is passed over, so a node that goes quiet after its answer keeps that
        // answer.
        if (target.state != TargetState::Waiting) continue;
        if (std::optional<std::int64_t> silent = roster.SilentMs(target.node, nowMs))
            wait.Silent(target.node, *silent, nowMs);
    }
}

// Waits for the answers until each target has one, is missing, or the deadline.
void Await(Rig& rig, Roster& roster, CommandWait& wait, std::int64_t deadlineSpanMs) {
    std::int64_t start = rig.time.MonotonicMs();
    // A node already known to be offline would otherwise hold the command to its deadline, as its
    // will came before the command. The hold is turned off because this is old news, not a sign of
    // a stopping broker. A node the roster has never heard of is not named here and is waited for.
    for (const Target& target : wait.targets()) {
        const NodeStatus* status = roster.Find(target.node);
        if (status != nullptr && !status->online) wait.Offline(target.node, start, false);
    }
    // The link is looked at this often, so that a connection lost while
    // the wills of a stopping broker hold the command reopens it, and a
    // node's silence is named within this of its limit.
    constexpr std::int64_t kLinkLookMs = 100;
    while (true) {
        // One reading serves the whole round, so the silence check, the end test and the wait are
        // all judged at the same instant.
        std::int64_t now = rig.time.MonotonicMs();
        // This comes before the silence check: once the wait knows the connection was lost, a
        // silence that may be the controller's own is not held against the nodes.
        if (!rig.link.Connected()) wait.ConnectionLost();
        NameSilent(roster, wait, now);
        // Done can be false although no target is waiting, while an offline will still holds the
        // command. The second test ends the loop at the deadline and also keeps the span below
        // above zero.
        if (wait.Done(now) || wait.RemainingMs(now) == 0) break;
        // With 10 s left this waits at most 100 ms; with 40 ms left it waits 40, so the deadline
        // is not overshot by a full look.
        std::int64_t span = std::min(wait.RemainingMs(now), kLinkLookMs);
        if (std::optional<Message> message = rig.link.Next(span)) TakeMessage(*message, roster, &wait, rig.time);
    }
    // Runs however the loop ended. The max puts the time handed over at the deadline or later,
    // even when the answers were complete early. The words use the span from the options, not the
    // whole wait: a shot set 5 s ahead with a 10 s deadline still says "no answer in 10 s".
    wait.Expire(std::max(rig.time.MonotonicMs(), wait.deadlineMs()), NoAnswerWords(deadlineSpanMs));
}

// Named nodes are taken as given, online or not, so that one that is off is reported missing
// instead of being left out unnoticed.
std::vector<std::string> Targets(const Roster& roster, const RigOptions& options, std::int64_t nowMs) {
    return options.nodes ? *options.nodes : roster.Online(nowMs);
}

// Names of the targets that did not succeed, on one line for standard error.
std::string Shortfall(const std::vector<Target>& targets, const std::vector<bool>& succeeded) {
    std::string missing;
    std::string failed;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (succeeded[i]) continue;
        // Everything that is not missing but did not succeed lands in the failed list, including a
        // picture that was saved but could not be gathered. The line then reads like "missing: a,
        // b; failed: c".
        std::string& list = targets[i].state == TargetState::Missing ? missing : failed;
        list += (list.empty() ? "" : ", ") + targets[i].node;
    }
    std::string line;
    if (!missing.empty()) line += "missing: " + missing;
    if (!failed.empty()) line += std::string(line.empty() ? "" : "; ") + "failed: " + failed;
    return line;
}

// `sentMs` and `sentAtMs`: when the command went, on the wall clock and the
// monotonic one, for turning the latter's times into the former's.
json NodeJson(const Target& target, std::int64_t tMs, std::int64_t sentMs, std::int64_t sentAtMs,
              const std::optional<Gathered>& gathered) {
    json node = {{"node", target.node}};
    if (target.state != TargetState::Answered) {
        node["outcome"] = "missing";
        node["why"] = target.missing;
        // The span since sending is measured on the monotonic clock and added to the wall time of
        // sending. Sent at wall 1000000 and monotonic 5000, missing at monotonic 7300, gives
        // 1002300.
        node["missing_ms"] = sentMs + (target.missingAtMs - sentAtMs);
        return node;
    }
    // The result is read only past the return above, since a missing target need not have one.
    const FireResult& fire = target.result.fire;
    node["outcome"] = ToString(fire.outcome);
    node["result"] = fire.result;
    node["code"] = fire.code;
    if (!fire.message.empty()) node["message"] = fire.message;
    // An unknown release time is written as null, as is the offset, so that a reader finds both
    // keys for every answered node.
    node["released_ms"] = fire.releasedMs ? json(*fire.releasedMs) : json(nullptr);
    // To the microsecond: what is below is the noise of a double.
    node["offset_ms"] =
        fire.releasedMs ? json(std::round((*fire.releasedMs - static_cast<double>(tMs)) * 1000) / 1000) : json(nullptr);
    node["size"] = fire.size;
    node["path"] = fire.path;
    node["sha256"] = fire.sha256;
    node["clock_suspect"] = fire.clockSuspect;
    // There are three cases: no key at all when no fetch was tried, the local path when it worked,
    // and null with a "gather_error" when it did not.
    if (gathered) {
        node["gathered"] = gathered->ok ? json(gathered->path) : json(nullptr);
        if (!gathered->ok) node["gather_error"] = gathered->error;
    }
    return node;
}

json ShotJson(const ShotReport& report, bool gathering) {
    json shot = {{"shot", report.command.id},
                 {"at_ms", report.command.atMs ? json(*report.command.atMs) : json(nullptr)},
                 {"t_ms", report.tMs},
                 {"sent_ms", report.command.sentMs}};
    json nodes = json::array();
    for (std::size_t i = 0; i < report.targets.size(); ++i) {
        nodes.push_back(NodeJson(report.targets[i], report.tMs, report.command.sentMs, report.sentAtMs,
                                 report.gathered[i]));
    }
    shot["nodes"] = nodes;
    std::vector<bool> succeeded = report.Succeeded(gathering);
    // all_of is true for an empty list, so the first test is needed to keep a shot without targets
    // from counting as complete.
    shot["complete"] = !succeeded.empty() && std::all_of(succeeded.begin(), succeeded.end(), [](bool b) { return b; });
    return shot;
}

// The rig's time as the stop token waits on it.
class TimeClock final : public base::Clock {
public:
    explicit TimeClock(Time& time) : time_(time) {}
    std::int64_t MonotonicMs() override { return time_.MonotonicMs(); }
    void SleepUntil(std::int64_t deadlineMs) override { time_.SleepUntil(deadlineMs); }
    std::int64_t CalendarSeconds() override { return time_.WallMs() / 1000; }

private:
    // Borrowed, so the adapter must not outlive the rig's time; RunLapse keeps it as a local.
    Time& time_;
};

// From the earliest release of the shot's saved pictures to the latest.
std::optional<double> Spread(const ShotReport& report) {
    std::optional<double> first;
    std::optional<double> last;
    for (const Target& target : report.targets) {
        const FireResult& fire = target.result.fire;
        // A picture without a release time is left out, as it has no place on the time line.
        if (target.state != TargetState::Answered || fire.outcome != FireOutcome::Saved || !fire.releasedMs) continue;
        first = first ? std::min(*first, *fire.releasedMs) : *fire.releasedMs;
        last = last ? std::max(*last, *fire.releasedMs) : *fire.releasedMs;
    }
    // Both ends are set together, so testing one is enough. Releases at 1000.2, 1003.7 and 1001.0
    // give 3.5; a single one gives 0.
    if (!first) return std::nullopt;
    return *last - *first;
}

}  // namespace

void TakeMessage(const Message& message, Roster& roster, CommandWait* wait, Time& time) {
    std::string node;
    std::string kind;
    std::int64_t now = time.MonotonicMs();
    // Noted before the topic and the payload are judged, so that a message dropped further down
    // still counts as traffic.
    roster.Traffic(now);
    if (!TopicNode(message.topic, &node, &kind)) return;
    std::string error;
    if (kind == "status") {
        NodeStatus status;
        // The node named in the body must be the one in the topic, by the same rule as for results
        // below.
        if (!DecodeStatus(message.payload, &status, &error) || status.node != node) return;
        roster.Take(node, status, HeardMs(status, message.retained, now, time.WallMs()));
        // A will the broker kept (sent again on subscribing, as after a
        // reconnect) says the node was offline once, not that it went now.
        if (wait != nullptr && !status.online && !message.retained) wait->Offline(node, now);
        return;
    }
    Result result;
    // Without a wait, as in GatherRoster and Drain, a result has nowhere to go: an answer that
    // comes after its command has ended is dropped there.
    if (wait == nullptr || !DecodeResult(message.payload, &result, &error)) return;
    // The topic is the broker's word for who spoke; a body naming another
    // node is not believed.
    const std::string& said = result.type == Result::Type::Fire ? result.fire.node : result.set.node;
    if (said != node) return;
    // The return value is not needed, because Await asks the wait itself whether it is done.
    wait->Take(result);
}

std::string UtcTime(std::int64_t wallMs) {
    // The remainder of a negative number is negative in C++, so a day is added and the remainder
    // taken again: -1 becomes 86399999 and prints as 23:59:59.999. The date is dropped.
    std::int64_t dayMs = ((wallMs % 86400000) + 86400000) % 86400000;
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d UTC", static_cast<int>(dayMs / 3600000),
                  static_cast<int>(dayMs / 60000 % 60), static_cast<int>(dayMs / 1000 % 60),
                  static_cast<int>(dayMs % 1000));
    return text;
}

std::vector<bool> ShotReport::Succeeded(bool gathering) const {
    std::vector<bool> succeeded;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        // The qualifier is needed: inside this member, the plain name would find the member itself
        // and not the free function.
        bool good = controller::Succeeded(targets[i]);
        // When gathering, a picture that stayed on its node is not a success. An empty entry, as
        // for a target no job was made for, counts as a failure too.
        if (gathering) good = good && gathered[i] && gathered[i]->ok;
        succeeded.push_back(good);
    }
    return succeeded;
}

Roster GatherRoster(Rig& rig) {
    Roster roster;
    std::int64_t start = rig.time.MonotonicMs();
    std::int64_t last = start;
    while (true) {
        // Asked afresh each round from the start, the last news and the present; 0 is the one way
        // out of this loop. A wait that brought no message just comes back here.
        std::int64_t wait = GatheringWaitMs(rig.rosterTiming, start, last, rig.time.MonotonicMs());
        if (wait == 0) break;
        std::optional<Message> message = rig.link.Next(wait);
        if (!message) continue;
        std::size_t before = roster.nodes().size();
        TakeMessage(*message, roster, nullptr, rig.time);
        // Only a node not seen before or a retained message counts as news. Otherwise the regular
        // live statuses of known nodes would keep pushing the end back.
        if (roster.nodes().size() != before || message->retained) last = rig.time.MonotonicMs();
    }
    return roster;
}

ShotReport Shoot(Rig& rig, Roster& roster, const RigOptions& options, std::optional<std::int64_t> atMs) {
    // Takes what has queued up since the last look, such as between two frames of a lapse, so that
    // the targets are chosen from current statuses. Late answers to the shot before are dropped
    // here as well.
    Drain(rig, roster);
    ShotReport report;
    std::vector<std::string> targets = Targets(roster, options, rig.time.MonotonicMs());
    std::int64_t wall = rig.time.WallMs();
    // Read right after the wall clock: NodeJson treats the two as the same instant when it
    // converts times, so nothing slow should come between them.
    report.sentAtMs = rig.time.MonotonicMs();
    report.command.id = NewCommandId('S', wall);
    report.command.atMs = atMs;
    report.command.toleranceMs = options.toleranceMs;
    report.command.nodes = targets;
    report.command.sentMs = wall;
    report.tMs = atMs ? *atMs : wall;
    // The deadline counts from the shot's time: a shot set for later has
    // its answers later.
    std::int64_t untilT = std::max<std::int64_t>(report.tMs - wall, 0);
    // A shot set 2000 ms ahead with a deadline of 10000 ms is waited for 12000 ms from now, and
    // its message gets an expiry of 12 s from the same sum.
    CommandWait wait(report.command.id, Result::Type::Fire, targets,
                     rig.time.MonotonicMs() + untilT + options.deadlineMs);
    // With no targets nothing is published and `sent` stays false, which is why RunShoot looks for
    // empty targets before it looks at `sent`.
    if (!targets.empty()) {
        report.sent =
            rig.link.Publish(kCommandTopic, Encode(report.command), ExpirySeconds(untilT + options.deadlineMs));
        if (report.sent) {
            Await(rig, roster, wait, options.deadlineMs);
        } else {
            // Handing over the deadline itself names every target at once, without waiting for it
            // to come.
            wait.Expire(wait.deadlineMs(), "the command could not be sent");
        }
    }
    report.targets = wait.targets();
    // Sized before the early return, because ShotJson and ShotLines index it beside the targets
    // even when nothing is gathered; the entries are then all empty.
    report.gathered.resize(report.targets.size());
    if (options.gatherDir.empty()) return report;

    std::vector<GatherJob> jobs;
    // Maps a job back to its target, as only successful targets get one. With the second of three
    // targets missing, it holds 0 and 2, and the second fetched picture goes to entry 2.
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < report.targets.size(); ++i) {
        const Target& target = report.targets[i];
        if (!controller::Succeeded(target)) continue;
        GatherJob job;
        job.node = target.node;
        const NodeStatus* status = roster.Find(target.node);
        job.picturesUrl = status != nullptr ? status->picturesUrl : "";
        job.url = target.result.fire.url;
        job.sha256 = target.result.fire.sha256;
        job.size = target.result.fire.size;
        auto token = rig.tokens.find(target.node);
        job.token = token != rig.tokens.end() ? token->second : "";
        jobs.push_back(job);
        which.push_back(i);
    }
    std::vector<Gathered> gathered = GatherPictures(jobs, options.gatherDir, report.command.id, rig.gatherLimits);
    // This relies on GatherPictures giving one entry for each job, in the order of the jobs.
    for (std::size_t j = 0; j < which.size(); ++j) report.gathered[which[j]] = gathered[j];
    return report;
}

std::vector<std::string> ShotLines(const ShotReport& report) {
    std::size_t width = 4;
    for (const Target& target : report.targets) width = std::max(width, target.node.size());
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < report.targets.size(); ++i) {
        const Target& target = report.targets[i];
        std::string line = Padded(target.node, width) + "  ";
        if (target.state != TargetState::Answered) {
            lines.push_back(line + "missing (" + target.missing + ")");
            continue;
        }
        const FireResult& fire = target.result.fire;
        line += ToString(fire.outcome);
        // Counted from the shot's time: a release at 1012.3 for a shot at 1000 shows "+12.3 ms",
        // and an early one shows a minus.
        if (fire.releasedMs) line += "  " + Fixed(*fire.releasedMs - static_cast<double>(report.tMs), 1) + " ms";
        if (fire.outcome == FireOutcome::Saved) {
            line += "  " + Bytes(fire.size) + "  " + fire.path;
        } else {
            line += "  " + fire.code + (fire.message.empty() ? "" : ": " + fire.message);
        }
        if (fire.clockSuspect) line += "  (its clock is off: the time is suspect)";
        const std::optional<Gathered>& gathered = report.gathered[i];
        if (gathered) line += gathered->ok ? "  -> " + gathered->path : "  not gathered: " + gathered->error;
        // Applied to the finished line, since the code, message and path in it are the node's
        // words; the replacement keeps the column widths.
        lines.push_back(Shown(line));
    }
    return lines;
}

common::Outcome RunShoot(Rig& rig, const RigOptions& options) {
    common::Outcome outcome;
    Roster roster = GatherRoster(rig);
    std::optional<std::int64_t> atMs;
    // Taken after the roster is gathered, so that the time spent gathering does not use up the
    // lead before the shot.
    if (!options.now) atMs = rig.time.WallMs() + options.atPlusMs;
    ShotReport report = Shoot(rig, roster, options, atMs);
    bool gathering = !options.gatherDir.empty();
    std::vector<bool> succeeded = report.Succeeded(gathering);
    outcome.status = StatusOver(succeeded);
    // The order matters: an empty target list also leaves `sent` false, and a failed send marks
    // every target missing, so each broader reason is tested before the list of nodes.
    if (report.targets.empty()) {
        outcome.err = "quenby-rig: no node to fire: none is online\n";
    } else if (!report.sent) {
        outcome.err = "quenby-rig: the command could not be sent to the broker\n";
    } else if (outcome.status != 0) {
        outcome.err = "quenby-rig: " + Shortfall(report.targets, succeeded) + "\n";
    }
    // The status and the error line are already set, so they are the same for JSON and text.
    if (options.json) {
        outcome.out = Dump(ShotJson(report, gathering));
        return outcome;
    }
    if (report.targets.empty()) return outcome;
    outcome.out = "shot " + report.command.id + (atMs ? " at " : " sent at ") + UtcTime(report.tMs) + "\n";
    for (const std::string& line : ShotLines(report)) outcome.out += line + "\n";
    return outcome;
}

common::Outcome RunLapse(Rig& rig, const RigOptions& options) {
    common::Outcome outcome;
    Roster roster = GatherRoster(rig);
    bool gathering = !options.gatherDir.empty();
    std::vector<bool> all;
    json shots = json::array();
    // The grid is on the wall clock, as the nodes fire on theirs; the
    // sending is timed on the monotonic one, so that a change of the wall
    // clock moves neither.
    std::int64_t wall0 = rig.time.WallMs();
    std::int64_t mono0 = rig.time.MonotonicMs();
    std::int64_t t0 = wall0 + options.leadMs;
    TimeClock clock(rig.time);
    std::int64_t done = 0;
    for (std::int64_t k = 0; k < options.frames; ++k) {
        std::int64_t at = t0 + k * options.everyMs;
        // The lead cancels out, leaving mono0 + k * everyMs. With a lead of 1000 and frames every
        // 5000, frame index 2 fires at wall0 + 11000 and is sent at mono0 + 10000.
        std::int64_t sendAt = mono0 + (at - options.leadMs - wall0);
        if (rig.stop != nullptr) rig.stop->Wait(clock, sendAt);
        else rig.time.SleepUntil(sendAt);
        // Tested after the wait and before the shot, so a stop during the wait starts no new
        // frame, while a shot under way is finished and counted.
        if (rig.stop != nullptr && rig.stop->Requested()) break;
        ++done;
        // A shot after a slow one still leaves its nodes their lead.
        std::int64_t earliest = rig.time.WallMs() + options.leadMs;
        // If the grid says 20000, the wall clock reads 20500 and the lead is 1000, the shot moves
        // to 21500 and is 1500 ms late. Later frames are still counted from t0, so one delay does
        // not shift the whole grid.
        bool moved = at < earliest;
        ShotReport report = Shoot(rig, roster, options, std::max(at, earliest));
        std::vector<bool> succeeded = report.Succeeded(gathering);
        all.insert(all.end(), succeeded.begin(), succeeded.end());
        // A frame without targets adds no flags of its own; this one makes it count against the
        // run's status.
        if (report.targets.empty()) all.push_back(false);
        int saved = static_cast<int>(std::count(succeeded.begin(), succeeded.end(), true));
        int missing = 0;
        for (const Target& target : report.targets) missing += target.state == TargetState::Missing ? 1 : 0;
        if (options.json) {
            json shot = ShotJson(report, gathering);
            shot["frame"] = k + 1;
            shots.push_back(shot);
        } else {
            std::string line = "frame " + std::to_string(k + 1) + "/" + std::to_string(options.frames) + "  " +
                               report.command.id + "  " + std::to_string(saved) + " of " +
                               std::to_string(report.targets.size()) + " " + (gathering ? "home" : "saved");
            if (missing > 0) line += ", " + std::to_string(missing) + " missing";
            // A spread needs at least two pictures, as one alone would show a meaningless 0.
            if (std::optional<double> spread = Spread(report); spread && saved > 1) {
                line += "  spread " + Fixed(*spread, 1).substr(1) + " ms";
            }
            if (moved) line += "  (" + std::to_string(std::max(at, earliest) - at) + " ms late: the shot before ran long)";
            line += "\n";
            // A line goes either to the callback or into the outcome, never both, so the caller
            // does not print it twice.
            if (rig.progress) {
                rig.progress(line);
            } else {
                outcome.out += line;
            }
        }
        std::string shortfall = Shortfall(report.targets, succeeded);
        // Shortfall gives an empty text for an empty target list, so the reason is put in here.
        if (report.targets.empty()) shortfall = "no node online";
        if (!shortfall.empty()) {
            outcome.err += "quenby-rig: frame " + std::to_string(k + 1) + ": " + shortfall + "\n";
        }
    }
    if (done < options.frames) {
        outcome.err += "quenby-rig: stopped after " + std::to_string(done) + " of " + std::to_string(options.frames) +
                       " frames\n";
    }
    // Stopping early is not a failure by itself: only the frames fired count. If none was fired
    // the list is empty, and StatusOver answers with kNoneSucceededStatus.
    outcome.status = StatusOver(all);
    if (options.json) outcome.out = Dump(json{{"frames", shots}});
    return outcome;
}

common::Outcome RunSet(Rig& rig, const RigOptions& options) {
    common::Outcome outcome;
    Roster roster = GatherRoster(rig);
    std::vector<std::string> targets = Targets(roster, options, rig.time.MonotonicMs());
    SetCommand command;
    std::int64_t wall = rig.time.WallMs();
    command.id = NewCommandId('C', wall);
    command.settings = options.settings;
    command.nodes = targets;
    command.sentMs = wall;
    // A set has no time of its own to wait for, so its deadline counts from now, unlike that of a
    // shot set for later.
    CommandWait wait(command.id, Result::Type::Set, targets, rig.time.MonotonicMs() + options.deadlineMs);
    bool sent = false;
    if (!targets.empty()) {
        sent = rig.link.Publish(kCommandTopic, Encode(command), ExpirySeconds(options.deadlineMs));
        if (sent) Await(rig, roster, wait, options.deadlineMs);
        else wait.Expire(wait.deadlineMs(), "the command could not be sent");
    }
    std::vector<bool> succeeded;
    for (const Target& target : wait.targets()) succeeded.push_back(Succeeded(target));
    outcome.status = StatusOver(succeeded);
    if (targets.empty()) outcome.err = "quenby-rig: no node to set: none is online\n";
    else if (!sent) outcome.err = "quenby-rig: the command could not be sent to the broker\n";
    else if (outcome.status != 0) outcome.err = "quenby-rig: " + Shortfall(wait.targets(), succeeded) + "\n";

    std::size_t width = 4;
    for (const Target& target : wait.targets()) width = std::max(width, target.node.size());
    json nodes = json::array();
    for (const Target& target : wait.targets()) {
        // Bound for every target but read only in the answered branch, as a missing one has no
        // result.
        const SetResult& set = target.result.set;
        json node = {{"node", target.node}};
        std::string line = Padded(target.node, width) + "  ";
        if (target.state != TargetState::Answered) {
            node["outcome"] = "missing";
            node["why"] = target.missing;
            line += "missing (" + target.missing + ")";
        } else {
            std::string applied;
            for (const std::string& name : set.applied) applied += (applied.empty() ? "" : ", ") + name;
            node["applied"] = set.applied;
            node["failed"] = set.failed.empty() ? json(nullptr) : json(set.failed);
            node["result"] = set.result;
            node["code"] = set.code;
            if (!set.message.empty()) node["message"] = set.message;
            // Both are needed: an answer can carry an error result without naming a setting, which
            // the line below words as "failed at the start".
            bool good = set.failed.empty() && set.result == 0;
            node["outcome"] = good ? "applied" : "failed";
            if (good) {
                line += "applied " + (applied.empty() ? std::string("nothing") : applied);
            } else {
                line += "failed at " + (set.failed.empty() ? std::string("the start") : set.failed) + ": " + set.code +
                        (set.message.empty() ? "" : ": " + set.message);
                // Settings applied before the failure are listed too, so that the operator knows
                // the node was left partly changed.
                if (!applied.empty()) line += " (applied " + applied + ")";
            }
        }
        nodes.push_back(node);
        outcome.out += Shown(line) + "\n";
    }
    // Replaces the text lines built in the loop; the error line and status stay.
    if (options.json) outcome.out = Dump(json{{"id", command.id}, {"nodes", nodes}});
    return outcome;
}

std::string ShotJsonText(const ShotReport& report, bool gathering) { return Dump(ShotJson(report, gathering)); }

std::string NodesJsonText(const Roster& roster, std::int64_t nowMs) {
    json nodes = json::array();
    for (const auto& [name, status] : roster.nodes()) {
        // Judged at `nowMs`, not by the last status alone, so a node that has gone silent can be
        // shown as not online without its will having come.
        const bool online = roster.Online(name, nowMs);
        json node = {{"node", name}, {"online", online}};
        if (std::optional<std::int64_t> silent = roster.SilentMs(name, nowMs)) node["silent_ms"] = *silent;
        // A node that is not online gets no details, so that old disk or clock figures are not
        // read as current ones.
        if (online) {
            node["host"] = status.host;
            node["code"] = status.code;
            node["free_bytes"] = status.freeBytes ? json(*status.freeBytes) : json(nullptr);
            node["clock_offset_ms"] = status.clockOffsetMs ? json(*status.clockOffsetMs) : json(nullptr);
            node["last_shot"] = status.lastShot.empty() ? json(nullptr) : json(status.lastShot);
            node["pictures_url"] = status.picturesUrl;
            node["time_ms"] = status.timeMs;
            node["version"] = status.version;
            node["keepalive_s"] = status.keepaliveS ? json(*status.keepaliveS) : json(nullptr);
        }
        nodes.push_back(node);
    }
    return Dump(json{{"nodes", nodes}});
}

common::Outcome RunNodes(Rig& rig, const RigOptions& options) {
    common::Outcome outcome;
    Roster roster = GatherRoster(rig);
    if (options.json) {
        outcome.out = NodesJsonText(roster, rig.time.MonotonicMs());
        return outcome;
    }
    // An empty roster is an answer and not an error: the text goes to the output and the status is
    // left untouched.
    if (roster.nodes().empty()) {
        outcome.out = "no node has said anything on the broker\n";
        return outcome;
    }
    std::vector<std::vector<std::string>> rows = {{"NODE", "ONLINE", "HOST", "FREE DISK", "CLOCK", "LAST SHOT"}};
    // A look of two seconds at most sees no silence (a kept status is a
    // beat old at most): a node gone shows here once its will came.
    for (const auto& [name, status] : roster.nodes()) {
        if (!status.online) {
            // Each row needs as many cells as the heading, because the widths are sized from the
            // first row and indexed by every other one.
            rows.push_back({name, "no", "-", "-", "-", "-"});
            continue;
        }
        rows.push_back({name, "yes", status.host.empty() ? "-" : status.host,
                        status.freeBytes ? Bytes(*status.freeBytes) : "-",
                        status.clockOffsetMs ? Fixed(*status.clockOffsetMs, 1) + " ms" : "unknown",
                        status.lastShot.empty() ? "-" : status.lastShot});
    }
    std::vector<std::size_t> widths(rows[0].size(), 0);
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    }
    for (const auto& row : rows) {
        std::string line;
        // Two spaces part the columns, and the last is not padded, so lines carry no trailing
        // blanks.
        for (std::size_t c = 0; c < row.size(); ++c) line += c + 1 < row.size() ? Padded(row[c], widths[c] + 2) : row[c];
        outcome.out += Shown(line) + "\n";
    }
    return outcome;
}

}  // namespace quenby::rig::controller

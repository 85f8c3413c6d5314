/*
 * Takes fire and set commands, carries them out in turn on one camera worker, and publishes their
 * results and the node's status. OnCommand decodes; Fire and Set claim the id in the journal
 * before they queue anything; Release waits, shoots and files on the worker's thread; Answer
 * publishes. Look and Beat keep the status fresh between commands. statusMutex_ guards the status
 * and the record of what was last published. stopping_ turns new work away at once, while stopped_
 * is set only after the worker has ended and silences later status.
 */
#include "rig/node/node.h"

#include "common/narrow_path.h"
#include "common/result_words.h"
#include "rig/node/clock_offset.h"
#include "rig/node/shot_filing.h"

#include <cmath>
#include <filesystem>

namespace quenby::rig::node {

namespace {

// Moves of the free space and the clock offset smaller than these are
// not news: they would republish the status every second.
constexpr std::uint64_t kFreeBytesStep = 1024 * 1024;
constexpr double kClockOffsetStepMs = 0.1;

// The node's own codes, beside the library's, for what it did not do.
constexpr const char* kLateCode = "LATE";
constexpr const char* kStoppingCode = "NODE_STOPPING";
constexpr const char* kNotRecordedCode = "NOT_RECORDED";
constexpr const char* kNotFiledCode = "NOT_FILED";
constexpr const char* kTooFarCode = "TOO_FAR_AHEAD";

// Twice the furthest ahead quenby-rig sets a shot. The node has one camera
// and takes its shots in turn: one waiting for a time days away would hold
// every later one until then.
constexpr double kFurthestAheadMs = 2 * 3600 * 1000.0;

// A result without a name still needs a code, and a std::string must not be built from a null
// pointer.
std::string Code(RemoteResult result) {
    const char* name = common::ResultName(result);
    return name != nullptr ? name : "REMOTE_UNKNOWN";
}

std::string Milliseconds(double ms) {
    return std::to_string(static_cast<long long>(std::llround(ms))) + " ms";
}

// The error_code overload reports a missing or unreadable folder as no value instead of throwing.
std::optional<std::uint64_t> FreeBytes(const std::string& dir) {
    std::error_code failed;
    std::filesystem::space_info space = std::filesystem::space(dir, failed);
    if (failed) return std::nullopt;
    return static_cast<std::uint64_t>(space.available);
}

}  // namespace

// A command without a time is never late. With a time of 10000 and a tolerance of 50, 10050 is
// still in time and 10051 is late.
bool Late(const FireCommand& command, double nowMs) {
    // In doubles: at_ms is whatever the message says, and near the top of
    // its range the sum would overflow to a time long past.
    return command.atMs && nowMs > static_cast<double>(*command.atMs) + static_cast<double>(command.toleranceMs);
}

// The status's timeMs is not compared, so a newer time alone is no reason to publish.
bool StatusChanged(const NodeStatus& before, const NodeStatus& now) {
    if (before.node != now.node || before.online != now.online || before.host != now.host ||
        before.result != now.result || before.code != now.code || before.picturesUrl != now.picturesUrl ||
        before.lastShot != now.lastShot || before.version != now.version)
        return true;
    // A reading that appears or disappears is news whatever its size. Past this check, either both
    // sides have a value or neither has, so one test covers both.
    if (before.freeBytes.has_value() != now.freeBytes.has_value()) return true;
    if (before.freeBytes) {
        std::uint64_t a = *before.freeBytes, b = *now.freeBytes;
        // The values are unsigned, so the smaller is taken from the larger. As `before` is the
        // status last published, small moves add up: after three drops of 400 KiB the difference
        // is 1200 KiB and counts.
        if ((a > b ? a - b : b - a) >= kFreeBytesStep) return true;
    }
    if (before.clockOffsetMs.has_value() != now.clockOffsetMs.has_value()) return true;
    return before.clockOffsetMs && std::fabs(*before.clockOffsetMs - *now.clockOffsetMs) >= kClockOffsetStepMs;
}

Node::Node(NodeSettings settings, common::RemoteCamera& camera, ShotJournal& journal, WallClock& wall,
           base::Clock& clock, Publisher publish)
    : settings_(std::move(settings)),
      camera_(camera),
      journal_(journal),
      wall_(wall),
      clock_(clock),
      publish_(std::move(publish)) {
    // The parameter settings has been moved from, so only settings_ may be read here. No ping has
    // been made yet, and the host counts as not running until Look gets an answer.
    status_.node = settings_.name;
    status_.online = true;
    status_.host = common::StateName(REMOTE_NOT_RUNNING);
    status_.result = REMOTE_NOT_RUNNING;
    status_.code = Code(REMOTE_NOT_RUNNING);
    status_.picturesUrl = settings_.picturesUrl;
    status_.version = settings_.version;
    status_.keepaliveS = settings_.keepaliveS;
    status_.freeBytes = FreeBytes(settings_.picturesDir);
}

// The worker's jobs use this object, so they have to end before its members are destroyed.
Node::~Node() { Stop(); }

void Node::OnCommand(const std::string& payload) {
    if (stopping_.load()) return;  // not taken: a node started again takes it, if it comes again
    Command command;
    std::string error;
    // Dropped without an answer, as no usable id has been decoded. The size is checked first, so
    // that DecodeCommand is not given an oversized payload.
    if (payload.size() > kMaxPayload || !DecodeCommand(payload, &command, &error)) return;
    if (command.type == Command::Type::Fire) {
        Fire(command.fire);
    } else {
        Set(command.set);
    }
}

namespace {

// For shots that never reached the camera: the result is a plain REMOTE_FAILED, and the code
// carries the node's own reason.
FireResult NotFired(const FireCommand& command, const std::string& node, FireOutcome outcome, const char* code,
                    std::string message) {
    FireResult result;
    result.id = command.id;
    result.node = node;
    result.outcome = outcome;
    result.result = REMOTE_FAILED;
    result.code = code;
    result.message = std::move(message);
    return result;
}

// `when` says what came late: the command itself, or its turn on the
// camera (behind another shot or a look at a slow host), or the end of
// its wait.
FireResult LateResult(const FireCommand& command, const std::string& node, double nowMs, const char* when) {
    // Reads atMs without a check, so call it only after Late returned true, which requires a time.
    // For a time of 10000, a clock at 10230 and a tolerance of 200, it says 230 ms late, past 200
    // ms.
    return NotFired(command, node, FireOutcome::Late, kLateCode,
                    std::string("not fired: ") + when + " " +
                        Milliseconds(nowMs - static_cast<double>(*command.atMs)) +
                        " after the shot's time, past its tolerance of " +
                        Milliseconds(static_cast<double>(command.toleranceMs)));
}

FireResult StoppedResult(const FireCommand& command, const std::string& node) {
    return NotFired(command, node, FireOutcome::Failed, kStoppingCode, "not fired: the node was stopped before the shot");
}

SetResult NotSet(const SetCommand& command, const std::string& node, const char* code, std::string message) {
    SetResult result;
    result.id = command.id;
    result.node = node;
    result.result = REMOTE_FAILED;
    result.code = code;
    result.message = std::move(message);
    return result;
}
}  // namespace

void Node::Fire(const FireCommand& command) {
    if (!Meant(command.nodes, settings_.name)) return;
    std::string error;
    // Claimed before the time is looked at, so a late or refused shot uses up its id as well. An
    // id already seen gets no second answer.
    ShotJournal::Claim claim = journal_.ClaimId(command.id, &error);
    if (claim == ShotJournal::Claim::Seen) return;
    if (claim == ShotJournal::Claim::Failed) {
        Answer(NotFired(command, settings_.name, FireOutcome::Failed, kNotRecordedCode,
                        "not fired, as the shot could not be recorded: " + error));
        return;
    }
    double receivedMs = wall_.NowMs();
    if (Late(command, receivedMs)) {
        Answer(LateResult(command, settings_.name, receivedMs, "the command came"));
        return;
    }
    // The limit is 7200000 ms, so a shot three hours ahead, at 10800000 ms, is refused here
    // instead of blocking the queue.
    if (command.atMs && static_cast<double>(*command.atMs) - receivedMs > kFurthestAheadMs) {
        Answer(NotFired(command, settings_.name, FireOutcome::Failed, kTooFarCode,
                        "not fired: the shot's time is " +
                            Milliseconds(static_cast<double>(*command.atMs) - receivedMs) +
                            " ahead, further than the node waits (" + Milliseconds(kFurthestAheadMs) + ")"));
        return;
    }
    // The command is captured by value, since the job may run long after the caller's copy is
    // gone. Submit refuses only once Stop has begun to finish the worker, and the shot is then
    // answered here.
    if (!worker_.Submit([this, command] { Release(command); })) Answer(StoppedResult(command, settings_.name));
}

// Runs on the worker's thread, so the wait for the shot's time also holds back the jobs queued
// behind it.
void Node::Release(const FireCommand& command) {
    // It may have waited behind another shot.
    double nowMs = wall_.NowMs();
    if (Late(command, nowMs)) return Answer(LateResult(command, settings_.name, nowMs, "its turn on the camera came"));
    if (command.atMs && !wall_.SleepUntil(static_cast<double>(*command.atMs), stopping_))
        return Answer(StoppedResult(command, settings_.name));
    // A wait may end long past its time: the node stopped (SIGSTOP, a
    // suspended machine) or its clock stepped forward meanwhile.
    nowMs = wall_.NowMs();
    if (Late(command, nowMs)) return Answer(LateResult(command, settings_.name, nowMs, "its wait ended"));
    FireResult result;
    result.id = command.id;
    result.node = settings_.name;
    // Read right before the call, so that it marks the start of the shot and not the moment its
    // file was ready.
    double releasedMs = wall_.NowMs();
    common::Shot shot = common::TakePicture(camera_, settings_.releaseTimeoutSeconds, clock_);
    result.releasedMs = releasedMs;
    {
        // Look writes clockOffsetMs_ under this mutex. The scope must close before Answer, which
        // locks the same mutex and would otherwise deadlock.
        std::lock_guard<std::mutex> lock(statusMutex_);
        result.clockSuspect = ClockSuspect(clockOffsetMs_, settings_.clockToleranceMs);
    }
    result.result = shot.result;
    result.code = Code(shot.result);
    if (shot.result != REMOTE_OK) {
        result.outcome = FireOutcome::Failed;
        result.message = common::ShotFailure(shot);
    } else if (shot.CardOnly()) {
        result.outcome = FireOutcome::CardOnly;
        result.message = "saved on the camera's card only: the host reported no file";
    } else {
        FiledShot filed = FileShot(shot.path, settings_.picturesDir, command.id);
        std::string error;
        // FiledPath finds a picture only through the journal, so one that is filed but not
        // recorded could not be found by its id. It is reported as not filed, with the journal's
        // error as the reason.
        if (filed.filed && !journal_.RecordFiled(command.id, filed.name, &error)) {
            filed.filed = false;
            filed.words = error;
        }
        if (filed.filed) {
            result.outcome = FireOutcome::Saved;
            result.path = filed.path;
            result.size = filed.size;
            result.sha256 = filed.sha256;
            // Built from the id, not the file's name: id "a1" gives "/shots/a1.jpg". FiledPath
            // leads from an id back to the file.
            result.url = "/shots/" + command.id + ".jpg";
            result.message = filed.words;
        } else {
            result.outcome = FireOutcome::Failed;
            // result.result stays REMOTE_OK, as the camera did its part; outcome and code tell
            // that the filing failed.
            result.code = kNotFiledCode;
            result.message = "the host saved '" + shot.path + "', but it was not filed: " + filed.words;
        }
    }
    Answer(result);
}

void Node::Set(const SetCommand& command) {
    if (!Meant(command.nodes, settings_.name)) return;
    std::string error;
    ShotJournal::Claim claim = journal_.ClaimId(command.id, &error);
    if (claim == ShotJournal::Claim::Seen) return;
    if (claim == ShotJournal::Claim::Failed) {
        Answer(NotSet(command, settings_.name, kNotRecordedCode,
                      "nothing was set, as the command could not be recorded: " + error));
        return;
    }
    // Settings go through the same queue as shots, so they take effect in the order the commands
    // came and not during a shot.
    bool queued = worker_.Submit([this, command] {
        // Nothing is applied when one of them would be refused for its length.
        common::SettingsOutcome outcome = common::CheckSettingLengths(command.settings);
        if (outcome.result == REMOTE_OK) outcome = common::ApplySettings(camera_, command.settings);
        SetResult result;
        result.id = command.id;
        result.node = settings_.name;
        result.applied = outcome.applied;
        result.failed = outcome.failed;
        result.result = outcome.result;
        result.code = Code(outcome.result);
        result.message = outcome.refusal;
        Answer(result);
    });
    if (!queued) Answer(NotSet(command, settings_.name, kStoppingCode, "nothing was set: the node was stopped"));
}

// The result is handed over before lastShot changes, so the status does not name a shot ahead of
// its result. Publishing it needs no lock; only the status does.
void Node::Answer(const FireResult& result) {
    publish_(ResultTopic(settings_.name), Encode(result), 1, false);
    std::lock_guard<std::mutex> lock(statusMutex_);
    status_.lastShot = result.id;
    PublishStatus(false);
}

void Node::Answer(const SetResult& result) { publish_(ResultTopic(settings_.name), Encode(result), 1, false); }

void Node::OnConnected() {
    std::lock_guard<std::mutex> lock(statusMutex_);
    // Stop's offline status is the last word: a connection that returns afterwards must not
    // announce the node as online again.
    if (stopped_) return;
    PublishStatus(true);
}

void Node::Look(std::optional<double> clockOffsetMs) {
    std::optional<RemoteResult> result;
    // The job may write to a local by reference because RunIfIdle returns only after it has run.
    // When the worker is busy or the node is stopping, result stays empty and the last known host
    // state stands.
    if (!stopping_.load()) worker_.RunIfIdle([this, &result] { result = common::PingHost(camera_, nullptr).result; });
    std::optional<std::uint64_t> free = FreeBytes(settings_.picturesDir);
    // Locked only after the ping and the disk query, so that a slow host does not hold up Answer,
    // Beat or Status.
    std::lock_guard<std::mutex> lock(statusMutex_);
    if (stopped_) return;
    if (result) {
        status_.host = common::StateName(*result);
        status_.result = *result;
        status_.code = Code(*result);
    }
    status_.freeBytes = free;
    status_.clockOffsetMs = clockOffsetMs;
    clockOffsetMs_ = clockOffsetMs;
    PublishStatus(false);
}

void Node::Beat() {
    std::lock_guard<std::mutex> lock(statusMutex_);
    if (stopped_ || !everPublished_) return;
    // QoS 0: while the connection is down a beat is dropped, not queued
    // (one every few seconds of an outage would all come at once, stale);
    // the connection's return says the status again anyway.
    if (clock_.MonotonicMs() - publishedAtMs_ >= HalfKeepaliveMs(settings_.keepaliveS)) PublishStatus(true, 0);
}

// The caller must hold statusMutex_. published_ and the time move on only when publish_ reports
// success, so a status that was not taken still differs from the last one published and is tried
// again at a later call.
void Node::PublishStatus(bool force, int qos) {
    if (!force && everPublished_ && !StatusChanged(published_, status_)) return;
    status_.timeMs = static_cast<std::int64_t>(wall_.NowMs());
    if (publish_(StatusTopic(settings_.name), Encode(status_), qos, true)) {
        published_ = status_;
        everPublished_ = true;
        publishedAtMs_ = clock_.MonotonicMs();
    }
}

void Node::Stop() {
    // The exchange lets one caller through; the destructor's call after an earlier Stop therefore
    // does nothing.
    if (stopping_.exchange(true)) return;
    // stopping_ is set first, as SleepUntil watches it and a waiting shot is then let go. The
    // mutex is not held here: the last jobs need it in Answer, and the join would never return.
    // The offline status follows their results.
    worker_.Finish();
    std::lock_guard<std::mutex> lock(statusMutex_);
    stopped_ = true;
    status_.online = false;
    publish_(StatusTopic(settings_.name), OfflineStatus(settings_.name), 1, true);
}

NodeStatus Node::Status() const {
    std::lock_guard<std::mutex> lock(statusMutex_);
    return status_;
}

std::optional<std::string> Node::FiledPath(const std::string& id) const {
    // Only a well-formed id reaches the journal, and the path is joined from the name recorded
    // there, not from the id.
    if (!ValidCommandId(id)) return std::nullopt;
    std::optional<std::string> name = journal_.Filed(id);
    if (!name) return std::nullopt;
    return common::JoinPath(settings_.picturesDir, *name);
}

}  // namespace quenby::rig::node

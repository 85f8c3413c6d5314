/*
 * Carries out releases, settings changes, output-directory queries and pings on a RemoteCamera and
 * returns each result in a struct the caller can put into words. TakePictureWhenHostIsUp repeats a
 * ping and, once it succeeds, goes through TakePicture; ApplySettings and CheckSettingLengths both
 * build a refusal through Refused. No state is kept between calls: camera, clock and stop token
 * belong to the caller.
 */
#include "common/operations.h"

#include <algorithm>

namespace quenby::common {

namespace {

// The wait the library keeps for a time-out as asked.
std::int64_t WaitMs(std::int32_t timeoutSeconds) {
    // Negative and over-long values both become the longest wait: -1 and 90 give 60000 ms, while 5
    // gives 5000. 0 stays 0, and TakePicture then never reports HostGaveUp, as no elapsed time is
    // below it.
    if (timeoutSeconds < 0 || timeoutSeconds > kReleaseTimeoutSeconds) timeoutSeconds = kReleaseTimeoutSeconds;
    return std::int64_t{timeoutSeconds} * 1000;
}

}  // namespace

Shot TakePicture(RemoteCamera& camera, std::int32_t timeoutSeconds, base::Clock& clock) {
    char path[QUENBYLIB_PATH_SIZE] = "";
    Shot shot;
    const std::int64_t start = clock.MonotonicMs();
    shot.result = camera.ReleaseShutter(timeoutSeconds, path, static_cast<std::int32_t>(sizeof path));
    if (shot.result == REMOTE_OK) {
        // Ends the text inside the buffer whatever was written there, so that the copy into
        // `shot.path` cannot read past it.
        path[sizeof path - 1] = '\0';
        shot.path = path;
    } else if (shot.result == REMOTE_FAILED) {
        // The wait starts after the call's ping and send, so a call that
        // took less than the whole wait ended before it: the host's doing.
        if (clock.MonotonicMs() - start < WaitMs(timeoutSeconds)) {
            shot.unsaved = Unsaved::HostGaveUp;
        } else if (camera.Ping() == REMOTE_NOT_RUNNING) {
            // Reached only when the full wait has passed. Any other answer to the ping, busy
            // included, leaves the default, NotInTime.
            shot.unsaved = Unsaved::HostStopped;
        }
    }
    return shot;
}

std::string ShotFailure(const Shot& shot) {
    // `call` is checked too, since a ping can also end in REMOTE_FAILED; `unsaved` then holds just
    // its default and says nothing.
    if (shot.result == REMOTE_FAILED && shot.call == Call::Release) {
        switch (shot.unsaved) {
            case Unsaved::NotInTime: break;
            case Unsaved::HostGaveUp: return "the host did not save the picture";
            case Unsaved::HostStopped: return "the host stopped during the release";
        }
    }
    return Describe(shot.result, shot.call);
}

bool HostMayComeUp(RemoteResult result) { return result == REMOTE_NOT_RUNNING || result == REMOTE_BUSY; }

// Makes at least one try, since the deadline and the stop are looked at only after it; a `waitMs`
// of 0 gives exactly one. Success and lasting failures return at once, and only a host that is not
// running or busy is tried again.
Shot TakePictureWhenHostIsUp(RemoteCamera& camera, std::int32_t timeoutSeconds, const HostWait& wait,
                             base::Clock& clock, StopToken& stop) {
    const std::int64_t deadline = clock.MonotonicMs() + wait.waitMs;
    std::int64_t next = clock.MonotonicMs();
    for (;;) {
        Shot shot;
        shot.call = Call::Ping;
        shot.result = camera.Ping();
        // Replaces the whole Shot, so `call` goes from Ping back to Release and ShotFailure can
        // tell the two apart.
        if (shot.result == REMOTE_OK) shot = TakePicture(camera, timeoutSeconds, clock);
        if (!HostMayComeUp(shot.result)) return shot;
        const std::int64_t now = clock.MonotonicMs();
        if (now >= deadline || stop.Requested()) return shot;
        // Counts from the last planned time, not from `now`, to keep a steady pace: with `pollMs`
        // 500, a try begun at 0 that takes 120 ms is followed at 500, not 620.
        next += wait.pollMs;
        // A try that took longer than the interval is followed at once.
        next = std::max(next, now);
        // Cutting the wait at the deadline gives the last try its place: 1200 ms of waiting polled
        // every 500 means tries at 0, 500, 1000 and 1200.
        stop.Wait(clock, std::min(next, deadline));
        if (stop.Requested()) return shot;
    }
}

namespace {

struct Step {
    const char* name;   // as in "applied" and "failed"
    const char* words;  // as in the refusal
    Call call;
};

constexpr Step kShutter{"shutter", "the shutter speed", Call::SetStep};
constexpr Step kAperture{"aperture", "the aperture", Call::SetStep};
constexpr Step kComment{"comment", "the comment", Call::SetComment};
constexpr Step kOutputDir{"output-dir", "the output directory", Call::SetOutputPath};

// A refusal that names the setting says only what is known: the library
// refuses a directory over its limit without asking the host, so the length
// tells which of the two it was.
SettingsOutcome Refused(const Step& step, RemoteResult result, const SettingsRequest& request,
                        std::vector<std::string> applied) {
    SettingsOutcome outcome;
    outcome.result = result;
    outcome.applied = std::move(applied);
    outcome.failed = step.name;
    outcome.call = step.call;
    // Only kOutputDir has this call, and both callers refuse it only when `outputDir` is set, so
    // the dereference holds.
    std::size_t length = step.call == Call::SetOutputPath ? request.outputDir->size() : 0;
    outcome.refusal = SettingRefusal(result, step.call, step.words, length);
    return outcome;
}

}  // namespace

SettingsOutcome ApplySettings(RemoteCamera& camera, const SettingsRequest& request) {
    struct Planned {
        bool given;
        const Step& step;
        std::function<RemoteResult()> call;
    };
    // The array's order is the order of application. Shutter and aperture go in separate calls,
    // each with -1 in the other's place, so that a refusal names just one of them. The lambdas
    // dereference their optionals only when called, after the loop has checked `given`.
    const Planned plan[] = {
        {request.shutter.has_value(), kShutter, [&] { return camera.SetShutterAperture(*request.shutter, -1); }},
        {request.aperture.has_value(), kAperture, [&] { return camera.SetShutterAperture(-1, *request.aperture); }},
        {request.comment.has_value(), kComment, [&] { return camera.SetComment(request.comment->c_str()); }},
        {request.outputDir.has_value(), kOutputDir, [&] { return camera.SetOutputPath(request.outputDir->c_str()); }},
    };
    std::vector<std::string> applied;
    for (const Planned& planned : plan) {
        if (!planned.given) continue;
        RemoteResult result = planned.call();
        // Settings applied before the refusal are not undone; their names go back with it.
        if (result != REMOTE_OK) return Refused(planned.step, result, request, std::move(applied));
        applied.push_back(planned.step.name);
    }
    SettingsOutcome outcome;
    outcome.applied = std::move(applied);
    return outcome;
}

// A text exactly at its limit passes. The comment is checked first, as in ApplySettings, so when
// both are too long only the comment is reported.
SettingsOutcome CheckSettingLengths(const SettingsRequest& request) {
    if (request.comment && request.comment->size() > QUENBYLIB_COMMENT_MAX) {
        return Refused(kComment, REMOTE_COMMENT_TOO_LONG, request, {});
    }
    if (request.outputDir && request.outputDir->size() > QUENBYLIB_OUTPUT_PATH_MAX) {
        return Refused(kOutputDir, REMOTE_PATH_REFUSED, request, {});
    }
    return {};
}

OutputDirectory GetOutputDirectory(RemoteCamera& camera) {
    char directory[QUENBYLIB_PATH_SIZE] = "";
    OutputDirectory reply;
    reply.result = camera.GetOutputPath(directory, static_cast<std::int32_t>(sizeof directory));
    if (reply.result == REMOTE_OK) {
        directory[sizeof directory - 1] = '\0';
        reply.directory = directory;
    }
    return reply;
}

Diagnosed Diagnose(RemoteResult result, const NamespaceLook& look) {
    Diagnosed diagnosed;
    diagnosed.result = result;
    // An empty `look` is allowed and adds no lines; a set one is called only after "not running".
    if (result == REMOTE_NOT_RUNNING && look) diagnosed.whereLooked = base::WhereLookedLines(look());
    return diagnosed;
}

Diagnosed PingHost(RemoteCamera& camera, const NamespaceLook& look) { return Diagnose(camera.Ping(), look); }

}  // namespace quenby::common

#include "common/lapse/lapse_run.h"

#include "common/lapse/frame_file.h"
#include "common/lapse/frame_name.h"
#include "common/lapse/local_calendar.h"
#include "common/lapse/schedule.h"
#include "common/json_writer.h"
#include "common/local_time.h"
#include "common/narrow_path.h"
#include "common/result_words.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <string>

namespace quenby::lapse {
namespace {

// The words every program uses, with the code for a reader of the logs.
std::string Failure(RemoteResult result, common::Call call = common::Call::Release) {
    std::string words = common::Describe(result, call);
    return common::ResultName(result) != nullptr ? words + " (" + std::to_string(result) + ")" : words;
}

// What the status line says between frames.
constexpr const char* kNextFrame = "next frame";

// A file operation run whole: a stop that ends the program at once waits
// for it, so that nothing half-made is left beside the frames.
template <typename Operation>
bool Whole(common::StopToken& stop, Operation operation) {
    common::WholeStep step(stop);
    return operation();
}

struct FrameOutcome {
    RemoteResult result = REMOTE_OK;
    bool failed = false;
    int exitStatus = 0;
    std::string message;  // what went wrong, or a note; empty for none
};

// A hook may change its directory: the frame's path is given whole. One
// that is whole already stays as the pattern wrote it, as its line shows it.
std::string Absolute(const std::string& path) {
    if (std::filesystem::path(path).is_absolute()) return path;
    std::error_code ec;
    std::filesystem::path whole = std::filesystem::absolute(path, ec);
    return ec ? path : common::NarrowPath(whole.lexically_normal());
}

// The folder the pattern files frames under: its part before the first field.
std::string ArchiveFolder(const std::string& pattern) {
    std::string fixed = pattern.substr(0, pattern.find('%'));
    std::size_t slash = fixed.find_last_of("/\\");
    if (slash == std::string::npos) return Absolute(".");
    return Absolute(slash == 0 ? fixed.substr(0, 1) : fixed.substr(0, slash));
}

// A span the way a person reads a clock: "42 s", "3 min 5 s", "8 h 2 min".
std::string Duration(std::int64_t ms) {
    std::int64_t seconds = ms / 1000;
    if (seconds < 60) return std::to_string(seconds) + " s";
    if (seconds < 3600) return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
    return std::to_string(seconds / 3600) + " h " + std::to_string(seconds % 3600 / 60) + " min";
}

// The local time of day as "HH:MM".
std::string ClockTime(std::int64_t seconds) {
    std::tm local{};
    char text[16] = "";
    if (common::ToLocalTime(seconds, &local)) std::strftime(text, sizeof text, "%H:%M", &local);
    return text;
}

class LapseRun {
public:
    LapseRun(const Options& options, const RunSeams& seams) : o_(options), s_(seams), latest_(options.latest) {}
    int Run();

private:
    std::int64_t Now() { return s_.clock.MonotonicMs(); }
    std::int64_t Wall() { return s_.clock.CalendarSeconds(); }
    // With --json standard output carries the frames' objects alone.
    void Progress(std::int64_t wall, const std::string& text) {
        if (!o_.quiet && !o_.json) s_.console.Out(FormatLocal(wall) + " " + text);
    }
    // The first and the last line: where a reader of the frames' objects
    // does not look for them.
    void Headline(const std::string& text) {
        if (o_.quiet) return;
        if (o_.json) {
            s_.console.Err(text);
        } else {
            s_.console.Out(text);
        }
    }
    void Problem(std::int64_t wall, const std::string& text) { s_.console.Err(FormatLocal(wall) + " " + text); }
    std::vector<std::string> WhereLooked(RemoteResult result) {
        return result == REMOTE_NOT_RUNNING && s_.whereLooked ? s_.whereLooked() : std::vector<std::string>{};
    }
    std::string Frame(std::int64_t number) { return "frame " + std::to_string(number) + ": "; }

    bool MoreFrames();
    bool WaitUntil(std::int64_t deadlineMs, const char* what);
    bool HostAtStart(RemoteResult* last);
    bool AwaitHost();
    FrameOutcome TakeFrame();
    void File(const std::string& saved, std::int64_t wall, const std::string& late, HookJob* job,
              FrameOutcome* outcome);
    void StartHook(const HookJob& job);
    void ReportHooks();
    void FinishHooks();
    std::string StartLine(std::int64_t firstMs);
    std::string Summary(const char* how);
    std::string Headway();
    void FrameObject(std::int64_t wall, std::int64_t lateMs, const HookJob& job, const FrameOutcome& outcome);

    const Options& o_;
    RunSeams s_;
    LatestFile latest_;
    std::optional<Schedule> schedule_;
    std::int64_t untilMs_ = std::numeric_limits<std::int64_t>::max();
    std::int64_t untilWall_ = 0;
    std::int64_t startMs_ = 0;
    std::int64_t filed_ = 0;
    std::int64_t number_ = 0;
    std::int64_t taken_ = 0;
    std::int64_t cardOnly_ = 0;
    std::int64_t failed_ = 0;
    std::int64_t notFiled_ = 0;  // frames not filed, or --latest not replaced
    std::int64_t late_ = 0;
    std::int64_t skipped_ = 0;
    std::int64_t worstMs_ = 0;
    std::set<std::int64_t> reportedRunning_;
};

bool LapseRun::MoreFrames() {
    if (o_.end == End::Frames) return number_ < o_.frames;
    if (o_.end == End::Until) return std::max(schedule_->Due(), Now()) < untilMs_;
    return true;
}

// Waits for the deadline, cut short by a stop (then false); hooks that end
// meanwhile are reported as they end, and a terminal shows the time left.
bool LapseRun::WaitUntil(std::int64_t deadlineMs, const char* what) {
    for (;;) {
        ReportHooks();
        if (s_.stop.Requested()) return false;
        std::int64_t now = Now();
        if (now >= deadlineMs) return true;
        std::int64_t wake = deadlineMs;
        if (s_.hooks != nullptr && !s_.hooks->Running().empty()) wake = std::min(wake, now + kHookPollMs);
        if (s_.status != nullptr) {
            std::int64_t seconds = (deadlineMs - now + 999) / 1000;
            // Between frames only: a busy retry or a look for the host is
            // still about the frame under way.
            std::string headway = what == kNextFrame ? Headway() : "";
            s_.status->Show(std::string(what) + " in " + std::to_string(seconds) + " s (" + headway + "taken " +
                            std::to_string(taken_) + ", failed " + std::to_string(failed_) + ")");
            wake = std::min(wake, deadlineMs - (seconds - 1) * 1000);
        }
        s_.stop.Wait(s_.clock, wake);
    }
}

// How far the run is and when it ends, for a run that has an end:
// "frame 41/500, ends about 06:10; ".
std::string LapseRun::Headway() {
    if (o_.end == End::Forever || !schedule_) return "";
    const std::int64_t now = Now();
    const std::int64_t next = std::max(schedule_->Due(), now);
    std::string text = "frame " + std::to_string(number_ + 1);
    std::int64_t endWall = untilWall_;
    if (o_.end == End::Frames) {
        text += "/" + std::to_string(o_.frames);
        endWall = Wall() + (next - now + (o_.frames - number_ - 1) * o_.everyMs) / 1000;
    }
    return text + ", ends about " + ClockTime(endWall) + "; ";
}

bool LapseRun::HostAtStart(RemoteResult* last) {
    std::int64_t since = Now();
    std::int64_t deadline = since + o_.waitForHostMs;
    for (bool first = true;; first = false) {
        *last = s_.camera.Ping();
        if (*last == REMOTE_OK || *last == REMOTE_BUSY) {
            if (!first) Progress(Wall(), "the host answered after " + SecondsText(Now() - since) + " s");
            return true;
        }
        if (first) {
            Progress(Wall(), "waiting up to " + SecondsText(o_.waitForHostMs) + " s for the host: " +
                                     Failure(*last, common::Call::Ping));
        }
        std::int64_t now = Now();
        if (now >= deadline) return false;
        if (!WaitUntil(std::min(deadline, now + kHostCheckMs), "next look for the host")) return false;
    }
}

// After a frame found the host gone: looks for it until it is back, then
// goes on with the first slot still to come.
bool LapseRun::AwaitHost() {
    std::int64_t since = Now();
    std::int64_t every = std::min(kHostCheckMs, o_.everyMs);
    Progress(Wall(), "waiting for the host, looking every " + SecondsText(every) + " s");
    for (std::int64_t next = since + every;; next += every) {
        if (o_.end == End::Until && next >= untilMs_) return false;
        if (!WaitUntil(next, "next look for the host")) return false;
        if (s_.camera.Ping() != REMOTE_NOT_RUNNING) break;
    }
    std::int64_t skipped = schedule_->Resume(Now());
    skipped_ += skipped;
    Progress(Wall(), "the host is back after " + SecondsText(Now() - since) + " s; skipped " +
                         std::to_string(skipped) + " slot(s)");
    return true;
}

FrameOutcome LapseRun::TakeFrame() {
    ++number_;
    if (s_.hooks != nullptr) {
        for (std::int64_t frame : s_.hooks->Running()) {
            if (reportedRunning_.insert(frame).second) Progress(Wall(), Frame(frame) + "hook still running");
        }
    }
    const std::int64_t start = Now();
    const std::int64_t wall = Wall();
    const std::int64_t lateMs = std::max<std::int64_t>(0, start - schedule_->Due());
    worstMs_ = std::max(worstMs_, lateMs);
    const std::string late = " (+" + std::to_string(lateMs) + " ms)";

    char buffer[1024] = "";
    RemoteResult result = s_.camera.ReleaseShutter(kReleaseTimeoutSeconds, buffer, sizeof buffer);
    // Busy is worth another try as long as the next slot is not due.
    while (result == REMOTE_BUSY && Now() + kBusyRetryMs < schedule_->NextDue()) {
        Progress(Wall(), Frame(number_) + "the camera is busy; trying again in 1 s");
        if (!WaitUntil(Now() + kBusyRetryMs, "next try")) break;
        result = s_.camera.ReleaseShutter(kReleaseTimeoutSeconds, buffer, sizeof buffer);
    }

    FrameOutcome outcome;
    outcome.result = result;
    HookJob job;
    job.frame = number_;
    job.result = result;
    if (result != REMOTE_OK) {
        ++failed_;
        outcome.failed = true;
        outcome.exitStatus = result;
        outcome.message = Failure(result);
        Problem(wall, Frame(number_) + "failed: " + Failure(result));
        for (const std::string& line : WhereLooked(result)) Problem(wall, line);
    } else if (buffer[0] == '\0') {
        ++taken_;
        ++cardOnly_;
        outcome.message = "saved on the camera's card only";
        Progress(wall, Frame(number_) + "saved on the camera's card only" + late);
    } else {
        File(buffer, wall, late, &job, &outcome);
    }
    if (o_.json) FrameObject(wall, lateMs, job, outcome);
    StartHook(job);
    return outcome;
}

void LapseRun::File(const std::string& saved, std::int64_t wall, const std::string& late, HookJob* job,
                    FrameOutcome* outcome) {
    std::tm local{};
    common::ToLocalTime(wall, &local);
    std::string used, error;
    auto archive = [&] { return ArchiveFrame(saved, ExpandPattern(o_.pattern, local, number_), &used, &error); };
    if (!Whole(s_.stop, archive)) {
        ++failed_;
        ++notFiled_;
        outcome->failed = true;
        outcome->exitStatus = kExitFileError;
        job->hostPath = saved;
        job->result = kExitFileError;
        outcome->message = "not filed, it stays at " + saved + ": " + error;
        Problem(wall, Frame(number_) + outcome->message);
        return;
    }
    ++filed_;
    job->path = Absolute(used);
    Progress(wall, Frame(number_) + used + late);
    if (!error.empty()) Problem(wall, Frame(number_) + error);
    if (!o_.latest.empty() && !Whole(s_.stop, [&] { return latest_.Publish(used, &error); })) {
        ++failed_;
        ++notFiled_;
        job->result = kExitFileError;
        outcome->failed = true;
        outcome->exitStatus = kExitFileError;
        outcome->message = "cannot update " + o_.latest + ": " + error;
        Problem(wall, Frame(number_) + outcome->message);
        return;
    }
    ++taken_;
}

void LapseRun::StartHook(const HookJob& job) {
    std::string error;
    if (s_.hooks != nullptr && !s_.hooks->Start(job, &error)) Problem(Wall(), Frame(job.frame) + "hook " + error);
}

void LapseRun::ReportHooks() {
    if (s_.hooks == nullptr) return;
    for (const HookEnd& end : s_.hooks->Reap()) {
        reportedRunning_.erase(end.frame);
        std::string text = Frame(end.frame) + "hook " + end.how;
        if (end.ok) {
            // A night's run would log a line a frame for nothing.
            if (o_.verbose) Progress(Wall(), text);
        } else {
            Problem(Wall(), text);
        }
    }
}

// The run is over, but not the hooks perhaps: they get a while longer.
void LapseRun::FinishHooks() {
    if (s_.hooks == nullptr) return;
    ReportHooks();
    if (s_.hooks->Running().empty()) return;
    Progress(Wall(), "waiting up to " + SecondsText(kHookFinalWaitMs) + " s for " +
                         std::to_string(s_.hooks->Running().size()) + " hook(s)");
    std::int64_t deadline = Now() + kHookFinalWaitMs;
    for (std::int64_t now = Now(); now < deadline && !s_.hooks->Running().empty(); now = Now()) {
        s_.clock.SleepUntil(std::min(deadline, now + kHookPollMs));
        ReportHooks();
    }
    for (std::int64_t frame : s_.hooks->Running()) {
        Problem(Wall(), Frame(frame) + "hook still running; left to finish on its own");
    }
}

std::string LapseRun::StartLine(std::int64_t firstMs) {
    std::string every = SecondsText(o_.everyMs) + " s";
    std::string text = "quenby-lapse: ";
    if (o_.end == End::Frames) {
        text += std::to_string(o_.frames) + " frame(s), one every " + every;
    } else if (o_.end == End::Until) {
        text += "a frame every " + every + " until " + FormatLocal(untilWall_);
    } else {
        text += "a frame every " + every + " until stopped";
    }
    if (o_.align) text += ", the first at " + FormatLocal(Wall() + (firstMs - Now()) / 1000);
    return text;
}

std::string LapseRun::Summary(const char* how) {
    std::string text = "quenby-lapse: " + std::string(how) + "; taken " + std::to_string(taken_);
    if (cardOnly_ > 0) text += " (" + std::to_string(cardOnly_) + " on the camera's card only)";
    text += ", failed " + std::to_string(failed_) + ", late " + std::to_string(late_) + ", skipped slots " +
            std::to_string(skipped_) + ", worst lateness " + std::to_string(worstMs_) + " ms; " +
            Duration(Now() - startMs_) + " in all";
    if (filed_ > 0) text += ", the frames under " + ArchiveFolder(o_.pattern);
    return text;
}

// One line a frame for machine readers, in the shape of quenby --json.
void LapseRun::FrameObject(std::int64_t wall, std::int64_t lateMs, const HookJob& job,
                           const FrameOutcome& outcome) {
    common::JsonObject json;
    json.Number("frame", job.frame).String("time", FormatLocal(wall)).Number("result", job.result);
    if (const char* name = common::ResultName(job.result)) {
        json.String("code", name);
    } else if (job.result == kExitFileError) {
        json.String("code", "FILE_ERROR");
    } else {
        json.Null("code");
    }
    if (job.path.empty()) {
        json.Null("path");
    } else {
        json.HostText("path", job.path);
    }
    if (job.hostPath.empty()) {
        json.Null("host_path");
    } else {
        json.HostText("host_path", job.hostPath);
    }
    json.Number("late_ms", lateMs);
    if (outcome.message.empty()) {
        json.Null("message");
    } else {
        json.String("message", outcome.message);
    }
    s_.console.Out(json.Text());
}

int LapseRun::Run() {
    const std::int64_t startWall = Wall();
    startMs_ = Now();
    if (o_.end == End::Until) {
        std::string error;
        if (!ResolveUntil(o_.until, startWall, &untilWall_, &error)) {
            s_.console.Err("quenby-lapse: --until " + o_.untilText + ": " + error);
            return kExitUsage;
        }
        // Held on the monotonic clock, as the slots are.
        untilMs_ = Now() + (untilWall_ - startWall) * 1000;
    }
    if (o_.everyMs < kShortestKeptEveryMs && !o_.quiet) {
        s_.console.Err("quenby-lapse: --every " + SecondsText(o_.everyMs) + " s is below " +
                       SecondsText(kShortestKeptEveryMs) +
                       " s, the least a frame takes (the host is asked every 0.5 s whether the picture is saved): "
                       "every frame will be late");
    }

    const char* how = "done";
    int status = 0;
    if (o_.waitForHostMs > 0) {
        RemoteResult last = REMOTE_OK;
        if (!HostAtStart(&last)) {
            if (!s_.stop.Requested()) {
                s_.console.Err("quenby-lapse: gave up waiting for the host after " + SecondsText(o_.waitForHostMs) +
                               " s: " + Failure(last, common::Call::Ping));
                for (const std::string& line : WhereLooked(last)) s_.console.Err("quenby-lapse: " + line);
                return last;
            }
            Headline(Summary("stopped"));
            return 0;
        }
    }

    std::int64_t first = Now();
    if (o_.align) {
        std::tm local{};
        common::ToLocalTime(Wall(), &local);
        first = Schedule::AlignedFirst(first, SecondsIntoDay(local), o_.everyMs);
    }
    schedule_.emplace(first, o_.everyMs, o_.late);
    Headline(StartLine(first));

    while (MoreFrames()) {
        if (!WaitUntil(schedule_->Due(), kNextFrame)) {
            how = "stopped";
            break;
        }
        FrameOutcome frame = TakeFrame();
        if (s_.stop.Requested()) {
            how = "stopped";
            break;
        }
        if (frame.failed && o_.onError == ErrorPolicy::Stop) {
            how = "ended by a failed frame";
            status = frame.exitStatus;
            break;
        }
        if (frame.result == REMOTE_NOT_RUNNING) {
            if (!AwaitHost()) {
                if (s_.stop.Requested()) how = "stopped";
                break;
            }
            continue;
        }
        Lateness late = schedule_->Advance(Now());
        if (late.byMs > 0 && MoreFrames()) {
            ++late_;
            skipped_ += late.skipped;
            std::string what = late.catchingUp ? "catching up" : "skipped " + std::to_string(late.skipped) + " slot(s)";
            if (late.catchingUp && late.skipped > 0) what += ", skipped " + std::to_string(late.skipped) + " slot(s)";
            Progress(Wall(), Frame(number_) + "late by " + std::to_string(late.byMs) + " ms: " + what);
        }
    }
    FinishHooks();
    Headline(Summary(how));
    // Going on past a frame that could not be filed, or being stopped after
    // one, still ends in a status that says so.
    return status == 0 && notFiled_ > 0 ? kExitFileError : status;
}

}  // namespace

int RunLapse(const Options& options, const RunSeams& seams) { return LapseRun(options, seams).Run(); }

}  // namespace quenby::lapse

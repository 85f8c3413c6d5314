#include "common/lapse/lapse_run.h"

#include "common/lapse/frame_file.h"
#include "common/lapse/frame_name.h"
#include "common/lapse/local_calendar.h"
#include "common/lapse/schedule.h"
#include "common/local_time.h"
#include "common/narrow_path.h"
#include "common/operations.h"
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
std::string WithCode(RemoteResult result, std::string words) {
    return common::ResultName(result) != nullptr ? words + " (" + std::to_string(result) + ")" : words;
}

std::string Failure(RemoteResult result, common::Call call = common::Call::Release) {
    return WithCode(result, common::Describe(result, call));
}

// A frame's release: an unsaved picture says whose doing it was.
std::string Failure(const common::Shot& shot) { return WithCode(shot.result, common::ShotFailure(shot)); }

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

// "frames 3, 4" or "frame 4".
std::string FramesText(const std::vector<std::int64_t>& frames) {
    std::string text = frames.size() == 1 ? "frame " : "frames ";
    for (std::size_t i = 0; i < frames.size(); ++i) text += (i == 0 ? "" : ", ") + std::to_string(frames[i]);
    return text;
}

// An event with a line of its own: `text` as it is.
LapseEvent Said(EventKind kind, Channel channel, std::int64_t frame, std::int64_t wall, std::string text) {
    LapseEvent event;
    event.kind = kind;
    event.channel = channel;
    event.frame = frame;
    event.wall = wall;
    event.text = std::move(text);
    return event;
}

// An event whose line begins with the local time `wall`.
LapseEvent Stamped(EventKind kind, Channel channel, std::int64_t frame, std::int64_t wall, const std::string& text) {
    return Said(kind, channel, frame, wall, FormatLocal(wall) + " " + text);
}

class LapseRun {
public:
    LapseRun(const Options& options, const RunSeams& seams) : o_(options), s_(seams), latest_(options.latest) {}
    int Run();

private:
    std::int64_t Now() { return s_.clock.MonotonicMs(); }
    std::int64_t Wall() { return s_.clock.CalendarSeconds(); }
    void Tell(const LapseEvent& event) { s_.events.On(event); }
    // How the run goes, stamped with the time now.
    void Progress(EventKind kind, std::int64_t frame, const std::string& text) {
        Tell(Stamped(kind, Channel::Progress, frame, Wall(), text));
    }
    // After "not running": where the library looked for the host and why
    // there, a line each, each beginning with `lead`.
    void WhereLooked(RemoteResult result, std::int64_t frame, std::int64_t wall, const std::string& lead) {
        if (result != REMOTE_NOT_RUNNING || !s_.whereLooked) return;
        for (const std::string& line : s_.whereLooked()) {
            Tell(Said(EventKind::WhereLooked, Channel::Problem, frame, wall, lead + line));
        }
    }
    int Finish(std::string summary, int exitStatus) {
        const Channel channel = summary.empty() ? Channel::None : Channel::Headline;
        LapseEvent event = Said(EventKind::Finished, channel, 0, Wall(), std::move(summary));
        event.exitStatus = exitStatus;
        Tell(event);
        return exitStatus;
    }
    std::string Frame(std::int64_t number) { return "frame " + std::to_string(number) + ": "; }

    bool MoreFrames();
    bool WaitUntil(std::int64_t deadlineMs, const char* what);
    bool HostAtStart(RemoteResult* last);
    std::optional<std::int64_t> LastSlot();
    bool AwaitHost();
    FrameOutcome TakeFrame();
    void File(const std::string& saved, std::int64_t wall, std::int64_t lateMs, HookJob* job, FrameOutcome* outcome);
    void StartHook(const HookJob& job);
    void ReportHooks();
    void AwaitHooks(std::int64_t deadlineMs);
    void FinishHooks();
    std::string StartLine(std::int64_t firstMs);
    std::string Summary(const char* how);
    std::string Headway();

    const Options& o_;
    RunSeams s_;
    LatestFile latest_;
    std::optional<Schedule> schedule_;
    std::int64_t untilMs_ = std::numeric_limits<std::int64_t>::max();
    std::int64_t untilWall_ = 0;
    std::int64_t startMs_ = 0;
    std::tm runStart_{};  // local time, for the names' %{start:...}
    std::int64_t filed_ = 0;
    std::int64_t number_ = 0;
    std::int64_t taken_ = 0;
    std::int64_t cardOnly_ = 0;
    std::int64_t failed_ = 0;
    std::int64_t notFiled_ = 0;  // frames not filed, or --latest not replaced
    std::int64_t late_ = 0;
    std::int64_t skipped_ = 0;
    std::int64_t passedOver_ = 0;  // slots passed while the host was gone, under --frames
    std::int64_t worstMs_ = 0;
    std::int64_t hooksFailed_ = 0;  // ended badly, could not start, or not run for the bound
    std::set<std::int64_t> reportedRunning_;
};

bool LapseRun::MoreFrames() {
    if (o_.end == End::Frames) return number_ + passedOver_ < o_.frames;
    if (o_.end == End::Until) return std::max(schedule_->Due(), Now()) < untilMs_;
    return true;
}

// Waits for the deadline, cut short by a stop (then false); hooks that end
// meanwhile are reported as they end, and a live status line is told the
// time left.
bool LapseRun::WaitUntil(std::int64_t deadlineMs, const char* what) {
    for (;;) {
        ReportHooks();
        if (s_.stop.Requested()) return false;
        std::int64_t now = Now();
        if (now >= deadlineMs) return true;
        std::int64_t wake = deadlineMs;
        if (s_.hooks != nullptr && !s_.hooks->Running().empty()) wake = std::min(wake, now + kHookPollMs);
        if (s_.status) {
            std::int64_t seconds = (deadlineMs - now + 999) / 1000;
            // Between frames only: a busy retry or a look for the host is
            // still about the frame under way.
            std::string headway = what == kNextFrame ? Headway() : "";
            Tell(Said(EventKind::Status, Channel::Status, 0, Wall(),
                      std::string(what) + " in " + std::to_string(seconds) + " s (" + headway + "taken " +
                          std::to_string(taken_) + ", failed " + std::to_string(failed_) + ")"));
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
        endWall = Wall() + (next - now + (o_.frames - number_ - passedOver_ - 1) * o_.everyMs) / 1000;
    }
    return text + ", ends about " + ClockTime(endWall) + "; ";
}

// The run's end cuts the wait short: no frame is taken at or after it.
bool LapseRun::HostAtStart(RemoteResult* last) {
    std::int64_t since = Now();
    std::int64_t deadline = std::min(since + o_.waitForHostMs, untilMs_);
    for (bool first = true;; first = false) {
        *last = s_.camera.Ping();
        if (*last == REMOTE_OK || *last == REMOTE_BUSY) {
            if (!first) Progress(EventKind::HostBack, 0, "the host answered after " + SecondsText(Now() - since) + " s");
            return true;
        }
        if (first) {
            LapseEvent lost = Stamped(EventKind::HostLost, Channel::Progress, 0, Wall(),
                                      "waiting up to " + SecondsText(o_.waitForHostMs) + " s for the host: " +
                                          Failure(*last, common::Call::Ping));
            lost.result = *last;
            Tell(lost);
        }
        std::int64_t now = Now();
        if (now >= deadline) return false;
        if (!WaitUntil(std::min(deadline, now + kHostCheckMs), "next look for the host")) return false;
    }
}

// The last slot the schedule has left after the present one, on the
// monotonic clock: with --frames the slots that frames still to come would
// take, with --until the last before it; none for a run until stopped.
std::optional<std::int64_t> LapseRun::LastSlot() {
    const std::int64_t due = schedule_->Due();
    if (o_.end == End::Frames) return due + (o_.frames - number_ - passedOver_) * o_.everyMs;
    if (o_.end == End::Until) return due + (untilMs_ - due - 1) / o_.everyMs * o_.everyMs;
    return std::nullopt;
}

// After a frame found the host gone: looks for it until it is back, then
// goes on with the first slot still to come. The schedule's end ends the
// wait: a slot passed over meanwhile counts as a frame of --frames, as a
// failed one does, so that a host that never comes back does not hold the
// run for ever.
bool LapseRun::AwaitHost() {
    std::int64_t since = Now();
    std::int64_t every = std::min(kHostCheckMs, o_.everyMs);
    const std::optional<std::int64_t> last = LastSlot();
    auto passOver = [&](std::int64_t slots) {
        skipped_ += slots;
        if (o_.end == End::Frames) passedOver_ += slots;
    };
    if (last && *last <= schedule_->Due()) return false;  // that was the last slot
    LapseEvent lost = Stamped(EventKind::HostLost, Channel::Progress, number_, Wall(),
                              "waiting for the host, looking every " + SecondsText(every) + " s");
    lost.result = REMOTE_NOT_RUNNING;
    Tell(lost);
    for (std::int64_t next = since + every;; next += every) {
        // Back at `next` at the soonest: too late for the last slot.
        if (last && next > *last) {
            passOver((*last - schedule_->Due()) / o_.everyMs);
            return false;
        }
        if (!WaitUntil(next, "next look for the host")) return false;
        if (s_.camera.Ping() != REMOTE_NOT_RUNNING) break;
    }
    std::int64_t skipped = schedule_->Resume(Now());
    passOver(skipped);
    LapseEvent back = Stamped(EventKind::HostBack, Channel::Progress, 0, Wall(),
                              "the host is back after " + SecondsText(Now() - since) + " s; skipped " +
                                  std::to_string(skipped) + " slot(s)");
    back.skipped = skipped;
    Tell(back);
    return true;
}

FrameOutcome LapseRun::TakeFrame() {
    ++number_;
    if (s_.hooks != nullptr) {
        for (std::int64_t frame : s_.hooks->Running()) {
            if (reportedRunning_.insert(frame).second) {
                Progress(EventKind::HookRunning, frame, Frame(frame) + "hook still running");
            }
        }
    }
    const std::int64_t start = Now();
    const std::int64_t wall = Wall();
    const std::int64_t lateMs = std::max<std::int64_t>(0, start - schedule_->Due());
    worstMs_ = std::max(worstMs_, lateMs);
    LapseEvent started = Said(EventKind::FrameStarted, Channel::None, number_, wall, "");
    started.lateMs = lateMs;
    Tell(started);

    common::Shot shot = common::TakePicture(s_.camera, kReleaseTimeoutSeconds, s_.clock);
    // Busy is worth another try as long as the next slot is not due.
    while (shot.result == REMOTE_BUSY && Now() + kBusyRetryMs < schedule_->NextDue()) {
        Progress(EventKind::CameraBusy, number_, Frame(number_) + "the camera is busy; trying again in 1 s");
        if (!WaitUntil(Now() + kBusyRetryMs, "next try")) break;
        shot = common::TakePicture(s_.camera, kReleaseTimeoutSeconds, s_.clock);
    }
    const RemoteResult result = shot.result;

    FrameOutcome outcome;
    outcome.result = result;
    HookJob job;
    job.frame = number_;
    job.result = result;
    if (result != REMOTE_OK) {
        ++failed_;
        outcome.failed = true;
        outcome.exitStatus = result;
        outcome.message = Failure(shot);
        LapseEvent failed =
            Stamped(EventKind::FrameFailed, Channel::Problem, number_, wall, Frame(number_) + "failed: " + outcome.message);
        failed.result = result;
        failed.words = outcome.message;
        Tell(failed);
        WhereLooked(result, number_, wall, FormatLocal(wall) + " ");
    } else if (shot.CardOnly()) {
        ++taken_;
        ++cardOnly_;
        outcome.message = "saved on the camera's card only";
        LapseEvent card = Stamped(EventKind::FrameOnCard, Channel::Progress, number_, wall,
                                  Frame(number_) + "saved on the camera's card only (+" + std::to_string(lateMs) +
                                      " ms)");
        card.lateMs = lateMs;
        Tell(card);
    } else {
        File(shot.path, wall, lateMs, &job, &outcome);
    }
    LapseEvent ended = Said(EventKind::FrameEnded, Channel::None, number_, wall, "");
    ended.result = job.result;
    ended.path = job.path;
    ended.hostPath = job.hostPath;
    ended.lateMs = lateMs;
    ended.words = outcome.message;
    Tell(ended);
    StartHook(job);
    return outcome;
}

void LapseRun::File(const std::string& saved, std::int64_t wall, std::int64_t lateMs, HookJob* job,
                    FrameOutcome* outcome) {
    std::tm local{};
    common::ToLocalTime(wall, &local);
    std::string used, error;
    auto archive = [&] {
        return ArchiveFrame(saved, ExpandPattern(o_.pattern, local, runStart_, number_), &used, &error);
    };
    if (!Whole(s_.stop, archive)) {
        ++failed_;
        ++notFiled_;
        outcome->failed = true;
        outcome->exitStatus = kExitFileError;
        job->result = kExitFileError;
        // Something else took it away (or the host said a name it never
        // saved under): no picture stays anywhere.
        if (Gone(saved)) {
            outcome->message = "not filed: the host's file " + saved + " is gone";
        } else {
            job->hostPath = saved;
            outcome->message = "not filed, it stays at " + saved + ": " + error;
        }
        LapseEvent notFiled =
            Stamped(EventKind::FrameNotFiled, Channel::Problem, number_, wall, Frame(number_) + outcome->message);
        notFiled.hostPath = job->hostPath;
        notFiled.words = error;
        Tell(notFiled);
        return;
    }
    ++filed_;
    job->path = Absolute(used);
    const std::string note = error;  // filed, but with something amiss
    LapseEvent filed = Stamped(EventKind::FrameFiled, Channel::Progress, number_, wall,
                               Frame(number_) + used + " (+" + std::to_string(lateMs) + " ms)");
    filed.path = used;
    filed.lateMs = lateMs;
    // --latest is replaced before the frame is told of, so that whoever
    // hears of the frame finds it there too.
    bool published = true;
    if (!o_.latest.empty()) {
        published = Whole(s_.stop, [&] { return latest_.Publish(used, &error); });
        filed.latest = published ? LatestOutcome::Updated : LatestOutcome::NotUpdated;
    }
    Tell(filed);
    if (!note.empty()) {
        LapseEvent amiss = Stamped(EventKind::FileNote, Channel::Problem, number_, wall, Frame(number_) + note);
        amiss.words = note;
        Tell(amiss);
    }
    if (!published) {
        ++failed_;
        ++notFiled_;
        job->result = kExitFileError;
        outcome->failed = true;
        outcome->exitStatus = kExitFileError;
        outcome->message = "cannot update " + o_.latest + ": " + error;
        LapseEvent refused =
            Stamped(EventKind::LatestNotUpdated, Channel::Problem, number_, wall, Frame(number_) + outcome->message);
        refused.words = error;
        Tell(refused);
        return;
    }
    ++taken_;
}

// A hook too many is not started: hooks that outlast their slot would
// otherwise pile up, a process each, with nothing to bound them.
void LapseRun::StartHook(const HookJob& job) {
    if (s_.hooks == nullptr) return;
    auto full = [&] { return static_cast<std::int64_t>(s_.hooks->Running().size()) >= o_.maxHooks; };
    if (full()) ReportHooks();  // one may just have ended
    if (full()) {
        ++hooksFailed_;
        LapseEvent skipped = Stamped(EventKind::HookSkipped, Channel::Problem, job.frame, Wall(),
                                     Frame(job.frame) + "hook not run: " + std::to_string(o_.maxHooks) +
                                         " hook(s) still running, the most --max-hooks allows");
        skipped.count = o_.maxHooks;
        Tell(skipped);
        return;
    }
    std::string error;
    if (s_.hooks->Start(job, &error)) return;
    ++hooksFailed_;
    LapseEvent event = Stamped(EventKind::HookNotStarted, Channel::Problem, job.frame, Wall(),
                               Frame(job.frame) + "hook " + error);
    event.words = error;
    Tell(event);
}

void LapseRun::ReportHooks() {
    if (s_.hooks == nullptr) return;
    for (const HookEnd& end : s_.hooks->Reap()) {
        reportedRunning_.erase(end.frame);
        if (!end.ok) ++hooksFailed_;
        // A night's run would log a line a frame for hooks that did their job.
        LapseEvent event = Stamped(EventKind::HookEnded, end.ok ? Channel::Detail : Channel::Problem, end.frame,
                                   Wall(), Frame(end.frame) + "hook " + end.how);
        event.ok = end.ok;
        event.words = end.how;
        Tell(event);
    }
}

// Reports hooks as they end, until none runs or the deadline. A stop cuts
// no wait short here: the run is over already, and a second one ends the
// program (see common::StopSignal).
void LapseRun::AwaitHooks(std::int64_t deadlineMs) {
    for (std::int64_t now = Now(); now < deadlineMs && !s_.hooks->Running().empty(); now = Now()) {
        s_.clock.SleepUntil(std::min(deadlineMs, now + kHookPollMs));
        ReportHooks();
    }
}

// The run is over, but not the hooks perhaps: they get a while longer, or
// all the time they take, as --hooks-at-end says; stopped ones are asked
// first, then ended at once.
void LapseRun::FinishHooks() {
    if (s_.hooks == nullptr) return;
    ReportHooks();
    const std::vector<std::int64_t> running = s_.hooks->Running();
    if (running.empty()) return;
    const bool all = o_.hooksAtEnd == HooksAtEnd::Wait;
    const std::string count = std::to_string(running.size()) + " hook(s)";
    LapseEvent awaited = Stamped(EventKind::HooksAwaited, Channel::Progress, 0, Wall(),
                                 (all ? "waiting for " + count + " to end"
                                      : "waiting up to " + SecondsText(kHookFinalWaitMs) + " s for " + count) +
                                     " (" + FramesText(running) + ")");
    awaited.count = static_cast<std::int64_t>(running.size());
    Tell(awaited);
    AwaitHooks(all ? std::numeric_limits<std::int64_t>::max() : Now() + kHookFinalWaitMs);
    if (o_.hooksAtEnd == HooksAtEnd::Stop) {
        const std::pair<bool, const char*> steps[] = {{false, "stopping it"}, {true, "ending it at once"}};
        for (const auto& [force, how] : steps) {
            if (s_.hooks->Running().empty()) break;
            for (std::int64_t frame : s_.hooks->Running()) {
                LapseEvent stopping = Stamped(EventKind::HookStopping, Channel::Problem, frame, Wall(),
                                              Frame(frame) + "hook still running; " + how);
                stopping.words = how;
                Tell(stopping);
            }
            s_.hooks->Stop(force);
            AwaitHooks(Now() + (force ? kHookKillWaitMs : kHookStopWaitMs));
        }
    }
    for (std::int64_t frame : s_.hooks->Running()) {
        Tell(Stamped(EventKind::HookLeftRunning, Channel::Problem, frame, Wall(),
                     Frame(frame) + "hook still running; left to finish on its own"));
    }
}

std::string LapseRun::StartLine(std::int64_t firstMs) {
    std::string every = SecondsText(o_.everyMs) + " s";
    std::string text = "quenby-lapse: ";
    if (o_.end == End::Frames) {
        text += std::to_string(o_.frames) + " frame(s), one every " + every;
    } else if (o_.end == End::Until) {
        text += "a frame every " + every + " until " + FormatLocalWithOffset(untilWall_);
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
            std::to_string(skipped_) + ", worst lateness " + std::to_string(worstMs_) + " ms";
    if (hooksFailed_ > 0) text += ", hooks failed " + std::to_string(hooksFailed_);
    text += "; " + Duration(Now() - startMs_) + " in all";
    if (filed_ > 0) text += ", the frames under " + ArchiveFolder(o_.pattern);
    return text;
}

int LapseRun::Run() {
    const std::int64_t startWall = Wall();
    startMs_ = Now();
    common::ToLocalTime(startWall, &runStart_);
    if (o_.end == End::Until) {
        std::string error;
        if (!ResolveUntil(o_.until, startWall, &untilWall_, &error)) {
            LapseEvent refused = Said(EventKind::Refused, Channel::Problem, 0, startWall,
                                      "quenby-lapse: --until " + o_.untilText + ": " + error);
            refused.words = error;
            Tell(refused);
            return Finish("", kExitUsage);
        }
        // Held on the monotonic clock, as the slots are.
        untilMs_ = Now() + (untilWall_ - startWall) * 1000;
    }
    if (!o_.latest.empty()) {
        const std::string problem = CheckLatestFolder(o_.latest);
        if (!problem.empty()) {
            LapseEvent refused = Said(EventKind::Refused, Channel::Problem, 0, startWall,
                                      "quenby-lapse: --latest " + o_.latest + ": " + problem);
            refused.words = problem;
            Tell(refused);
            return Finish("", kExitUsage);
        }
    }
    if (o_.everyMs < kShortestKeptEveryMs) {
        Tell(Said(EventKind::EveryTooShort, Channel::Warning, 0, startWall,
                  "quenby-lapse: --every " + SecondsText(o_.everyMs) + " s is below " +
                      SecondsText(kShortestKeptEveryMs) +
                      " s, the least a frame takes (the host is asked every 0.5 s whether the picture is saved): "
                      "every frame will be late"));
    }

    const char* how = "done";
    int status = 0;
    if (o_.waitForHostMs > 0) {
        RemoteResult last = REMOTE_OK;
        if (!HostAtStart(&last)) {
            if (s_.stop.Requested()) return Finish(Summary("stopped"), 0);
            const std::string after = Now() >= untilMs_ && untilMs_ - startMs_ < o_.waitForHostMs
                                          ? " at the --until time, after " + SecondsText(untilMs_ - startMs_) + " s: "
                                          : " after " + SecondsText(o_.waitForHostMs) + " s: ";
            LapseEvent gaveUp = Said(EventKind::GaveUp, Channel::Problem, 0, Wall(),
                                     "quenby-lapse: gave up waiting for the host" + after +
                                         Failure(last, common::Call::Ping));
            gaveUp.result = last;
            Tell(gaveUp);
            WhereLooked(last, 0, gaveUp.wall, "quenby-lapse: ");
            return Finish("", last);
        }
    }

    std::int64_t first = Now();
    if (o_.align) {
        std::tm local{};
        common::ToLocalTime(Wall(), &local);
        first = Schedule::AlignedFirst(first, SecondsIntoDay(local), o_.everyMs);
    }
    schedule_.emplace(first, o_.everyMs, o_.late);
    Tell(Said(EventKind::Started, Channel::Headline, 0, Wall(), StartLine(first)));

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
            LapseEvent event = Stamped(EventKind::Late, Channel::Progress, number_, Wall(),
                                       Frame(number_) + "late by " + std::to_string(late.byMs) + " ms: " + what);
            event.lateMs = late.byMs;
            event.skipped = late.skipped;
            event.catchingUp = late.catchingUp;
            Tell(event);
        }
    }
    FinishHooks();
    // Going on past a frame that could not be filed, or being stopped after
    // one, still ends in a status that says so; so does a run that came to
    // its end without a frame (a host gone all night, a camera unplugged).
    if (status == 0 && notFiled_ > 0) status = kExitFileError;
    if (status == 0 && taken_ == 0 && how == std::string("done")) status = kExitNoFrame;
    if (status == 0 && hooksFailed_ > 0 && o_.hookFailuresCount) status = kExitHookFailed;
    return Finish(Summary(how), status);
}

}  // namespace

int RunLapse(const Options& options, const RunSeams& seams) { return LapseRun(options, seams).Run(); }

}  // namespace quenby::lapse

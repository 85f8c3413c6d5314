/*
 * Runs one time-lapse at a time on its own thread and reports its progress. Start checks the
 * request, turns it into engine options and launches the thread. The engine then calls back into
 * Run, which passes camera calls to the worker, events to Told and stop checks to its own flag.
 * LapseControl's mutex_ guards progress_, run_ and thread_, while Run guards its flag with a mutex
 * of its own; publish_ is called with neither held. Stop only asks, and Join waits for the thread.
 */
#include "web/lapse_control.h"

#include "common/lapse/lapse_options.h"
#include "common/lapse/lapse_run.h"
#include "base/clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

namespace quenby::web {

using common::RemoteCamera;

// The engine's three seams in one: its camera is the worker's, its events
// go to the page, and its stop is the DELETE /api/lapse of a client.
class LapseControl::Run final : public RemoteCamera, public lapse::LapseEvents, public common::StopToken {
public:
    Run(LapseControl& control) : control_(control) {}

    RemoteResult Ping() override {
        return OnWorker([](RemoteCamera& camera) { return camera.Ping(); });
    }
    RemoteResult ReleaseShutter(int32_t timeoutSeconds, char* buffer, int32_t length) override {
        return OnWorker([&](RemoteCamera& camera) { return camera.ReleaseShutter(timeoutSeconds, buffer, length); });
    }
    RemoteResult SetShutterAperture(int32_t shutterStep, int32_t apertureStep) override {
        return OnWorker([&](RemoteCamera& camera) { return camera.SetShutterAperture(shutterStep, apertureStep); });
    }
    RemoteResult SetComment(const char* comment) override {
        return OnWorker([&](RemoteCamera& camera) { return camera.SetComment(comment); });
    }
    RemoteResult SetOutputPath(const char* path) override {
        return OnWorker([&](RemoteCamera& camera) { return camera.SetOutputPath(path); });
    }
    RemoteResult GetOutputPath(char* buffer, int32_t length) override {
        return OnWorker([&](RemoteCamera& camera) { return camera.GetOutputPath(buffer, length); });
    }
    RemoteResult SetZoomPosition(int32_t position) override {
        return OnWorker([&](RemoteCamera& camera) { return camera.SetZoomPosition(position); });
    }
    void On(const lapse::LapseEvent& event) override { control_.Told(event); }

    bool Requested() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return stop_;
    }
    // Returns at the deadline or at a stop, whichever comes first. With 250 ms left it sleeps
    // about 100, 100 and 50 ms, reading the clock and the flag again after each, so a spurious
    // wake-up does no harm.
    void Wait(base::Clock& clock, std::int64_t deadlineMs) override {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            std::int64_t now = clock.MonotonicMs();
            if (stop_ || now >= deadlineMs) return;
            // Short steps: the clock, not this wait, says when the time is up.
            changed_.wait_for(lock, std::chrono::milliseconds(std::min<std::int64_t>(deadlineMs - now, 100)));
        }
    }
    void RequestStop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Set under the mutex that Wait holds between its check and its sleep, so the notify
            // cannot fall into that gap and be lost.
            stop_ = true;
        }
        changed_.notify_all();
    }

private:
    // One call in the worker's queue like any other; a full queue is a busy camera.
    template <typename Call>
    RemoteResult OnWorker(Call call) {
        RemoteResult result = REMOTE_BUSY;
        RemoteCamera& camera = control_.camera_;
        // The lambda and the result refer to this stack frame, so this relies on Run coming back
        // only once the call is done or will not be made.
        control_.worker_.Run([&] { return call(camera); }, &result);
        return result;
    }

    LapseControl& control_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
};

namespace {

// Relative, and never above the lapse directory.
std::string PatternProblem(const std::string& pattern) {
    if (pattern.empty()) return "";
    // Refuses a path from the root, in either slash style, and a drive such as 'C:x'. The second
    // character decides, so 'a:b' is refused too.
    if (pattern[0] == '/' || pattern[0] == '\\' || (pattern.size() > 1 && pattern[1] == ':')) {
        return "the name pattern must be relative to the server's lapse directory";
    }
    std::size_t start = 0;
    // Compares whole path parts, so 'a/../b' is refused at its second part but 'a..b' passes.
    // After the last part start becomes size + 1, which ends the loop.
    while (start <= pattern.size()) {
        std::size_t end = pattern.find_first_of("/\\", start);
        if (end == std::string::npos) end = pattern.size();
        if (pattern.compare(start, end - start, "..") == 0) return "the name pattern may not contain '..'";
        start = end + 1;
    }
    if (pattern.find('\0') != std::string::npos) return "the name pattern may not contain a NUL";
    return "";
}

// The name a request gives a setting.
const char* RequestKey(lapse::Setting setting) {
    switch (setting) {
        case lapse::Setting::Every: return "every";
        case lapse::Setting::Frames: return "frames";
        case lapse::Setting::Until: return "until";
        case lapse::Setting::Pattern: return "name";
        case lapse::Setting::Latest: return "latest";
        case lapse::Setting::WaitForHost: return "wait for the host";
        case lapse::Setting::MaxHooks: return "hooks";
    }
    return "settings";
}

// The request as the engine's options, held to the bounds quenby-lapse
// holds its command line to.
bool ToOptions(const LapseRequest& request, const std::string& directory, lapse::Options* options,
               std::string* error) {
    // Filled in locally, so that *options is left untouched when the request is refused.
    lapse::Options o;
    // Rounded to whole milliseconds: 2.5 seconds gives 2500.
    o.everyMs = std::llround(request.everySeconds * 1000);
    if (request.frames > 0 && !request.until.empty()) {
        *error = "'frames' and 'until' exclude each other";
        return false;
    }
    if (request.frames > 0) {
        o.end = lapse::End::Frames;
        o.frames = request.frames;
    }
    if (!request.until.empty()) {
        if (!lapse::ParseUntilTime(request.until, &o.until)) {
            *error = std::string("'until' needs a local time as ") + lapse::kUntilForms + ", not '" + request.until +
                     "'";
            return false;
        }
        o.end = lapse::End::Until;
        o.untilText = request.until;
    }
    // Joined before CheckOptions, which therefore sees the directory as part of the pattern.
    o.pattern = directory + "/" + (request.pattern.empty() ? lapse::kDefaultPattern : request.pattern);
    if (std::optional<lapse::OptionsProblem> problem = lapse::CheckOptions(o)) {
        *error = std::string("'") + RequestKey(problem->setting) + "': " + problem->words;
        return false;
    }
    *options = o;
    return true;
}

}  // namespace

LapseControl::LapseControl(Worker& worker, common::RemoteCamera& camera, std::string directory,
                           std::function<void(const LapseProgress&, const std::string& line)> publish)
    : worker_(worker), camera_(camera), directory_(std::move(directory)), publish_(std::move(publish)) {}

LapseControl::~LapseControl() {
    // The thread uses this object's members, so it must be over before they are destroyed.
    Stop();
    Join();
}

bool LapseControl::Start(const LapseRequest& request, std::string* error, bool* conflict) {
    *conflict = false;
    std::string problem = PatternProblem(request.pattern);
    if (!problem.empty()) {
        *error = problem;
        return false;
    }
    lapse::Options options;
    if (!ToOptions(request, directory_, &options, error)) return false;

    std::lock_guard<std::mutex> lock(mutex_);
    if (progress_.running) {
        *conflict = true;
        *error = "a time-lapse is running already";
        return false;
    }
    // Joined with mutex_ held: the thread's lambda took that mutex for the last time when it
    // cleared running, so only its closing publish_ call can still be waited for.
    if (thread_.joinable()) thread_.join();  // the last run has ended: only its thread is left
    auto run = std::make_shared<Run>(*this);
    run_ = run;
    progress_ = LapseProgress{};
    progress_.running = true;
    if (options.end == lapse::End::Frames) progress_.frames = options.frames;
    // The lambda holds its own share of run and a copy of options, so both outlive Start. Its
    // first progress line waits in Told until Start lets go of mutex_, when thread_ is already
    // set.
    thread_ = std::thread([this, run, options] {
        base::SystemClock clock;
        lapse::RunSeams seams{clock, *run, *run, *run};
        int status = lapse::RunLapse(options, seams);
        LapseProgress ended;
        {
            std::lock_guard<std::mutex> inner(mutex_);
            progress_.running = false;
            progress_.exitStatus = status;
            ended = progress_;
        }
        // Sent after running is false, so the page learns that the run is over. The empty line
        // brings no new text, and the server's callback then keeps lastLine.
        publish_(ended, "");
    });
    return true;
}

bool LapseControl::Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!progress_.running || !run_) return false;
    // running stays true until the engine returns, so a second Stop before that also gives true.
    run_->RequestStop();
    return true;
}

void LapseControl::Join() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Moved out so that the join happens without mutex_, which the thread needs in Told and to
        // record its end; joining with it held would deadlock. A second Join finds an empty handle
        // and returns.
        thread = std::move(thread_);
    }
    if (thread.joinable()) thread.join();
}

LapseProgress LapseControl::Progress() {
    std::lock_guard<std::mutex> lock(mutex_);
    return progress_;
}

// Every line the run has goes to the page; the frame it is about comes with
// it, whatever the line says.
void LapseControl::Told(const lapse::LapseEvent& event) {
    // Such events change nothing, so one that files a frame must carry text, on another channel,
    // for its path to be published.
    if (event.text.empty() || event.channel == lapse::Channel::Status) return;
    LapseProgress now;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // An event about no frame leaves the last number standing.
        if (event.frame > 0) progress_.frame = event.frame;
        progress_.lastLine = event.text;
        now = progress_;
    }
    // Set on the copy only: progress_ never holds a path, so a later line cannot add the same
    // frame to the pictures again.
    if (event.kind == lapse::EventKind::FrameFiled) now.filed = event.path;
    publish_(now, event.text);
}

}  // namespace quenby::web

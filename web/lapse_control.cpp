#include "web/lapse_control.h"

#include "common/lapse/lapse_run.h"
#include "lapse/options.h"
#include "platform/clock.h"
#include "common/console.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace quenby::web {

// The engine's three seams in one: its camera is the worker's, its lines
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
    void On(const lapse::LapseEvent& event) override {
        if (event.channel != lapse::Channel::Status && !event.text.empty()) control_.Line(event.text);
    }

    bool Requested() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return stop_;
    }
    void Wait(platform::Clock& clock, std::int64_t deadlineMs) override {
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
    if (pattern[0] == '/' || pattern[0] == '\\' || (pattern.size() > 1 && pattern[1] == ':')) {
        return "the name pattern must be relative to the server's lapse directory";
    }
    std::size_t start = 0;
    while (start <= pattern.size()) {
        std::size_t end = pattern.find_first_of("/\\", start);
        if (end == std::string::npos) end = pattern.size();
        if (pattern.compare(start, end - start, "..") == 0) return "the name pattern may not contain '..'";
        start = end + 1;
    }
    if (pattern.find('\0') != std::string::npos) return "the name pattern may not contain a NUL";
    return "";
}

std::string SecondsArgument(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    std::string value = text;
    while (!value.empty() && value.back() == '0') value.pop_back();
    if (!value.empty() && value.back() == '.') value.pop_back();
    return value;
}

std::int64_t FrameNumber(const std::string& line) {
    std::size_t at = line.find("frame ");
    if (at == std::string::npos) return -1;
    std::int64_t number = 0;
    std::size_t i = at + 6;
    if (i >= line.size() || line[i] < '0' || line[i] > '9') return -1;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9' && number < 1000000000000; ++i) {
        number = number * 10 + (line[i] - '0');
    }
    return number;
}

}  // namespace

LapseControl::LapseControl(Worker& worker, RemoteCamera& camera, std::string directory,
                           std::function<void(const LapseProgress&, const std::string& line)> publish)
    : worker_(worker), camera_(camera), directory_(std::move(directory)), publish_(std::move(publish)) {}

LapseControl::~LapseControl() {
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
    std::vector<std::string> args = {"--every", SecondsArgument(request.everySeconds)};
    if (request.frames > 0) args.insert(args.end(), {"--frames", std::to_string(request.frames)});
    if (!request.until.empty()) args.insert(args.end(), {"--until", request.until});
    std::string pattern = request.pattern.empty() ? lapse::kDefaultPattern : request.pattern;
    args.insert(args.end(), {"--name", directory_ + "/" + pattern});
    lapse::ParsedLine parsed = lapse::ParseOptions(args);
    if (parsed.what != lapse::ParsedLine::Run) {
        *error = parsed.error.empty() ? "the time-lapse settings are not valid" : parsed.error;
        return false;
    }

    std::lock_guard<std::mutex> lock(mutex_);
    if (progress_.running) {
        *conflict = true;
        *error = "a time-lapse is running already";
        return false;
    }
    if (thread_.joinable()) thread_.join();  // the last run has ended: only its thread is left
    auto run = std::make_shared<Run>(*this);
    run_ = run;
    progress_ = LapseProgress{};
    progress_.running = true;
    lapse::Options options = parsed.options;
    thread_ = std::thread([this, run, options] {
        platform::SystemClock clock;
        lapse::RunSeams seams{clock, *run, *run, *run};
        int status = lapse::RunLapse(options, seams);
        LapseProgress ended;
        {
            std::lock_guard<std::mutex> inner(mutex_);
            progress_.running = false;
            progress_.exitStatus = status;
            ended = progress_;
        }
        publish_(ended, "");
    });
    return true;
}

bool LapseControl::Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!progress_.running || !run_) return false;
    run_->RequestStop();
    return true;
}

void LapseControl::Join() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        thread = std::move(thread_);
    }
    if (thread.joinable()) thread.join();
}

LapseProgress LapseControl::Progress() {
    std::lock_guard<std::mutex> lock(mutex_);
    return progress_;
}

void LapseControl::Line(const std::string& line) {
    LapseProgress now;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::int64_t frame = FrameNumber(line);
        if (frame > 0) progress_.frame = frame;
        progress_.lastLine = line;
        now = progress_;
    }
    publish_(now, line);
}

}  // namespace quenby::web

// A time-lapse run by the core's engine (common/lapse) on a thread of its
// own, its camera calls going through the worker like every other call.
#pragma once

#include "common/lapse/lapse_events.h"
#include "common/remote_camera.h"
#include "web/worker.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quenby::web {

struct LapseRequest {
    double everySeconds = 0;
    std::int64_t frames = 0;  // 0: not given
    std::string until;        // empty: not given
    std::string pattern;      // relative to the server's lapse directory; empty: the engine's default
};

struct LapseProgress {
    bool running = false;
    std::int64_t frame = 0;   // the frame of the last event that had one
    std::int64_t frames = 0;  // the run's whole number of frames; 0 when it has none (until, no end)
    std::string lastLine;
    int exitStatus = -1;      // of the last run that ended
    std::string filed;        // on the event that filed a frame: where it went
};

class LapseControl {
public:
    // `publish` gets every progress line (and the end) as it comes.
    LapseControl(Worker& worker, common::RemoteCamera& camera, std::string directory,
                 std::function<void(const LapseProgress&, const std::string& line)> publish);
    ~LapseControl();

    // Starts a run; false with `error` in words when the request is refused
    // (`*conflict` set when one is running already).
    bool Start(const LapseRequest& request, std::string* error, bool* conflict);
    // Asks the run to end after the frame under way; false when none runs.
    bool Stop();
    // Waits for the run's thread (after Stop).
    void Join();
    LapseProgress Progress();

private:
    class Run;
    void Told(const lapse::LapseEvent& event);

    Worker& worker_;
    common::RemoteCamera& camera_;
    std::string directory_;
    std::function<void(const LapseProgress&, const std::string&)> publish_;
    std::mutex mutex_;
    LapseProgress progress_;
    std::shared_ptr<Run> run_;
    std::thread thread_;
};

}  // namespace quenby::web

#include "common/stop_signal.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace quenby::common {

struct StopSignal::State {
    Settings settings;
    std::mutex mutex;
    std::condition_variable changed;
    bool requested = false;
    int stops = 0;  // stop signals taken
    int calls = 0;  // library calls under way
    int steps = 0;  // whole steps under way
    bool finishingSaid = false;
    bool abandoning = false;

    // The words for a call being finished, the first time only.
    std::string FinishingOnce() {
        if (finishingSaid || settings.words.finishing.empty()) return "";
        finishingSaid = true;
        return settings.words.finishing;
    }
};

StopSignal::StopSignal(Settings settings)
    : inherited_(InheritedSignals::OfThisProcess()), state_(std::make_unique<State>()) {
    state_->settings = std::move(settings);
    if (state_->settings.ignoreBrokenPipe) IgnoreBrokenPipe();
    taker_ = std::make_unique<SignalTaker>([this] { OnStop(); }, inherited_);
}

StopSignal::StopSignal() : StopSignal(Settings{}) {}

StopSignal::~StopSignal() = default;

void StopSignal::OnStop() {
    std::string line;
    bool end = false;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->requested = true;
        state_->changed.notify_all();
        if (state_->settings.words.finishing.empty()) return;
        if (++state_->stops == 1) {
            if (state_->calls > 0) line = state_->FinishingOnce();
        } else {
            state_->abandoning = true;
            end = state_->steps == 0;
        }
    }
    if (!line.empty()) Say(line);
    if (end) Abandon();
}

void StopSignal::Say(const std::string& line) {
    if (state_->settings.say) {
        state_->settings.say(line);
        return;
    }
    std::fputs((line + "\n").c_str(), stderr);
    std::fflush(stderr);
}

// Nothing is left to finish: the library call under way is left to the
// system, which ends it with the process, as it would a crash the library
// is made to survive; the program's files are in order between its steps.
void StopSignal::Abandon() {
    Say(state_->settings.words.abandoned);
    std::_Exit(kAbandonedStatus);
}

bool StopSignal::Taking() const { return taker_->Taking(); }

bool StopSignal::Requested() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->requested;
}

void StopSignal::Wait(base::Clock& clock, std::int64_t deadlineMs) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    for (;;) {
        std::int64_t left = deadlineMs - clock.MonotonicMs();
        if (state_->requested || left <= 0) return;
        state_->changed.wait_for(lock, std::chrono::milliseconds(left));
    }
}

void StopSignal::Wait() {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->changed.wait(lock, [this] { return state_->requested; });
}

void StopSignal::Request() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->requested = true;
    state_->changed.notify_all();
}

void StopSignal::BeginStep() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    ++state_->steps;
}

void StopSignal::EndStep() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (--state_->steps > 0 || !state_->abandoning) return;
    }
    Abandon();
}

StopSignal::Call::Call(StopSignal& stop) : stop_(stop) {
    std::string line;
    {
        std::lock_guard<std::mutex> lock(stop_.state_->mutex);
        ++stop_.state_->calls;
        // A stop that came just before the call: it is finished all the same.
        if (stop_.state_->stops > 0) line = stop_.state_->FinishingOnce();
    }
    if (!line.empty()) stop_.Say(line);
}

StopSignal::Call::~Call() {
    std::lock_guard<std::mutex> lock(stop_.state_->mutex);
    --stop_.state_->calls;
}

}  // namespace quenby::common

/*
 * Blocks the stop signals and has one thread collect them with sigwait and record them in a flag
 * under a mutex, which Requested reads and Wait sleeps on through the condition variable.
 */
#include "lapse/stop_signal.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace quenby::lapse {
namespace {

sigset_t StopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

struct StopSignal::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool requested = false;
    bool closing = false;
    std::thread taker;
};

StopSignal::StopSignal() : state_(std::make_unique<State>()) {
    sigset_t set = StopSet();
    // Must come before the thread is created, which inherits this mask: a signal left unblocked
    // would take its default action and end the process instead of reaching sigwait.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    State* state = state_.get();
    state->taker = std::thread([state, set] {
        for (;;) {
            int signal = 0;
            sigwait(&set, &signal);
            std::lock_guard<std::mutex> lock(state->mutex);
            if (state->closing) return;
            state->requested = true;
            state->changed.notify_all();
        }
    });
}

StopSignal::~StopSignal() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->closing = true;
    }
    // Wakes the taker out of sigwait. `closing` is already set, so it returns; otherwise it would
    // record a stop and wait again, and join() would hang.
    pthread_kill(state_->taker.native_handle(), SIGHUP);
    state_->taker.join();
}

bool StopSignal::Requested() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->requested;
}

void StopSignal::Wait(platform::Clock& clock, std::int64_t deadlineMs) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    for (;;) {
        // Worked out afresh on each pass, since wait_for can wake before the time is up.
        std::int64_t left = deadlineMs - clock.MonotonicMs();
        if (state_->requested || left <= 0) return;
        state_->changed.wait_for(lock, std::chrono::milliseconds(left));
    }
}

}  // namespace quenby::lapse

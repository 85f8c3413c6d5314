#include "common/signal_taker.h"

#include <csignal>
#include <mutex>
#include <system_error>
#include <pthread.h>
#include <thread>

namespace quenby::common {

struct SignalTaker::State {
    std::function<void()> onStop;
    sigset_t taken;
    int wake = 0;  // one of them, to wake the taker with; 0 when none is taken
    bool noThread = false;
    std::mutex mutex;
    bool closing = false;
    std::thread thread;
};

// A signal that is ignored when the program starts (`nohup`, a script's
// background job) is left so: blocked and taken by sigwait it would still
// arrive, which is exactly what the one who started us asked not to happen.
SignalTaker::SignalTaker(std::function<void()> onStop, const InheritedSignals& inherited)
    : state_(std::make_unique<State>()) {
    State* state = state_.get();
    state->onStop = std::move(onStop);
    sigemptyset(&state->taken);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        if (inherited.WasIgnored(signal)) continue;
        sigaddset(&state->taken, signal);
        state->wake = signal;
    }
    if (state->wake == 0) return;
    // Blocked here, and so in every thread started from now on; only the
    // taker's sigwait sees them, and no call under way is interrupted.
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &state->taken, &before);
    try {
        state->thread = std::thread([state] {
            for (;;) {
                int signal = 0;
                if (sigwait(&state->taken, &signal) != 0) continue;
                {
                    std::lock_guard<std::mutex> lock(state->mutex);
                    if (state->closing) return;
                }
                state->onStop();
            }
        });
    } catch (const std::system_error&) {
        // No thread to be had (memory or threads ran out): the stops keep
        // their default action, which ends the program, rather than being
        // blocked for good with nobody to take them.
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        state->wake = 0;
        state->noThread = true;
    }
}

SignalTaker::~SignalTaker() {
    if (state_->wake == 0) return;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->closing = true;
    }
    // Any signal of the set wakes the taker; it is blocked everywhere, so
    // it goes nowhere else.
    pthread_kill(state_->thread.native_handle(), state_->wake);
    state_->thread.join();
}

bool SignalTaker::Taking() const { return !state_->noThread; }

void IgnoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace quenby::common

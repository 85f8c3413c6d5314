/*
 * Blocks the stop signals in the constructing thread; threads it starts later inherit the mask, so
 * a signal stays pending until Wait takes it with sigwait.
 */
#include "host/stop_signal.h"

#include <csignal>
#include <pthread.h>

namespace quenby::host {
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

StopSignal::StopSignal() {
    sigset_t set = StopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void StopSignal::Wait() {
    sigset_t set = StopSet();
    int signal = 0;
    sigwait(&set, &signal);
}

}  // namespace quenby::host

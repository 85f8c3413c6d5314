#include "common/inherited_signals.h"

#include <csignal>
#include <pthread.h>

namespace quenby::common {

InheritedSignals InheritedSignals::OfThisProcess() {
    InheritedSignals inherited;
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        struct sigaction action {};
        sigaction(signal, nullptr, &action);
        // A program starts with each signal either ignored or at its
        // default: exec resets every handler.
        (action.sa_handler == SIG_IGN ? inherited.ignored_ : inherited.defaulted_).push_back(signal);
    }
    sigset_t mask;
    sigemptyset(&mask);
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&mask, signal) == 1) inherited.blocked_.push_back(signal);
    }
    return inherited;
}

}  // namespace quenby::common

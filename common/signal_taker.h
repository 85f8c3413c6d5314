// How a stop reaches a program (see StopSignal): on POSIX the stop signals
// taken on a thread of their own, on Windows the console's control events.
#pragma once

#include "common/inherited_signals.h"

#include <functional>
#include <memory>

namespace quenby::common {

class SignalTaker {
public:
    // Calls `onStop` for each stop as it comes, never on the thread that
    // created this. On POSIX: SIGINT, SIGTERM and SIGHUP, but those that
    // were ignored at the start, which stay ignored; they are blocked in
    // every thread started after this, so create it before any other thread.
    // On Windows: Ctrl+C, Ctrl+Break and closing the console (a Ctrl+C the
    // console ignores for this process never comes).
    SignalTaker(std::function<void()> onStop, const InheritedSignals& inherited);
    ~SignalTaker();
    SignalTaker(const SignalTaker&) = delete;
    // False when the stops could not be taken over (POSIX: no thread to be
    // had for them); they then keep their default action.
    bool Taking() const;
    SignalTaker& operator=(const SignalTaker&) = delete;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// POSIX: a write to a pipe whose reader has gone fails with EPIPE instead
// of ending the program. Nothing to do on Windows, where it always does.
void IgnoreBrokenPipe();

}  // namespace quenby::common

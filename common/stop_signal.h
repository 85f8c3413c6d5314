// Ctrl+C, SIGTERM and SIGHUP (Windows: Ctrl+C, Ctrl+Break and closing the
// console) as a request to stop, the same in every program.
//
// A stop is a request: the program ends its work where it sees one. A
// library call cannot be cut short, and may wait up to a minute for a host
// that has died; so, when the program asks for it (StopSignal::Words), the
// first stop that comes while a call is under way says once that the call is
// being finished and that another stop abandons it, and a second stop ends
// the program at once with kAbandonedStatus, after any whole step under way
// (see WholeStep).
#pragma once

#include "common/inherited_signals.h"
#include "common/signal_taker.h"
#include "common/stop_token.h"

#include <functional>
#include <memory>
#include <string>

namespace quenby::common {

// The exit status of a program a second stop ended: a shell's for Ctrl+C.
inline constexpr int kAbandonedStatus = 130;

class StopSignal final : public StopToken {
public:
    struct Words {
        // Said once when the first stop comes while a call is under way.
        // Empty: a stop is only a request, and later ones change nothing.
        std::string finishing;
        // Said when a second stop ends the program.
        std::string abandoned;
    };
    struct Settings {
        Words words;
        // Where the words go (called on the thread that takes the stops);
        // standard error when empty.
        std::function<void(const std::string& line)> say;
        // POSIX: SIGPIPE ignored, so that a lost reader shows as a failed write.
        bool ignoreBrokenPipe = false;
    };

    // Create it first thing in main, before any other thread starts and
    // before anything changes a signal's disposition: it records them as
    // inherited (for the programs this one starts), and on POSIX blocks the
    // stop signals in every thread to take them on a thread of its own, so
    // that no call under way is ever interrupted by them.
    explicit StopSignal(Settings settings);
    StopSignal();  // a stop is only a request
    ~StopSignal() override;
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // False when the stop signals could not be taken over (see SignalTaker).
    bool Taking() const;
    bool Requested() override;
    void Wait(base::Clock& clock, std::int64_t deadlineMs) override;
    // Until a stop is requested.
    void Wait();
    // The program stops itself, as if asked: not counted as a stop signal.
    void Request();
    void BeginStep() override;
    void EndStep() override;

    // Marks a library call under way for as long as it lives.
    class Call {
    public:
        explicit Call(StopSignal& stop);
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        StopSignal& stop_;
    };

    // What the program was started with, for what it starts.
    const InheritedSignals& Inherited() const { return inherited_; }

private:
    struct State;
    void OnStop();
    void Say(const std::string& line);
    [[noreturn]] void Abandon();

    InheritedSignals inherited_;
    std::unique_ptr<State> state_;
    std::unique_ptr<SignalTaker> taker_;  // last, so that it goes first: no stop reaches a state that is going
};

}  // namespace quenby::common

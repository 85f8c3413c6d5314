// Ctrl+C, SIGTERM and SIGHUP (Windows: Ctrl+C, Ctrl+Break and closing the
// console) as a stop request. The run ends after the frame under way, so no
// picture is ever left half-filed; a wait for the next frame ends at once.
#pragma once

#include "lapse/stop_token.h"

#include <memory>

namespace quenby::lapse {

class StopSignal final : public StopToken {
public:
    // Create it before any other thread starts: on POSIX the signals are
    // blocked in every thread and taken by a thread of its own, so that no
    // call under way is ever interrupted by them.
    StopSignal();
    ~StopSignal() override;
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    bool Requested() override;
    void Wait(platform::Clock& clock, std::int64_t deadlineMs) override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quenby::lapse

#pragma once

namespace quenby::host {

// Waits for Ctrl+C (or a termination request). Create it before starting
// any thread.
class StopSignal {
public:
    StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;
    void Wait();
};

}  // namespace quenby::host

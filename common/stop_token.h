// A request to stop, and waits that such a request cuts short.
#pragma once

#include "base/clock.h"

#include <cstdint>

namespace quenby::common {

class StopToken {
public:
    virtual ~StopToken() = default;
    virtual bool Requested() = 0;
    // Returns once `clock` has reached `deadlineMs`, or sooner when a stop is
    // requested (also before or during the wait).
    virtual void Wait(base::Clock& clock, std::int64_t deadlineMs) = 0;
    // A step that must not be cut off once begun (filing a picture): a stop
    // that would end the program at once waits for its end. Steps may nest.
    virtual void BeginStep() {}
    virtual void EndStep() {}
};

// Holds a step (see StopToken::BeginStep) for as long as it lives.
class WholeStep {
public:
    explicit WholeStep(StopToken& token) : token_(token) { token_.BeginStep(); }
    ~WholeStep() { token_.EndStep(); }
    WholeStep(const WholeStep&) = delete;
    WholeStep& operator=(const WholeStep&) = delete;

private:
    StopToken& token_;
};

}  // namespace quenby::common

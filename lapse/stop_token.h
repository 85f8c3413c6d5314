// A request to end the run, and waits that such a request cuts short.
#pragma once

#include "platform/clock.h"

#include <cstdint>

namespace quenby::lapse {

class StopToken {
public:
    virtual ~StopToken() = default;
    virtual bool Requested() = 0;
    // Returns once `clock` has reached `deadlineMs`, or sooner when a stop is
    // requested (also before or during the wait).
    virtual void Wait(platform::Clock& clock, std::int64_t deadlineMs) = 0;
};

}  // namespace quenby::lapse

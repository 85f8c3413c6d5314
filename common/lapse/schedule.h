// The grid frames are taken on: slot k is due at first + k * every on the
// monotonic clock, so that neither setting the wall clock nor a slow frame
// moves the slots after it. Pure arithmetic; the run loop does the waiting.
#pragma once

#include "common/lapse/lapse_options.h"

#include <cstdint>

namespace quenby::lapse {

// What became of the slots after a frame whose work ended late.
struct Lateness {
    std::int64_t byMs = 0;     // how far the work ran past the next slot; 0 when on time
    std::int64_t skipped = 0;  // slots dropped
    bool catchingUp = false;   // the next frame is taken at once
};

class Schedule {
public:
    Schedule(std::int64_t firstDueMs, std::int64_t everyMs, LatePolicy policy);

    // When the present slot is due; in the past when catching up.
    std::int64_t Due() const { return first_ + index_ * every_; }
    // When the slot after it is due.
    std::int64_t NextDue() const { return Due() + every_; }

    // The present frame's work ended at `nowMs`: moves on to the slot of the
    // next frame, as the policy says when the work ran past it.
    Lateness Advance(std::int64_t nowMs);
    // Moves on to the first slot after the present one that is due at or
    // after `nowMs` (the host came back); returns how many were passed over.
    std::int64_t Resume(std::int64_t nowMs);

    // The first slot of a grid on the local clock: the next moment at or
    // after `nowMs` whose time of day, `secondsIntoDay` now (as by
    // SecondsIntoDay), is a whole multiple of `everyMs` counted from
    // midnight, or midnight itself, where the count starts again.
    static std::int64_t AlignedFirst(std::int64_t nowMs, std::int64_t secondsIntoDay, std::int64_t everyMs);

private:
    std::int64_t first_;
    std::int64_t every_;
    LatePolicy policy_;
    std::int64_t index_ = 0;
};

}  // namespace quenby::lapse

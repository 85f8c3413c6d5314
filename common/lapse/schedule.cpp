#include "common/lapse/schedule.h"

#include <algorithm>

namespace quenby::lapse {

Schedule::Schedule(std::int64_t firstDueMs, std::int64_t everyMs, LatePolicy policy)
    : first_(firstDueMs), every_(everyMs), policy_(policy) {}

Lateness Schedule::Advance(std::int64_t nowMs) {
    std::int64_t next = NextDue();
    ++index_;
    if (nowMs <= next) return {};
    Lateness late;
    late.byMs = nowMs - next;
    // Slots due before now: the one just passed and those after it.
    std::int64_t missed = (late.byMs + every_ - 1) / every_;
    if (policy_ == LatePolicy::Skip) {
        late.skipped = missed;
        index_ += missed;
    } else {
        // The frame taken at once stands for the latest slot passed.
        late.skipped = missed - 1;
        late.catchingUp = true;
        index_ += missed - 1;
    }
    return late;
}

std::int64_t Schedule::Resume(std::int64_t nowMs) {
    std::int64_t from = index_;
    ++index_;
    if (Due() < nowMs) index_ += (nowMs - Due() + every_ - 1) / every_;
    return index_ - from - 1;
}

std::int64_t Schedule::AlignedFirst(std::int64_t nowMs, std::int64_t secondsIntoDay, std::int64_t everyMs) {
    constexpr std::int64_t kDayMs = 86'400'000;
    const std::int64_t intoDay = secondsIntoDay * 1000;
    const std::int64_t intoSlot = intoDay % everyMs;
    if (intoSlot == 0) return nowMs;
    // Where `every` does not divide the day, its last slot ends at midnight.
    return nowMs + std::min(everyMs - intoSlot, kDayMs - intoDay);
}

}  // namespace quenby::lapse

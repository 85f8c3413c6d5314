// The grid on its own: where each decision leaves the next slot.
#include "common/lapse/schedule.h"

#include <gtest/gtest.h>

#include <tuple>

namespace quenby::lapse {
namespace {

TEST(Schedule, AdvanceTable) {
    struct Case {
        LatePolicy policy;
        std::int64_t endedAt;  // the first frame's work, slot 0 at 1000, every 100
        std::int64_t nextDue;
        Lateness late;
    };
    const Case cases[] = {
        {LatePolicy::Skip, 1050, 1100, {}},
        {LatePolicy::Skip, 1100, 1100, {}},  // ending as the next slot comes is on time
        {LatePolicy::Skip, 1101, 1200, {1, 1, false}},
        {LatePolicy::Skip, 1200, 1200, {100, 1, false}},
        {LatePolicy::Skip, 1201, 1300, {101, 2, false}},
        {LatePolicy::Skip, 1950, 2000, {850, 9, false}},
        {LatePolicy::CatchUp, 1101, 1100, {1, 0, true}},
        {LatePolicy::CatchUp, 1200, 1100, {100, 0, true}},
        {LatePolicy::CatchUp, 1201, 1200, {101, 1, true}},
        {LatePolicy::CatchUp, 1950, 1900, {850, 8, true}},
    };
    for (const Case& c : cases) {
        Schedule schedule(1000, 100, c.policy);
        Lateness late = schedule.Advance(c.endedAt);
        EXPECT_EQ(schedule.Due(), c.nextDue) << c.endedAt;
        EXPECT_EQ(late.byMs, c.late.byMs) << c.endedAt;
        EXPECT_EQ(late.skipped, c.late.skipped) << c.endedAt;
        EXPECT_EQ(late.catchingUp, c.late.catchingUp) << c.endedAt;
    }
}

TEST(Schedule, CatchingUpKeepsTheGrid) {
    Schedule schedule(0, 100, LatePolicy::CatchUp);
    schedule.Advance(250);  // late: the frame at once stands for slot 2 (200)
    EXPECT_EQ(schedule.Due(), 200);
    EXPECT_EQ(schedule.Advance(260).byMs, 0);
    EXPECT_EQ(schedule.Due(), 300);
}

TEST(Schedule, ResumeGoesToTheFirstSlotStillToCome) {
    Schedule schedule(0, 100, LatePolicy::Skip);
    EXPECT_EQ(schedule.Resume(50), 0);  // back before the next slot
    EXPECT_EQ(schedule.Due(), 100);
    EXPECT_EQ(schedule.Resume(300), 1);  // 200 passed over, 300 is due now
    EXPECT_EQ(schedule.Due(), 300);
    EXPECT_EQ(schedule.Resume(651), 3);
    EXPECT_EQ(schedule.Due(), 700);
}

TEST(Schedule, AlignedFirstSlot) {
    // 12:03:17 local: with every 300 s the first slot is 12:05:00.
    const std::int64_t local = 12 * 3600 + 3 * 60 + 17;
    EXPECT_EQ(Schedule::AlignedFirst(5000, local, 300'000), 5000 + 103'000);
    EXPECT_EQ(Schedule::AlignedFirst(5000, local - 17 - 180, 300'000), 5000);  // on the slot: at once
    EXPECT_EQ(Schedule::AlignedFirst(5000, local, 3'600'000), 5000 + 56 * 60'000 + 43'000);
    EXPECT_EQ(Schedule::AlignedFirst(5000, local, 1'000), 5000);
    EXPECT_EQ(Schedule::AlignedFirst(5000, local, 1'250), 5000 + 500);
}

// The count starts again at midnight: a day's last slot is cut short there
// when `every` does not divide the day.
TEST(Schedule, AlignedFirstSlotCountsFromMidnight) {
    const std::tuple<std::int64_t, std::int64_t, std::int64_t> cases[] = {
        // seconds after midnight, every (ms), wait (ms)
        {17 * 3600 + 15 * 60, 7'000, 4'000},  // 17:15:00: 17:15:04
        {0, 7'000, 0},
        {23 * 3600 + 59 * 60 + 58, 7'000, 2'000},  // 23:59:58: midnight, not 00:00:01
        {23 * 3600 + 59 * 60 + 58, 86'400'000, 2'000},
        {12 * 3600, 86'400'000, 12 * 3'600'000},
        {23 * 3600, 25'000'000, 3'600'000},  // slots at 00:00, 06:56:40, 13:53:20, 20:50:00
    };
    for (const auto& [intoDay, every, wait] : cases) {
        EXPECT_EQ(Schedule::AlignedFirst(1000, intoDay, every), 1000 + wait) << intoDay << " " << every;
    }
}

}  // namespace
}  // namespace quenby::lapse

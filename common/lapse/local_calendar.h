// Calendar arithmetic in local time: the --until instant and the local
// clock that --align puts frames on.
#pragma once

#include "common/lapse/lapse_options.h"

#include <cstdint>
#include <ctime>
#include <string>

namespace quenby::lapse {

// The local time of day in seconds from 00:00:00, as the clock reads it:
// whole multiples of 300 fall on :00, :05, :10 ... On a day the clock was
// changed this is not the time passed since midnight, so that a grid
// counted from it falls on the same times of day as on any other day.
std::int64_t SecondsIntoDay(const std::tm& local);

// The calendar seconds of `until` as seen at `nowSeconds`: a time of day is
// its next occurrence. A time the clock reads twice on that day (it is set
// back) is the first of the two; one it never reads (it is set forward) is
// the first moment after the gap. False, with `error` set, when it has
// passed.
bool ResolveUntil(const UntilTime& until, std::int64_t nowSeconds, std::int64_t* out, std::string* error);

// Calendar seconds as local "YYYY-MM-DD HH:MM:SS".
std::string FormatLocal(std::int64_t seconds);
// The same with the local time's offset from UTC: "2023-10-29 02:30:00 +02:00",
// which tells the two readings of an hour the clock is set back apart.
std::string FormatLocalWithOffset(std::int64_t seconds);

}  // namespace quenby::lapse

// The seven calls behind the exported names, for the library's own tests.
#pragma once

#include "lib/QuenbyLib.h"
#include "base/clock.h"
#include "platform/platform.h"

namespace quenby {

constexpr std::int32_t kLongestTimeoutSeconds = 60;
constexpr std::int64_t kPollIntervalMs = 500;
// How long a command waits for a host that has just answered its ping. A
// slow host is heard out; one that never answers still lets the caller go
// (and counts as hung from then on). The ping keeps the hung bound: it is
// what tells a hung host from an answering one. A release's own send waits
// as long as its time-out, and never less than the hung bound.
constexpr int kCommandAnswerLimitMs = 30'000;
constexpr std::size_t kMaxOutputPathLength = QUENBYLIB_OUTPUT_PATH_MAX;
constexpr std::size_t kMaxCommentLength = QUENBYLIB_COMMENT_MAX;

// `within`: the call lock, when the caller holds it.
RemoteResult ReleaseShutterWith(base::Clock& clock, std::int32_t timeoutSeconds, char* buffer,
                                std::int32_t length, const platform::NamedLock* within = nullptr);

}  // namespace quenby

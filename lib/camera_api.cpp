#include "lib/camera_api.h"

#include "lib/copy_out.h"
#include "lib/host_channel.h"
#include "lib/host_protocol.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstring>

namespace quenby {

static_assert(QUENBYLIB_PATH_SIZE == kTextSize, "the public buffer size holds the block's whole text");

namespace {

// `lock`: the call lock held for the call; every block the call opens is
// looked up through it.
RemoteResult Ping(const platform::NamedLock* lock) {
    HostChannel channel(lock);
    switch (channel.SendCommand(CMD_PING, 0)) {
        case HOST_READY: return REMOTE_OK;
        case HOST_NO_CAMERA: return REMOTE_NO_CAMERA;
        case HOST_BUSY: return REMOTE_BUSY;
        default: return REMOTE_NOT_RUNNING;
    }
}

bool Accepted(std::int32_t reply) { return reply == HOST_ACCEPTED; }

// What a command the host did not accept returns: the host's refusal only
// when it answered; a host still at work when the wait ended may have
// carried the command out, and "did not answer" is all that is known.
RemoteResult NotAccepted(const HostChannel& channel, RemoteResult refused) {
    return channel.Unanswered() ? REMOTE_NOT_RUNNING : refused;
}

std::int32_t Command(HostChannel& channel, std::int32_t command, std::int32_t value) {
    return channel.SendCommand(command, value, kCommandAnswerLimitMs);
}

// Reads no further than one byte past the limit: enough to know.
bool LongerThan(const char* text, std::size_t limit) { return strnlen(text, limit + 1) > limit; }

RemoteResult SetShutterApertureImpl(const platform::NamedLock* lock, std::int32_t shutter, std::int32_t aperture) {
    HostChannel channel(lock);
    RemoteResult ping = Ping(lock);
    if (ping != REMOTE_OK) return ping;
    if (shutter < 0 && aperture < 0) return REMOTE_FAILED;
    const bool done = shutter >= 0 ? Accepted(Command(channel, CMD_SET_SHUTTER, shutter))
                                   : Accepted(Command(channel, CMD_SET_APERTURE, aperture));
    return done ? REMOTE_OK : NotAccepted(channel, REMOTE_FAILED);
}

RemoteResult SetZoomPositionImpl(const platform::NamedLock* lock) {
    HostChannel channel(lock);  // unused: every call creates its own channel at entry, this one too
    RemoteResult ping = Ping(lock);
    return ping == REMOTE_OK ? REMOTE_FAILED : ping;
}

// The two text setters share their shape and differ in the limit and in
// what a refusal by the host returns.
RemoteResult SetText(const platform::NamedLock* lock, std::int32_t command, const char* text, std::size_t limit, RemoteResult tooLong,
                     RemoteResult refused) {
    HostChannel channel(lock);
    RemoteResult ping = Ping(lock);
    if (text == nullptr) return refused;
    if (LongerThan(text, limit)) return tooLong;
    if (ping != REMOTE_OK && ping != REMOTE_NO_CAMERA) return ping;
    if (Accepted(channel.SendTextCommand(command, text, kCommandAnswerLimitMs))) return REMOTE_OK;
    return NotAccepted(channel, refused);
}

RemoteResult GetOutputPathImpl(const platform::NamedLock* lock, char* buffer, std::int32_t length) {
    HostChannel channel(lock);
    if (Ping(lock) == REMOTE_NOT_RUNNING) return REMOTE_NOT_RUNNING;
    if (!Accepted(Command(channel, CMD_GET_OUTPUT_PATH, 0))) return NotAccepted(channel, REMOTE_FAILED);
    CopyOut(channel.ReadText(), kTextSize, buffer, length);
    return REMOTE_OK;
}

// Every exported call holds the call lock from entry to return: the block
// holds one request at a time, and an overlapping call would overwrite
// another's command or end its release wait with the other's picture.
// `refusal` is what the call answers without the host, whatever the lock
// says (a text over its limit), or REMOTE_OK when there is none. Nothing may
// unwind into a caller that may not even be C++.
template <typename Call>
RemoteResult Guarded(Call call, RemoteResult refusal = REMOTE_OK) noexcept {
    try {
        platform::NamedLock lock = platform::NamedLock::AcquireCallLock(kCallLockName, QUENBYLIB_LOCK_WAIT_MS);
        if (lock.held()) return call(&lock);
        if (refusal != REMOTE_OK) return refusal;
        // No lock to be had at all means no namespace, where no host is
        // reachable either.
        return lock.outcome() == platform::NamedLock::Outcome::TimedOut ? REMOTE_BUSY : REMOTE_NOT_RUNNING;
    } catch (...) {
        return REMOTE_NOT_RUNNING;
    }
}

// What a text setter answers whoever holds the lock.
RemoteResult TextRefusal(const char* text, std::size_t limit, RemoteResult tooLong, RemoteResult refused) {
    if (text == nullptr) return refused;
    return LongerThan(text, limit) ? tooLong : REMOTE_OK;
}

}  // namespace

RemoteResult ReleaseShutterWith(base::Clock& clock, std::int32_t timeoutSeconds, char* buffer,
                                std::int32_t length, const platform::NamedLock* within) {
    HostChannel channel(within);
    RemoteResult ping = Ping(within);
    if (ping != REMOTE_OK) return ping;
    std::int32_t timeout = timeoutSeconds;
    if (timeout < 0 || timeout > kLongestTimeoutSeconds) timeout = kLongestTimeoutSeconds;
    // The status was zeroed before the send, so a saved picture there can
    // only be this release's: the host finished while a slower window still
    // held the broadcast. The wait below takes it at once.
    const int sendLimitMs = std::max(timeout * 1000, platform::kWindowAnswerLimitMs);
    std::int32_t reply = channel.SendCommand(CMD_RELEASE, 0, sendLimitMs);
    if (reply != HOST_CAPTURING && reply != HOST_IMAGE_SAVED) {
        // A host still at work on the release when the wait ran out may
        // save the picture yet: not saved in time, not refused.
        return channel.Unanswered() ? REMOTE_FAILED : REMOTE_RELEASE_REFUSED;
    }

    // Polls on a fixed grid from the start: a late wake-up does not push
    // the later polls back, and the wall clock plays no part.
    const std::int64_t start = clock.MonotonicMs();
    const std::int64_t deadline = start + std::int64_t{timeout} * 1000;
    std::int64_t nextPoll = start;
    while (channel.ReadStatus() == HOST_CAPTURING) {
        const std::int64_t now = clock.MonotonicMs();
        if (now >= deadline) break;
        nextPoll += kPollIntervalMs;
        // Woken very late (a suspended machine): no burst of missed polls,
        // and never a sleep past the deadline.
        if (nextPoll <= now) nextPoll = std::min(now + kPollIntervalMs, deadline);
        clock.SleepUntil(nextPoll);
    }
    // One more read: a picture saved during the last sleep still counts.
    if (channel.ReadStatus() != HOST_IMAGE_SAVED) return REMOTE_FAILED;
    CopyOut(channel.ReadText(), kTextSize, buffer, length);
    return REMOTE_OK;
}

}  // namespace quenby

using namespace quenby;

extern "C" {

QUENBY_API RemoteResult QUENBY_CALL PingCamera(void) {
    return Guarded([](const platform::NamedLock* lock) { return Ping(lock); });
}

QUENBY_API RemoteResult QUENBY_CALL ReleaseShutter(int32_t timeoutSeconds, char* buffer, int32_t length) {
    return Guarded([&](const platform::NamedLock* lock) {
        base::SystemClock clock;
        return ReleaseShutterWith(clock, timeoutSeconds, buffer, length, lock);
    });
}

QUENBY_API RemoteResult QUENBY_CALL SetZoomPosition(int32_t /*position: zoom is not supported*/) {
    return Guarded([](const platform::NamedLock* lock) { return SetZoomPositionImpl(lock); });
}

QUENBY_API RemoteResult QUENBY_CALL SetShutterAperture(int32_t shutterStep, int32_t apertureStep) {
    return Guarded(
        [&](const platform::NamedLock* lock) { return SetShutterApertureImpl(lock, shutterStep, apertureStep); });
}

QUENBY_API RemoteResult QUENBY_CALL SetOutputPath(const char* path) {
    return Guarded(
        [&](const platform::NamedLock* lock) {
            return SetText(lock, CMD_SET_OUTPUT_PATH, path, kMaxOutputPathLength, REMOTE_PATH_REFUSED,
                           REMOTE_PATH_REFUSED);
        },
        TextRefusal(path, kMaxOutputPathLength, REMOTE_PATH_REFUSED, REMOTE_PATH_REFUSED));
}

QUENBY_API RemoteResult QUENBY_CALL GetOutputPath(char* buffer, int32_t length) {
    return Guarded([&](const platform::NamedLock* lock) { return GetOutputPathImpl(lock, buffer, length); });
}

QUENBY_API RemoteResult QUENBY_CALL SetComment(const char* comment) {
    return Guarded(
        [&](const platform::NamedLock* lock) {
            return SetText(lock, CMD_SET_COMMENT, comment, kMaxCommentLength, REMOTE_COMMENT_TOO_LONG,
                           REMOTE_FAILED);
        },
        TextRefusal(comment, kMaxCommentLength, REMOTE_COMMENT_TOO_LONG, REMOTE_FAILED));
}

}  // extern "C"

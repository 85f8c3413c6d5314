#include "tool/webcam.h"

#include "common/local_time.h"
#include "tool/messages.h"
#include "tool/picture_file.h"

#include <algorithm>
#include <string>

namespace quenby::tool {
namespace {

constexpr int kBusyRetries = 5;
constexpr std::int64_t kBusyPauseMs = 1000;

// To a point in time on the monotonic clock: signals neither shorten nor
// stretch the wait.
void SleepFor(base::Clock& clock, std::int64_t ms) { clock.SleepUntil(clock.MonotonicMs() + ms); }

}  // namespace

void RunWebcam(std::int32_t shots, std::int32_t interval, ToolContext& context) {
    common::Console& console = context.console;
    base::Clock& clock = context.clock;
    auto progress = [&](const std::string& text) { console.Out(common::FormatTimestamp(clock) + ": " + text); };

    console.Out("Starting webcam sequence of " + std::to_string(shots) + " shots with " + std::to_string(interval) +
                " secs between shots");
    common::LoadTimeZone();

    char path[kTextBufferSize] = "";
    bool stop = false;
    for (std::int32_t shot = 0; shot < shots && !stop;) {
        ++shot;
        progress("Taking shot number: " + std::to_string(shot));
        // Counted in 64 bits: no interval can make the deadline wrap.
        const std::int64_t deadline = clock.CalendarSeconds() + interval;
        RemoteResult result = context.camera.ReleaseShutter(kReleaseTimeoutSeconds, path, kTextBufferSize);
        for (int retries = kBusyRetries; result == REMOTE_BUSY && retries > 0; --retries) {
            progress("Camera is busy, wait 1 sec and try again");
            SleepFor(clock, kBusyPauseMs);
            result = context.camera.ReleaseShutter(kReleaseTimeoutSeconds, path, kTextBufferSize);
        }

        if (result != REMOTE_OK) {
            stop = true;
            console.Err(FailureLine(result));
            continue;
        }
        if (path[0] != '\0') {
            progress(std::string("Image saved as: ") + path);
            try {
                ReplaceWithPicture(path, kWebcamFile);
                progress("Image renamed 'webcam.jpg'");
            } catch (const FileError&) {
                console.Err("Error renaming file");
                stop = true;
            }
        } else {
            progress("Image saved to CF card only?");
        }
        // A clock set back during the shot must not stretch the wait past
        // one interval.
        std::int64_t wait = std::min<std::int64_t>(deadline - clock.CalendarSeconds(), interval);
        if (!stop && wait > 0 && shot < shots) {
            progress("Sleeping for " + std::to_string(wait) + " secs before next shot");
            SleepFor(clock, wait * 1000);
        }
    }
}

}  // namespace quenby::tool

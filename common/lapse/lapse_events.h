// What a time-lapse run tells its caller as it goes: one typed event for
// each thing that happens, with its fields and the line quenby-lapse prints
// for it, so that a face shows a run without reading its lines.
#pragma once

#include "lib/QuenbyLib.h"

#include <cstdint>
#include <string>

namespace quenby::lapse {

enum class EventKind {
    Started,           // the first line: what the run does
    Refused,           // the run cannot start (its --until time has passed, no folder for --latest): `words`
    EveryTooShort,     // --every is below what a frame takes: every frame will be late
    HostLost,          // the host does not answer: `result`; at the start (frame 0) or after `frame` found it gone
    HostBack,          // it answers again; `skipped` slots passed over meanwhile (none at the start)
    GaveUp,            // the host did not answer within --wait-for-host: `result`
    WhereLooked,       // after "not running": where the library looked for the host and why, a line each
    FrameStarted,      // the release begins, `lateMs` after its slot (no line)
    CameraBusy,        // the camera is busy: tried again within the slot
    FrameFiled,        // filed under `path`, as the pattern wrote it; `latest` says what became of --latest
    FrameOnCard,       // saved on the camera's card only
    FrameFailed,       // the release failed: `result`, `words`
    FrameNotFiled,     // saved, but not filed: the picture stays at `hostPath` (empty: it is gone); `words`
    FileNote,          // filed, with something amiss beside it: `words`
    LatestNotUpdated,  // --latest was not replaced: `words`
    FrameEnded,        // the frame's whole outcome at once, for machine readers (no line)
    Late,              // the frame's work ran `lateMs` past the next slot: `skipped`, `catchingUp`
    HookNotStarted,    // the hook of `frame` cannot run: `words`
    HookSkipped,       // the hook of `frame` is not run: `count` hooks run already, the most allowed at once
    HookEnded,         // `ok` when it exited with status 0; `words`: how it ended
    HookRunning,       // the hook of `frame` still runs as the next frame starts
    HooksAwaited,      // the run is over; `count` hooks still running (their frames in the line) are waited for
    HookStopping,      // still running at the end, and asked to stop: `words`, how
    HookLeftRunning,   // still running at the end: left to finish on its own
    Status,            // the wait under way, for a live status line (only when asked for)
    Finished,          // the run is over: `exitStatus`; its line is the summary, none when it never began
};

// Where a face shows an event's line.
enum class Channel {
    None,      // the event has no line
    Status,    // a live status line, shown in place of the one before
    Headline,  // the first line and the summary
    Progress,  // how the run goes
    Detail,    // progress only a verbose reader asked for (a hook that did its job)
    Warning,   // a problem told unless the reader wants quiet
    Problem,   // a problem, always told
};

// What became of --latest for a frame filed.
enum class LatestOutcome { None, Updated, NotUpdated };

struct LapseEvent {
    EventKind kind = EventKind::Status;
    Channel channel = Channel::None;
    std::int64_t frame = 0;  // the frame it is about; 0 for none
    std::int64_t wall = 0;   // calendar seconds its line is stamped with: a frame's start, or when it happened
    std::string text;        // the line as quenby-lapse prints it; empty when there is none
    // The camera's result (FrameFailed, HostLost, GaveUp); for FrameEnded the
    // result a hook is told: the camera's, or kExitFileError.
    RemoteResult result = REMOTE_OK;
    std::string words;       // what went wrong, or how a hook ended
    // FrameFiled: the name used, as the pattern wrote it; FrameEnded: the
    // same made whole, empty when the frame was not filed.
    std::string path;
    std::string hostPath;    // FrameNotFiled, FrameEnded: where the host's picture stays
    // FrameStarted, FrameFiled, FrameOnCard, FrameEnded: how long after its
    // slot the release began; Late: how far the work ran past the next slot.
    std::int64_t lateMs = 0;
    std::int64_t skipped = 0;  // Late, HostBack: slots passed over
    bool catchingUp = false;   // Late: the next frame is taken at once
    bool ok = false;           // HookEnded
    LatestOutcome latest = LatestOutcome::None;  // FrameFiled
    std::int64_t count = 0;    // HooksAwaited, HookSkipped
    int exitStatus = 0;        // Finished: what RunLapse returns
};

// The caller's side: called on the run's thread, in the order things happen.
class LapseEvents {
public:
    virtual ~LapseEvents() = default;
    virtual void On(const LapseEvent& event) = 0;
};

}  // namespace quenby::lapse

/*
 * Turns the events of a run into console output. The event's channel and the options together
 * decide whether a text is shown and on which stream, while with JSON an ended frame becomes one
 * object instead. RunOnConsole puts such a printer into the engine's seams and runs the lapse.
 */
#include "lapse/event_printer.h"

#include "common/lapse/lapse_run.h"
#include "common/lapse/local_calendar.h"
#include "common/json_writer.h"
#include "common/result_words.h"

namespace quenby::lapse {

void EventPrinter::On(const LapseEvent& event) {
    // Tested before the empty-text check and the quiet option, so a frame's object is printed even
    // when the event has no text or the run is quiet.
    if (event.kind == EventKind::FrameEnded && options_.json) return FrameObject(event);
    if (event.text.empty()) return;
    const bool quiet = options_.quiet;
    switch (event.channel) {
        case Channel::None:
            return;
        case Channel::Status:
            if (status_ != nullptr) status_->Show(event.text);
            return;
        case Channel::Headline:
            // Where a reader of the frames' objects does not look for it.
            if (quiet) return;
            if (options_.json) {
                console_.Err(event.text);
            } else {
                console_.Out(event.text);
            }
            return;
        case Channel::Detail:
            // Detail needs verbose and then also meets Progress's conditions, so quiet or JSON
            // still silences it.
            if (!options_.verbose) return;
            [[fallthrough]];
        case Channel::Progress:
            // With --json standard output carries the frames' objects alone.
            if (!quiet && !options_.json) console_.Out(event.text);
            return;
        case Channel::Warning:
            if (!quiet) console_.Err(event.text);
            return;
        case Channel::Problem:
            // Unlike a warning, a problem is printed even when quiet.
            console_.Err(event.text);
            return;
    }
}

// One line a frame for machine readers, in the shape of quenby --json.
void EventPrinter::FrameObject(const LapseEvent& ended) {
    common::JsonObject json;
    json.Number("frame", ended.frame).String("time", FormatLocal(ended.wall)).Number("result", ended.result);
    // A name from ResultName wins; the file error is looked at only when there is none, and any
    // other unnamed result gets a null code.
    if (const char* name = common::ResultName(ended.result)) {
        json.String("code", name);
    } else if (ended.result == kExitFileError) {
        json.String("code", "FILE_ERROR");
    } else {
        json.Null("code");
    }
    // Empty values are written as null rather than left out, so every object carries the same
    // keys.
    if (ended.path.empty()) {
        json.Null("path");
    } else {
        json.HostText("path", ended.path);
    }
    if (ended.hostPath.empty()) {
        json.Null("host_path");
    } else {
        json.HostText("host_path", ended.hostPath);
    }
    json.Number("late_ms", ended.lateMs);
    if (ended.words.empty()) {
        json.Null("message");
    } else {
        json.String("message", ended.words);
    }
    console_.Out(json.Text());
}

int RunOnConsole(const Options& options, const ConsoleRun& run) {
    // The seams refer to this local printer, which lives until RunLapse has returned.
    EventPrinter printer(options, run.console, run.status);
    RunSeams seams{run.clock, run.camera, printer, run.stop, run.hooks, run.status != nullptr, run.whereLooked};
    return RunLapse(options, seams);
}

}  // namespace quenby::lapse

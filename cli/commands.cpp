#include "cli/commands.h"

#include "common/json_writer.h"
#include "cli/results.h"

#include <algorithm>
#include <functional>
#include <optional>

namespace quenby::cli {
namespace {

using common::JsonObject;

// The block holds at most 767 bytes of text: nothing the host reports is cut.
constexpr std::int32_t kTextBufferSize = 1024;

JsonObject Head(RemoteResult result) {
    JsonObject json;
    json.Number("result", result);
    if (const char* name = ResultName(result)) {
        json.String("code", name);
    } else {
        json.Null("code");
    }
    return json;
}

// What a command found out, in both forms, before anything is printed.
struct Report {
    RemoteResult result = REMOTE_OK;
    JsonObject json;
    std::string line;     // plain output, newline included; empty for none
    std::string failure;  // words; empty on success
    std::string note;     // words worth knowing on success
};

// The JSON object or the plain line goes to standard output; a failure or
// a note goes to standard error in words, with --json too, for the person
// watching the script. A host that is not running may well run elsewhere
// (cron has no XDG_RUNTIME_DIR, for one): where the call looked, and why
// there, comes after the failure.
Outcome Finish(const Arguments& args, Report report, const NamespaceLook& look) {
    Outcome outcome;
    outcome.status = ExitStatus(report.result);
    if (!report.failure.empty()) {
        report.json.String("message", report.failure);
        outcome.err += "quenby: " + report.failure + "\n";
    }
    if (report.result == REMOTE_NOT_RUNNING) {
        for (const std::string& line : platform::WhereLookedLines(look())) outcome.err += "quenby: " + line + "\n";
    }
    if (!report.note.empty()) outcome.err += "quenby: " + report.note + "\n";
    outcome.out = args.json ? report.json.Text() + "\n" : report.line;
    return outcome;
}

Report Failed(RemoteResult result, std::string words) {
    Report report;
    report.result = result;
    report.json = Head(result);
    report.failure = std::move(words);
    return report;
}

Report Ping(RemoteCamera& camera) {
    RemoteResult result = camera.Ping();
    if (result != REMOTE_OK) return Failed(result, Describe(result, Call::Ping));
    Report report;
    report.json = Head(result);
    report.line = "ready\n";
    return report;
}

bool HostMayComeUp(RemoteResult result) { return result == REMOTE_NOT_RUNNING || result == REMOTE_BUSY; }

// Tries until the host is up and idle, the time is over or a stop comes,
// checking with the cheap ping before each release. The last try falls on
// the deadline.
RemoteResult ReleaseWhenHostIsUp(const Arguments& args, RemoteCamera& camera, platform::Clock& clock,
                                 common::StopToken& stop, char* path, Call* call) {
    const std::int64_t deadline = clock.MonotonicMs() + std::int64_t{*args.waitForHostSeconds} * 1000;
    std::int64_t next = clock.MonotonicMs();
    for (;;) {
        *call = Call::Ping;
        RemoteResult result = camera.Ping();
        if (result == REMOTE_OK) {
            *call = Call::Release;
            result = camera.ReleaseShutter(args.timeoutSeconds, path, kTextBufferSize);
        }
        if (!HostMayComeUp(result)) return result;
        const std::int64_t now = clock.MonotonicMs();
        if (now >= deadline || stop.Requested()) return result;
        next += kHostPollIntervalMs;
        // A try that took longer than the interval is followed at once.
        next = std::max(next, now);
        stop.Wait(clock, std::min(next, deadline));
        if (stop.Requested()) return result;
    }
}

Report Shoot(const Arguments& args, RemoteCamera& camera, platform::Clock& clock, common::StopToken& stop) {
    char path[kTextBufferSize] = "";
    Call call = Call::Release;
    RemoteResult result = args.waitForHostSeconds
                              ? ReleaseWhenHostIsUp(args, camera, clock, stop, path, &call)
                              : camera.ReleaseShutter(args.timeoutSeconds, path, kTextBufferSize);
    if (result != REMOTE_OK) {
        std::string words = Describe(result, call);
        if (args.waitForHostSeconds && HostMayComeUp(result)) {
            words += stop.Requested() ? std::string(" (stopped waiting)")
                                      : " (gave up after " + std::to_string(*args.waitForHostSeconds) + " s)";
        }
        return Failed(result, words);
    }
    Report report;
    report.json = Head(result);
    std::string saved(path);
    report.json.HostText("path", saved);
    if (saved.empty()) {
        // No line rather than an empty one: a script that reads a path
        // must not mistake "" for the current directory.
        report.note = "the host saved the picture on the camera's card only and reported no file";
    } else {
        report.line = saved + "\n";
    }
    return report;
}

struct Setting {
    const char* name;     // as in "applied" and "failed"
    const char* words;    // as in the message
    Call call;
    std::function<RemoteResult()> apply;
};

// A refusal that names the setting says only what is known: the library
// refuses a directory over its limit without asking the host, so the length
// tells which of the two it was.
std::string SettingFailure(const Setting& setting, RemoteResult result, const Arguments& args) {
    std::size_t length = setting.call == Call::SetOutputPath ? args.outputDir->size() : 0;
    return common::SettingRefusal(result, setting.call, setting.words, length);
}

Report Set(const Arguments& args, RemoteCamera& camera) {
    std::vector<Setting> settings;
    // Always in this order, whatever the order on the line.
    if (args.shutter) {
        std::int32_t step = *args.shutter;
        settings.push_back({"shutter", "the shutter speed", Call::SetStep,
                            [&camera, step] { return camera.SetShutterAperture(step, -1); }});
    }
    if (args.aperture) {
        std::int32_t step = *args.aperture;
        settings.push_back({"aperture", "the aperture", Call::SetStep,
                            [&camera, step] { return camera.SetShutterAperture(-1, step); }});
    }
    if (args.comment) {
        settings.push_back({"comment", "the comment", Call::SetComment,
                            [&camera, &args] { return camera.SetComment(args.comment->c_str()); }});
    }
    if (args.outputDir) {
        settings.push_back({"output-dir", "the output directory", Call::SetOutputPath,
                            [&camera, &args] { return camera.SetOutputPath(args.outputDir->c_str()); }});
    }

    std::vector<std::string> applied;
    for (const Setting& setting : settings) {
        RemoteResult result = setting.apply();
        if (result != REMOTE_OK) {
            Report report = Failed(result, SettingFailure(setting, result, args));
            report.json.StringList("applied", applied).String("failed", setting.name);
            return report;
        }
        applied.push_back(setting.name);
    }
    Report report;
    report.json = Head(REMOTE_OK);
    report.json.StringList("applied", applied).Null("failed");
    return report;
}

Report OutputDir(RemoteCamera& camera) {
    char directory[kTextBufferSize] = "";
    RemoteResult result = camera.GetOutputPath(directory, kTextBufferSize);
    if (result != REMOTE_OK) return Failed(result, Describe(result, Call::GetOutputPath));
    Report report;
    report.json = Head(result);
    report.json.HostText("directory", directory);
    report.line = std::string(directory) + "\n";
    return report;
}

std::vector<std::string> HandleTexts(const std::vector<platform::WindowHandle>& handles) {
    std::vector<std::string> texts;
    for (platform::WindowHandle handle : handles) texts.push_back(platform::HandleText(handle));
    return texts;
}

// Calls nothing: a ping would make the namespace and the block it reports on.
Outcome Doctor(const Arguments& args, const NamespaceLook& look) {
    const platform::NamespaceReport report = look();
    Outcome outcome;
    if (!args.json) {
        for (const std::string& line : platform::ReportLines(report)) outcome.out += line + "\n";
        return outcome;
    }
    JsonObject json;
    json.Null("result").Null("code");
    json.HostText("namespace", report.where).String("why", report.why).Bool("exists", report.exists);
    if (report.refused.empty()) {
        json.Null("refused");
    } else {
        json.String("refused", report.refused);
    }
    json.String("state", report.state);
    json.StringList("windows", HandleTexts(report.windows)).StringList("hung", HandleTexts(report.hung));
    json.Bool("windows_complete", report.windowsComplete);
    json.Bool("block_exists", report.blockExists);
    if (report.blockExists) {
        json.String("block", report.block);
    } else {
        json.Null("block");
    }
    outcome.out = json.Text() + "\n";
    return outcome;
}

const common::ProgramWords& Quenby() {
    static const common::ProgramWords words{"quenby", QUENBY_VERSION, UsageText()};
    return words;
}

// Answered as every program answers it, and also as JSON when asked for.
Outcome UsageError(const ParsedArguments& parsed) {
    Outcome outcome;
    outcome.status = kUsageStatus;
    outcome.err = common::UsageErrorText(Quenby().name, parsed.error);
    if (parsed.arguments.json) {
        JsonObject json;
        json.Null("result").String("code", "USAGE_ERROR").String("message", parsed.error);
        outcome.out = json.Text() + "\n";
    }
    return outcome;
}

}  // namespace

Outcome RunQuenby(const std::vector<std::string>& argv, RemoteCamera& camera, platform::Clock& clock,
                  common::StopToken& stop, const NamespaceLook& look) {
    ParsedArguments parsed = ParseArguments(argv);
    if (!parsed.ok()) return UsageError(parsed);
    const Arguments& args = parsed.arguments;
    switch (args.command) {
        case Command::Help: return common::Answer(Quenby(), {common::Walked::Help, ""});
        case Command::Version: return common::Answer(Quenby(), {common::Walked::Version, ""});
        case Command::Ping: return Finish(args, Ping(camera), look);
        case Command::Shoot: return Finish(args, Shoot(args, camera, clock, stop), look);
        case Command::Set: return Finish(args, Set(args, camera), look);
        case Command::OutputDir: return Finish(args, OutputDir(camera), look);
        case Command::Doctor: return Doctor(args, look);
    }
    return {kUnknownResultStatus, "", "quenby: internal error: no such command\n"};
}

}  // namespace quenby::cli

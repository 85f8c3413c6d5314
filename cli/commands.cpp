#include "cli/commands.h"

#include "cli/results.h"
#include "common/json_writer.h"
#include "common/lapse/frame_file.h"
#include "common/local_time.h"
#include "common/operations.h"

#include <optional>

namespace quenby::cli {
namespace {

using common::JsonObject;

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
    std::optional<int> status;  // when not the result's own
};

// The JSON object or the plain line goes to standard output; a failure or
// a note goes to standard error in words, with --json too, for the person
// watching the script. A host that is not running may well run elsewhere
// (cron has no XDG_RUNTIME_DIR, for one): where the call looked, and why
// there, comes after the failure.
Outcome Finish(const Arguments& args, Report report, const NamespaceLook& look) {
    Outcome outcome;
    outcome.status = report.status ? *report.status : ExitStatus(report.result);
    if (!report.failure.empty()) {
        report.json.String("message", report.failure);
        outcome.err += "quenby: " + report.failure + "\n";
    }
    for (const std::string& line : common::Diagnose(report.result, look).whereLooked) {
        outcome.err += "quenby: " + line + "\n";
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

const char kCardOnly[] = "the host saved the picture on the camera's card only and reported no file";

// A shot under --filename: its fields are of the time the host reported the
// picture. A picture not filed stays where the host saved it, and no line
// is printed: its path is not the one the script asked for. A stop that
// would end the program at once waits for the filing, so that no copy is
// left half made beside the name.
Report File(const Arguments& args, const common::Shot& shot, base::Clock& clock, common::StopToken& stop) {
    const std::string& pattern = *args.filename;
    Report report;
    report.json = Head(shot.result);
    if (shot.CardOnly()) {
        report.json.String("path", "").String("host_path", "");
        report.note = std::string(kCardOnly) + ", so nothing was filed under " + common::Quoted(pattern);
        return report;
    }
    lapse::ShotName name;
    name.pattern = pattern;
    name.replace = args.overwrite;
    common::ToLocalTime(clock.CalendarSeconds(), &name.local);
    std::string used, error;
    bool filed = false;
    {
        common::WholeStep step(stop);
        filed = lapse::FileShot(shot.path, name, &used, &error);
    }
    if (!filed) {
        report.json.Null("path").HostText("host_path", shot.path);
        report.failure = "the picture is not filed, it stays at " + shot.path + ": " + error;
        report.status = kNotFiledStatus;
        return report;
    }
    report.json.HostText("path", used).HostText("host_path", shot.path);
    report.line = used + "\n";
    report.note = error;  // filed, but with something amiss
    return report;
}

Report Shoot(const Arguments& args, RemoteCamera& camera, base::Clock& clock, common::StopToken& stop) {
    common::HostWait wait;
    wait.pollMs = kHostPollIntervalMs;
    if (args.waitForHostSeconds) wait.waitMs = std::int64_t{*args.waitForHostSeconds} * 1000;
    common::Shot shot = args.waitForHostSeconds
                            ? common::TakePictureWhenHostIsUp(camera, args.timeoutSeconds, wait, clock, stop)
                            : common::TakePicture(camera, args.timeoutSeconds, clock);
    if (shot.result != REMOTE_OK) {
        std::string words = common::ShotFailure(shot);
        if (args.waitForHostSeconds && common::HostMayComeUp(shot.result)) {
            words += stop.Requested() ? std::string(" (stopped waiting)")
                                      : " (gave up after " + std::to_string(*args.waitForHostSeconds) + " s)";
        }
        return Failed(shot.result, words);
    }
    if (args.filename) return File(args, shot, clock, stop);
    Report report;
    report.json = Head(shot.result);
    report.json.HostText("path", shot.path);
    if (shot.CardOnly()) {
        // No line rather than an empty one: a script that reads a path
        // must not mistake "" for the current directory.
        report.note = kCardOnly;
    } else {
        report.line = shot.path + "\n";
    }
    return report;
}

Report Set(const Arguments& args, RemoteCamera& camera) {
    common::SettingsRequest request;
    request.shutter = args.shutter;
    request.aperture = args.aperture;
    request.comment = args.comment;
    request.outputDir = args.outputDir;
    common::SettingsOutcome outcome = common::ApplySettings(camera, request);
    if (outcome.result != REMOTE_OK) {
        Report report = Failed(outcome.result, outcome.refusal);
        report.json.StringList("applied", outcome.applied).String("failed", outcome.failed);
        return report;
    }
    Report report;
    report.json = Head(REMOTE_OK);
    report.json.StringList("applied", outcome.applied).Null("failed");
    return report;
}

Report OutputDir(RemoteCamera& camera) {
    common::OutputDirectory reply = common::GetOutputDirectory(camera);
    if (reply.result != REMOTE_OK) return Failed(reply.result, Describe(reply.result, Call::GetOutputPath));
    Report report;
    report.json = Head(reply.result);
    report.json.HostText("directory", reply.directory);
    report.line = reply.directory + "\n";
    return report;
}

std::vector<std::string> HandleTexts(const std::vector<base::WindowHandle>& handles) {
    std::vector<std::string> texts;
    for (base::WindowHandle handle : handles) texts.push_back(base::HandleText(handle));
    return texts;
}

// Calls nothing: a ping would make the namespace and the block it reports on.
Outcome Doctor(const Arguments& args, const NamespaceLook& look) {
    const base::NamespaceReport report = look();
    Outcome outcome;
    if (!args.json) {
        for (const std::string& line : base::ReportLines(report)) outcome.out += line + "\n";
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

Outcome RunQuenby(const std::vector<std::string>& argv, RemoteCamera& camera, base::Clock& clock,
                  common::StopToken& stop, const NamespaceLook& look) {
    ParsedArguments parsed = ParseArguments(argv);
    if (!parsed.ok()) return UsageError(parsed);
    const Arguments& args = parsed.arguments;
    switch (args.command) {
        case Command::Help:
            if (args.helpOn) return {0, CommandUsageText(*args.helpOn), ""};
            return common::Answer(Quenby(), {common::Walked::Help, ""});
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

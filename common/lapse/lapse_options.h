// What a time-lapse run is asked to do, and the bounds every face holds it
// to: quenby-lapse fills it in from its command line, quenby-web from a
// request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quenby::lapse {

// When a frame's work runs past the next slot.
enum class LatePolicy {
    Skip,     // drop the missed slots and wait for the next one to come
    CatchUp,  // take one frame at once, then go on with the grid
};

enum class ErrorPolicy { Stop, Continue };

enum class End { Forever, Frames, Until };

// What becomes of the hooks still running once the run is over.
enum class HooksAtEnd {
    Leave,  // a while longer, then left to finish on their own
    Wait,   // waited for, however long they take
    Stop,   // a while longer, then stopped with all they started
};

// An --until time as written: a time of day (its next occurrence), or a
// date and time; local time either way.
struct UntilTime {
    bool hasDate = false;
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0;
};

inline constexpr char kDefaultPattern[] = "%Y%m%d/%H%M%S-%04n.jpg";

struct Options {
    std::int64_t everyMs = 0;
    End end = End::Forever;
    std::int64_t frames = 0;
    UntilTime until;
    std::string untilText;  // as given, for messages
    std::string pattern = kDefaultPattern;
    std::string latest;
    LatePolicy late = LatePolicy::Skip;
    bool align = false;
    ErrorPolicy onError = ErrorPolicy::Stop;
    std::int64_t waitForHostMs = 0;
    // The hooks, for a face that runs them (RunSeams::hooks): how many may
    // run at once, what becomes of those still running at the end, and
    // whether one that failed shows in the exit status.
    std::int64_t maxHooks = 4;
    HooksAtEnd hooksAtEnd = HooksAtEnd::Leave;
    bool hookFailuresCount = true;
    // The rest is quenby-lapse's: the command it runs after each frame, and
    // how it shows the run's events. The engine itself reads none of it.
    std::string exec;
    bool shell = false;
    bool quiet = false;
    bool verbose = false;  // also the hooks that ended well
    bool json = false;     // one JSON object a frame on standard output
};

// The bounds of the settings.
inline constexpr std::int64_t kShortestEveryMs = 100;
inline constexpr std::int64_t kLongestEveryMs = 86'400'000;
inline constexpr std::int64_t kMostFrames = 1'000'000'000;
inline constexpr std::int64_t kLongestHostWaitMs = 86'400'000;
inline constexpr std::int64_t kMostHooksAtOnce = 100;

// The forms an --until time takes, for a face's message.
inline constexpr char kUntilForms[] = "HH:MM[:SS] or YYYY-MM-DD HH:MM[:SS]";

// Exit statuses of the run's own (the camera's results are 0 to 9).
inline constexpr int kExitUsage = 64;
inline constexpr int kExitNoFrame = 69;  // EX_UNAVAILABLE: the run came to its end without a frame
inline constexpr int kExitFileError = 74;
inline constexpr int kExitHookFailed = 123;  // as xargs says that a command it ran failed

// An --until time from its text in one of kUntilForms ("T" may stand for
// the space); false when it is not one, or names no day or time there is.
bool ParseUntilTime(const std::string& text, UntilTime* until);

// Each check says what is wrong with one setting, in words that name no
// option of any face; empty when nothing is.
std::string CheckEvery(std::int64_t everyMs);
std::string CheckFrames(std::int64_t frames);
std::string CheckWaitForHost(std::int64_t ms);
std::string CheckMaxHooks(std::int64_t count);
// A --latest name that some frame could be filed under: the next frame
// would replace that one. Compared as the paths both lead to.
std::string CheckLatest(const std::string& pattern, const std::string& latest);

// The setting a problem of CheckOptions is about.
enum class Setting { Every, Frames, Until, Pattern, Latest, WaitForHost, MaxHooks };

struct OptionsProblem {
    Setting setting;
    std::string words;  // as the checks above say it
};

// Every check above (and CheckPattern's) for options filled in whole by a
// face: the first problem, or none.
std::optional<OptionsProblem> CheckOptions(const Options& options);

// A span of milliseconds as seconds the way a person writes them: "60", "0.5".
std::string SecondsText(std::int64_t ms);

}  // namespace quenby::lapse

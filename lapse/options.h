// quenby-lapse's command line: what a run is asked to do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quenby::lapse {

// When a frame's work runs past the next slot.
enum class LatePolicy {
    Skip,     // drop the missed slots and wait for the next one to come
    CatchUp,  // take one frame at once, then go on with the grid
};

enum class ErrorPolicy { Stop, Continue };

enum class End { Forever, Frames, Until };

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
    std::string exec;
    bool shell = false;
    LatePolicy late = LatePolicy::Skip;
    bool align = false;
    ErrorPolicy onError = ErrorPolicy::Stop;
    std::int64_t waitForHostMs = 0;
    bool quiet = false;
    bool verbose = false;  // also the hooks that ended well
    bool json = false;     // one JSON object a frame on standard output
};

struct ParsedLine {
    enum What { Run, Help, Version, Bad } what = Run;
    Options options;
    std::string error;  // for Bad: what is wrong, in one line
};

ParsedLine ParseOptions(const std::vector<std::string>& args);

std::string Usage();

// Exit statuses of the program's own (the camera's results are 0 to 9).
inline constexpr int kExitUsage = 64;
inline constexpr int kExitFileError = 74;
// Standard output could not be written (EX_IOERR as well): the run ended
// after the frame under way.
inline constexpr int kExitOutputLost = 74;

// A span of milliseconds as seconds the way a person writes them: "60", "0.5".
std::string SecondsText(std::int64_t ms);

}  // namespace quenby::lapse

/*
 * Walks the arguments from left to right, sending camera settings as it meets them and collecting
 * the other choices in ToolOptions, then runs the webcam sequence, one shot or nothing. The
 * picture waits for the whole walk to succeed, so a malformed argument at the end prevents it but
 * does not undo settings already sent.
 */
#include "tool/command_line.h"

#include "tool/messages.h"
#include "tool/webcam.h"

#include <limits>

namespace quenby::tool {
namespace {

// How the walk ended.
enum class Walk { Done, Usage, Failed };

void TakeSingleShot(ToolContext& context) {
    // Starts as an empty string, so that a release which writes no path is told apart from one
    // that does, instead of reading stray bytes.
    char path[kTextBufferSize] = "";
    RemoteResult result = context.camera.ReleaseShutter(kReleaseTimeoutSeconds, path, kTextBufferSize);
    if (result != REMOTE_OK) {
        context.console.Err(FailureLine(result));
    } else if (path[0] != '\0') {
        context.console.Out(std::string("Success, image saved as: ") + path);
    } else {
        context.console.Out("Success, image saved on CF card?");
    }
}

// Reports a failed immediate option; true when it failed.
bool Failed(ToolContext& context, RemoteResult result, const char* message) {
    if (result == REMOTE_OK) return false;
    context.console.Err(message + std::to_string(result));
    return true;
}

// The cursor is already past the option while its argument is examined, and passes the argument
// only once that is accepted. With "-w -i 5" the "-i" is no number, so shots stays at 10 and "-i"
// is read as the next option.
Walk WalkArguments(const std::vector<std::string>& args, ToolOptions& options, ToolContext& context) {
    std::size_t cursor = 0;
    auto next = [&]() -> const char* { return cursor < args.size() ? args[cursor].c_str() : nullptr; };
    auto nextNumber = [&]() -> const char* {
        const char* arg = next();
        return arg != nullptr && IsNumber(arg) ? arg : nullptr;
    };

    while (cursor < args.size()) {
        const std::string& option = args[cursor++];
        if (option == "-w") {
            options.webcam = true;
            if (const char* count = nextNumber()) {
                options.shots = NumberValue(count);
                ++cursor;
            }
        } else if (option == "-i") {
            const char* seconds = nextNumber();
            if (seconds == nullptr) return Walk::Usage;
            options.interval = NumberValue(seconds);
            ++cursor;
        } else if (option == "-s" || option == "-a") {
            const char* step = nextNumber();
            if (step == nullptr) return Walk::Usage;
            bool shutter = option == "-s";
            std::int32_t value = NumberValue(step);
            // The setting that is not named goes out as -1, which no argument can produce because
            // NumberValue never returns a negative: "-s 3" sends (3, -1) and "-a 3" sends (-1, 3).
            RemoteResult result = context.camera.SetShutterAperture(shutter ? value : -1, shutter ? -1 : value);
            if (Failed(context, result,
                       shutter ? "Error setting shutter speed, error: " : "Error setting aperture, error: ")) {
                return Walk::Failed;
            }
            ++cursor;
        } else if (option == "-c" || option == "-o") {
            // Takes the next argument whatever it looks like: "-c -n" sets the comment "-n" and
            // the shutter is still released.
            const char* text = next();
            if (text == nullptr) return Walk::Usage;
            if (option == "-c") {
                if (Failed(context, context.camera.SetComment(text), "Error setting comment, error: ")) {
                    return Walk::Failed;
                }
            } else if (Failed(context, context.camera.SetOutputPath(text),
                              "Error setting output directory, error: ")) {
                return Walk::Failed;
            }
            ++cursor;
        } else if (option == "-q") {
            char directory[kTextBufferSize] = "";
            if (Failed(context, context.camera.GetOutputPath(directory, kTextBufferSize),
                       "Error setting output directory, error: ")) {
                return Walk::Failed;
            }
            context.console.Out(std::string("Output directory: ") + directory);
        } else if (option == "-n") {
            options.release = false;
        } else {
            // Not an option at all: answered like a malformed option argument.
            return Walk::Usage;
        }
    }
    return Walk::Done;
}

}  // namespace

// Only the first character counts: "5x" passes, "-5" and an empty string do not. The pointer must
// not be null.
bool IsNumber(const char* argument) { return argument[0] >= '0' && argument[0] <= '9'; }

std::int32_t NumberValue(const char* argument) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    std::int64_t value = 0;
    for (const char* p = argument; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        // Checked after each digit, so the 64-bit value cannot overflow however long the run is:
        // "2147483648" gives 2147483647.
        if (value > kMax) return static_cast<std::int32_t>(kMax);
    }
    return static_cast<std::int32_t>(value);
}

int RunTool(const std::vector<std::string>& arguments, ToolContext& context) {
    ToolOptions options;
    switch (WalkArguments(arguments, options, context)) {
        case Walk::Usage:
            PrintUsage(context.console);
            return 0;
        case Walk::Failed:
            return 1;
        case Walk::Done:
            break;
    }
    // Webcam mode is tested first, so "-n" has no effect beside "-w".
    if (options.webcam) {
        RunWebcam(options.shots, options.interval, context);
    } else if (options.release) {
        TakeSingleShot(context);
    }
    return 0;
}

}  // namespace quenby::tool

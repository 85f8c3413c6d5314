/*
 * Turns results into the lines a user reads and holds the usage text. FailureLine only returns its
 * text, leaving the caller to print it, while PrintUsage writes to the console itself.
 */
#include "tool/messages.h"

namespace quenby::tool {

// Call it only after a failure: REMOTE_OK has no case here and would be reported as an unexpected
// status.
std::string FailureLine(RemoteResult result) {
    switch (result) {
        case REMOTE_NOT_RUNNING: return "Quenby is not running";
        case REMOTE_NO_CAMERA: return "Camera is not connected";
        case REMOTE_BUSY: return "Camera is busy";
        case REMOTE_FAILED: return "Timeout waiting for image to be saved";
        // Keeps the number, so that a result without a text of its own can still be identified.
        default: return "ERROR: unexpected return status: " + std::to_string(result);
    }
}

void PrintUsage(common::Console& console) {
    static const char* const kLines[] = {
        "Usage: QuenbyTest [-w [<shots>] [-i <interval>]] [-a <aperture>] [-s <shutter>]",
        "\t-w <shots>      run camera as a webcam for <shots> shots",
        "\t                images are saved as webcam.jpg in the current directory",
        "\t-i <interval>   specify the number of seconds between shots when used as a webcam",
        "\t-a <aperture>   set the aperture, 0 = widest aperture",
        "\t-s <shutter>    set the shutter speed, 0 = longest shutter speed",
        "\t-c <comment>    set comment to be added to images (max 255 chars)",
        "\t-o <directory>  set the output directory",
        "\t-q              query output directory",
        "\t-n              don't release shutter",
    };
    for (const char* line : kLines) console.Err(line);
}

}  // namespace quenby::tool

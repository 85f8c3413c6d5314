// The command line of `quenby`, read into a plain struct before anything
// talks to the host, so that a mistyped line changes nothing.
#pragma once

#include "common/operations.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quenby::cli {

enum class Command { Ping, Shoot, Set, OutputDir, Doctor, Help, Version };

// The library waits at most this long for a picture to be saved.
constexpr std::int32_t kLongestReleaseTimeout = common::kReleaseTimeoutSeconds;
// A release that waits no time at all returns while the camera is still
// capturing: it reports a failure, the picture is saved all the same, and
// the next call meets a host that is still busy with this one.
constexpr std::int32_t kShortestReleaseTimeout = 1;
// --wait-for-host is for a host that is starting up, not a scheduler.
constexpr std::int32_t kLongestHostWait = 3600;

struct Arguments {
    Command command = Command::Help;
    bool json = false;
    // shoot
    std::int32_t timeoutSeconds = kLongestReleaseTimeout;
    std::optional<std::int32_t> waitForHostSeconds;
    // A pattern that CheckShotPattern passed; the picture is filed under it.
    std::optional<std::string> filename;
    bool overwrite = false;  // the filed picture may replace a file of its name
    // set
    std::optional<std::int32_t> shutter;
    std::optional<std::int32_t> aperture;
    std::optional<std::string> comment;
    std::optional<std::string> outputDir;
    // help: the command asked about ("help shoot", "shoot --help"); none
    // for the whole text.
    std::optional<Command> helpOn;
};

struct ParsedArguments {
    Arguments arguments;
    // Empty when the line is good; otherwise one line saying what is wrong.
    std::string error;
    bool ok() const { return error.empty(); }
};

// Reads the arguments after the program name. On an error the `json`
// field still tells whether "--json" appeared anywhere on the line, so that
// even a usage error can be answered in the form the script asked for.
ParsedArguments ParseArguments(const std::vector<std::string>& args);

// The usage text, ending with a newline.
const std::string& UsageText();
// What one command does and the options it takes, ending with a newline.
std::string CommandUsageText(Command command);

}  // namespace quenby::cli

// What a RemoteResult means to a script (its exit status and name) and to
// a person (words).
#pragma once

#include "lib/QuenbyLib.h"

#include <string>

namespace quenby::cli {

constexpr int kUsageStatus = 64;          // EX_USAGE
constexpr int kUnknownResultStatus = 70;  // EX_SOFTWARE: a code the library does not document
constexpr int kOutputFailedStatus = 74;   // EX_IOERR: standard output could not be written

// "REMOTE_OK" and so on, or nullptr for a code that is none of the known ones.
const char* ResultName(RemoteResult result);

// The result itself when it is a known code, else kUnknownResultStatus.
int ExitStatus(RemoteResult result);

// The call a result came from: REMOTE_FAILED means something different for each.
enum class Call { Ping, Release, SetStep, SetComment, SetOutputPath, GetOutputPath };

// A result other than REMOTE_OK in words, e.g. "the host is not running".
std::string Describe(RemoteResult result, Call call);

}  // namespace quenby::cli

// What a RemoteResult means to a script (its exit status and name) and to
// a person (words).
#pragma once

#include "common/result_words.h"
#include "lib/QuenbyLib.h"

#include <string>

namespace quenby::cli {

constexpr int kUsageStatus = 64;          // EX_USAGE
constexpr int kUnknownResultStatus = 70;  // EX_SOFTWARE: a code the library does not document
constexpr int kOutputFailedStatus = 74;   // EX_IOERR: standard output could not be written

using common::Call;
using common::Describe;
using common::ResultName;

// The result itself when it is a known code, else kUnknownResultStatus.
int ExitStatus(RemoteResult result);

}  // namespace quenby::cli

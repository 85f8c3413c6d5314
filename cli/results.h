// What a RemoteResult means to a script (its exit status and name) and to
// a person (words).
#pragma once

#include "common/lapse/lapse_options.h"
#include "common/program_outcome.h"
#include "common/result_words.h"
#include "lib/QuenbyLib.h"

#include <string>

namespace quenby::cli {

using common::kUsageStatus;
constexpr int kUnknownResultStatus = 70;  // EX_SOFTWARE: a code the library does not document
// A picture taken but not filed under --filename: the status quenby-lapse
// ends with for a frame it cannot file.
constexpr int kNotFiledStatus = lapse::kExitFileError;

using common::Call;
using common::Describe;
using common::ResultName;

// The result itself when it is a known code, else kUnknownResultStatus.
int ExitStatus(RemoteResult result);

}  // namespace quenby::cli

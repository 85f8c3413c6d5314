/*
 * Lets named codes through and turns others into 70, so 256 cannot wrap to 0.
 */
#include "cli/results.h"

namespace quenby::cli {

int ExitStatus(RemoteResult result) { return ResultName(result) != nullptr ? result : kUnknownResultStatus; }

}  // namespace quenby::cli

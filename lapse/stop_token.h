// A request to end the run, and waits that such a request cuts short: the
// programs' shared one.
#pragma once

#include "common/stop_token.h"

namespace quenby::lapse {

using common::StopToken;
using common::WholeStep;

}  // namespace quenby::lapse

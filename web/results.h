// What a RemoteResult means to an HTTP client: its name, words for a
// person, and the status of the answer.
#pragma once

#include "lib/QuenbyLib.h"

#include <string>

namespace quenby::web {

// The call a result came from: REMOTE_FAILED means something different for each.
enum class Call { Ping, Release, SetStep, SetComment, SetOutputPath, GetOutputPath };

// "REMOTE_OK" and so on; "REMOTE_UNKNOWN" for a code the library does not document.
std::string ResultName(RemoteResult result);
std::string Describe(RemoteResult result, Call call);
int HttpStatus(RemoteResult result, Call call);

// The page's words for what Ping answered: "running", "no camera", "busy",
// "not running".
std::string StateName(RemoteResult ping);

}  // namespace quenby::web

// A RemoteResult in words, the same in every program beside QuenbyTest
// (whose lines are its own): what a person reads on standard error and
// what a script finds in "message" and "code".
#pragma once

#include "lib/QuenbyLib.h"

#include <cstddef>
#include <string>

namespace quenby::common {

// "REMOTE_OK" and so on, or nullptr for a code that is none of the known ones.
const char* ResultName(RemoteResult result);

// The call a result came from: REMOTE_FAILED means something different for each.
enum class Call { Ping, Release, SetStep, SetComment, SetOutputPath, GetOutputPath };

// A result other than REMOTE_OK in words, e.g. "Quenby is not running". An
// unknown code is named in the words themselves.
std::string Describe(RemoteResult result, Call call);

// What a ping answered, as every program shows the host's state:
// "running", "no camera", "busy", "not running".
std::string StateName(RemoteResult ping);

// Why a setting was not applied: "cannot set the aperture: the host refused
// it", where `words` is "the aperture". A refusal that names its setting
// stands alone; a directory refused for its length (`directoryLength`
// bytes) says so, with the length.
std::string SettingRefusal(RemoteResult result, Call call, const std::string& words, std::size_t directoryLength = 0);

}  // namespace quenby::common

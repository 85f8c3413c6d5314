// What a RemoteResult means to an HTTP client: its name, words for a
// person, and the status of the answer.
#pragma once

#include "common/result_words.h"
#include "lib/QuenbyLib.h"

#include <string>

namespace quenby::web {

// The words are the other programs' own, so that a refusal reads alike in
// quenby, quenby-lapse and on the page.
using common::Call;
using common::Describe;
using common::SettingRefusal;
using common::StateName;

// "REMOTE_OK" and so on; "REMOTE_UNKNOWN" for a code the library does not document.
std::string ResultName(RemoteResult result);
int HttpStatus(RemoteResult result, Call call);

}  // namespace quenby::web

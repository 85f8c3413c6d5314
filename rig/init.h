// quenby-rig init: a rig's broker configuration and every party's
// credentials, written once into a folder of their own.
#pragma once

#include "common/program_outcome.h"

#include <string>
#include <vector>

namespace quenby::rig {

inline constexpr int kInitFailedStatus = 70;    // EX_SOFTWARE: OpenSSL made no secret or certificate
inline constexpr int kCannotCreateStatus = 73;  // EX_CANTCREAT: a file is there already, or cannot be made

// The text `quenby-rig init --help` prints.
std::string InitUsage();

// `args` are those after "init". Status 0 when the rig is written, 64 for a
// bad line (bad or repeated node names among them), 73 when the folder
// holds one of the rig's files already or a file cannot be written (then
// nothing of the rig stays), 70 when OpenSSL fails.
common::Outcome RunInit(const std::vector<std::string>& args);

}  // namespace quenby::rig

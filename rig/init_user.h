// Who the broker should run as, where a system has such a thing.
#pragma once

#include <string>

namespace quenby::rig {

// POSIX: the name of the user running init, who will own the rig's files;
// empty where there is no such name (Windows, or a user without one).
std::string FilesOwnerName();

}  // namespace quenby::rig

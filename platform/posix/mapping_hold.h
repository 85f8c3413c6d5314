// What a Mapping holds on POSIX. Sends reach the windows through the same
// checked namespace directory, so the message code sees it too.
#pragma once

#include "base/scoped_fd.h"

#include <string>
#include <sys/types.h>

namespace quenby::platform {

struct MappingHold {
    base::posix::ScopedFd dir;   // the namespace the block was opened in
    base::posix::ScopedFd file;
    std::string leaf;
    uid_t uid = 0;         // the namespace's user
    bool realUserDiffers = false;
    ~MappingHold();
};

}  // namespace quenby::platform

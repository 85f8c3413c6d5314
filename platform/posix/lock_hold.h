// What a NamedLock holds on POSIX. A block opened within a held lock looks
// the namespace up through it, so the block code sees it too.
#pragma once

#include "base/scoped_fd.h"

#include <string>
#include <sys/types.h>

namespace quenby::platform {

struct LockHold {
    base::posix::ScopedFd dir;   // the namespace; for the call lock, also what is locked
    base::posix::ScopedFd file;  // none for the call lock
    std::string leaf;
    uid_t uid = 0;         // the namespace's user
    bool realUserDiffers = false;
    ~LockHold();
};

}  // namespace quenby::platform

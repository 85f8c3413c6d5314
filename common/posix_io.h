// What the programs' POSIX twins share for files.
#pragma once

#include <sys/types.h>

namespace quenby::common {

// Copies everything readable from `from` to `to`, across signals and short
// writes; false on the first error.
bool CopyContents(int from, int to);

// Gives the file open at `fd` the permission bits `mode` where its file
// system keeps them. One that keeps none (FAT through FUSE says ENOSYS, some
// network and NTFS mounts EPERM) still takes the picture, so a copy goes on
// without them.
// False where the file keeps the mode its file system gives it.
bool KeepMode(int fd, mode_t mode);

}  // namespace quenby::common

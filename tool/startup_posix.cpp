#include "tool/startup.h"

#include <fcntl.h>
#include <unistd.h>

namespace quenby::tool {
namespace {

bool Writable(int fd) {
    int flags = fcntl(fd, F_GETFL);
    return flags != -1 && (flags & O_ACCMODE) != O_RDONLY;
}

}  // namespace

bool StartUp() { return Writable(STDOUT_FILENO) && Writable(STDERR_FILENO); }

}  // namespace quenby::tool

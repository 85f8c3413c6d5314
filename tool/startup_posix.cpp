#include "tool/startup.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace quenby::tool {

// Started with a standard descriptor closed, the program would give its
// number to the next file it opens, and then write its lines into that
// file: each closed one gets /dev/null first. Without /dev/null that cannot
// be made safe, and the start-up fails.
bool StartUp() {
    // A line for a pipe whose reader has gone is lost, not the end of the run.
    std::signal(SIGPIPE, SIG_IGN);
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lower ones are open by now, so this takes the number `fd`.
        int null = open("/dev/null", O_RDWR);
        if (null == -1) return false;
        if (null != fd) {
            bool placed = dup2(null, fd) == fd;
            close(null);
            if (!placed) return false;
        }
    }
    return true;
}

}  // namespace quenby::tool

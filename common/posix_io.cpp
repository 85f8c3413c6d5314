/*
 * Copies bytes between two open descriptors and sets a file's permission bits; the caller opens
 * and closes the descriptors.
 */
#include "common/posix_io.h"

#include <cerrno>
#include <cstddef>
#include <sys/stat.h>
#include <unistd.h>

namespace quenby::common {

bool CopyContents(int from, int to) {
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = read(from, buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write may take less than asked: if 60 of 100 bytes go out, the next one starts at byte
        // 60 and asks for 40.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(to, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            done += w;
        }
    }
}

bool KeepMode(int fd, mode_t mode) { return fchmod(fd, mode) == 0; }

}  // namespace quenby::common

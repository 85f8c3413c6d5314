/* Preloaded into a program under test (LD_PRELOAD): setting a file's mode
 * fails as on a file system that keeps none. QUENBY_FCHMOD_ERROR names the
 * error: ENOSYS (FAT through FUSE, the default) or EPERM (some network and
 * NTFS mounts). */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

int fchmod(int fd, mode_t mode) {
    const char* error = getenv("QUENBY_FCHMOD_ERROR");
    (void)fd;
    (void)mode;
    errno = error != NULL && strcmp(error, "EPERM") == 0 ? EPERM : ENOSYS;
    return -1;
}
